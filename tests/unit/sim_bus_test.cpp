/*
 * Drives the simulated HID bus through its public calls and checks what handles, callbacks and
 * counters report back. Input reports travel from sendInputReport into the queue of each open
 * handle and leave through read, while output reports travel from write to the interface's
 * onOutputReport callback. Time comes from a VirtualClock, so a waiting read shows up as an
 * advance of clock.now(), and work scheduled on the clock runs during that wait. Several callbacks
 * call back into the bus or destroy a handle in use, which makes the order of events and the
 * lifetime of captured locals matter.
 */
#include "sim/sim_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "sim/sim_interfaces.h"

using namespace std::chrono_literals;
using vantrel::base::VirtualClock;
using vantrel::device::HidDevice;
using vantrel::device::HotplugEvent;
using vantrel::device::ReadStatus;
using vantrel::device::Report;
using vantrel::sim::SimBus;
using vantrel::sim::SimInterface;

namespace {

// Byte 1 carries the number and the rest stays zero, so a test can tell which report it received
// from report[1] alone.
Report Numbered(std::uint8_t n) {
  Report report{};
  report[1] = n;
  return report;
}

// Keeps the order of enumerate(), so comparing the result checks the listing order as well as
// which interfaces are present.
std::vector<std::string> Paths(SimBus& bus) {
  std::vector<std::string> paths;
  for (const auto& info : bus.enumerate()) paths.push_back(info.path);
  return paths;
}

}  // namespace

TEST(SimBus, EveryArrivalGetsANewPathInEnumerationOrder) {
  VirtualClock clock;
  SimBus bus(clock);
  const std::string mouse = bus.attach(vantrel::sim::MouseInterface());
  const std::string first = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  EXPECT_EQ(mouse, "sim:hidraw0");
  EXPECT_EQ(first, "sim:hidraw1");
  ASSERT_TRUE(bus.detach(first));
  // Detaching a path a second time is refused, because it no longer names a present interface.
  EXPECT_FALSE(bus.detach(first));
  // The same interface coming back is a new arrival with a new path, listed last.
  const std::string again = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  EXPECT_EQ(again, "sim:hidraw2");
  EXPECT_EQ(Paths(bus), (std::vector<std::string>{mouse, again}));
  // The mouse was attached first and never left, so it still holds index 0 after the other
  // interface went and came back.
  EXPECT_EQ(bus.enumerate()[0].vendorId, 0x046D);

  using Kind = vantrel::base::Error::Kind;
  // The old path stays dead although an identical interface is present again under a new one; the
  // error also carries the path that was asked for.
  EXPECT_EQ(bus.open(first).error(), (vantrel::base::Error{Kind::kNotFound, first}));
  EXPECT_EQ(bus.open("sim:hidraw9").error().kind, Kind::kNotFound);
  // A present interface says why it does not open.
  for (const Kind why : {Kind::kPermissionDenied, Kind::kBusy}) {
    const std::string locked = bus.attach(vantrel::sim::UnopenableInterface(why));
    EXPECT_TRUE(bus.isPresent(locked));
    EXPECT_EQ(bus.open(locked).error(), (vantrel::base::Error{why, locked}));
  }
  // Failed opens must not be counted as handles.
  EXPECT_EQ(bus.openHandleCount(), 0u);
}

TEST(SimBus, HandleOfAGoneInterfaceFailsAfterWhatWasQueued) {
  VirtualClock clock;
  SimBus bus(clock);
  const std::string path = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  auto handle = bus.open(path).value();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->productString(), u"B");
  // This has to come before the detach: once the interface is gone, sendInputReport returns false
  // and queues nothing.
  ASSERT_TRUE(bus.sendInputReport(path, Numbered(7)));
  ASSERT_TRUE(bus.detach(path));

  EXPECT_FALSE(handle->attributes());
  EXPECT_FALSE(handle->manufacturerString());
  EXPECT_FALSE(handle->productString());
  EXPECT_FALSE(handle->write(Report{}));
  EXPECT_FALSE(bus.sendInputReport(path, Numbered(8)));
  // A reply that arrived before the device went is still read, then the
  // handle fails at once, without waiting for the timeout.
  Report report{};
  EXPECT_EQ(handle->read(report, 1000ms), ReadStatus::kOk);
  EXPECT_EQ(report[1], 7);
  // The buffer still holds 7 from the read above, so a different marker is put in to show that the
  // failing read writes nothing.
  report = Numbered(99);
  EXPECT_EQ(handle->read(report, 1000ms), ReadStatus::kError);
  EXPECT_EQ(report[1], 99) << "a failed read leaves the buffer alone";
  EXPECT_EQ(clock.now(), 0ms);
  // Detaching does not release the handle; the count falls only when its owner destroys it.
  EXPECT_EQ(bus.openHandleCount(), 1u);
  handle.reset();
  EXPECT_EQ(bus.openHandleCount(), 0u);
}

TEST(SimBus, InputReportsGoToEveryOpenHandleEachWithItsOwnQueue) {
  VirtualClock clock;
  SimBus bus(clock);
  const std::string path = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  auto a = bus.open(path).value();
  auto b = bus.open(path).value();
  EXPECT_EQ(bus.openHandleCount(), 2u);
  bus.sendInputReport(path, Numbered(1));
  auto late = bus.open(path).value();  // opened after the report: does not get it
  Report report{};
  EXPECT_EQ(a->read(report, 0ms), ReadStatus::kOk);
  EXPECT_EQ(report[1], 1);
  EXPECT_EQ(b->read(report, 0ms), ReadStatus::kOk);
  EXPECT_EQ(report[1], 1);
  // With a timeout of 0 an empty queue on a present interface gives kTimeout, not kError.
  EXPECT_EQ(late->read(report, 0ms), ReadStatus::kTimeout);

  // Beyond the queue limit the oldest reports are dropped.
  for (unsigned n = 0; n < SimBus::kQueueLimit + 6; ++n)
    bus.sendInputReport(path, Numbered(static_cast<std::uint8_t>(n)));
  ASSERT_EQ(a->read(report, 0ms), ReadStatus::kOk);
  // The queue of `a` was empty before the loop, which sent six reports more than fit. Numbers 0 to
  // 5 were pushed out, so 6 is now the oldest.
  EXPECT_EQ(report[1], 6);
}

TEST(SimBus, InputReportListenerHearsOfEachQueuedReportWithoutTheBusLock) {
  VirtualClock clock;
  SimBus bus(clock);
  const std::string path = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  std::vector<std::string> heard;
  // The listener reads through this handle, which is still null during the first send; being told
  // of that report would dereference null.
  std::unique_ptr<HidDevice> handle;
  Report report{};
  bus.setInputReportListener([&](const std::string& from) {
    heard.push_back(from);
    // The report is there to be read, and the bus may be used.
    EXPECT_EQ(handle->read(report, 0ms), ReadStatus::kOk);
    EXPECT_TRUE(bus.isPresent(from));
  });
  // With no handle open nothing is queued, and nothing is told.
  EXPECT_TRUE(bus.sendInputReport(path, Numbered(1)));
  EXPECT_TRUE(heard.empty());
  handle = bus.open(path).value();
  EXPECT_TRUE(bus.sendInputReport(path, Numbered(2)));
  EXPECT_EQ(heard, std::vector<std::string>{path});
  // The listener's own read filled this buffer while sendInputReport was still running.
  EXPECT_EQ(report[1], 2);
  // A report for an interface that has gone is dropped untold.
  bus.detach(path);
  EXPECT_FALSE(bus.sendInputReport(path, Numbered(3)));
  EXPECT_EQ(heard.size(), 1u);
  // The listener refers to locals declared after the bus, which are destroyed before it, so it is
  // removed while they still exist.
  bus.setInputReportListener({});
}

TEST(SimBus, ReadWaitsOnTheClockForAReplyOrTheTimeout) {
  VirtualClock clock;
  SimBus bus(clock);
  const std::string path = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  auto handle = bus.open(path).value();
  Report report{};

  EXPECT_EQ(handle->read(report, 250ms), ReadStatus::kTimeout);
  EXPECT_EQ(clock.now(), 250ms);

  // The delay counts from the current time of 250 ms, so the report arrives at 290 ms and the read
  // returns then, not at its limit of 500 ms.
  clock.schedule(40ms, [&] { bus.sendInputReport(path, Numbered(5)); });
  EXPECT_EQ(handle->read(report, 250ms), ReadStatus::kOk);
  EXPECT_EQ(report[1], 5);
  EXPECT_EQ(clock.now(), 290ms);

  // Closing the bus's interface while a read waits ends the wait.
  clock.schedule(10ms, [&] { bus.detach(path); });
  EXPECT_EQ(handle->read(report, 250ms), ReadStatus::kError);
  // The detach was due 10 ms after 290 ms, so the read failed at 300 ms and did not use up its
  // timeout.
  EXPECT_EQ(clock.now(), 300ms);
}

TEST(SimBus, WriteCallsTheHandlerWithoutTheBusLockAndPassesItsVerdict) {
  VirtualClock clock;
  SimBus bus(clock);
  SimInterface interface = vantrel::sim::LookalikeInterface(u"A", u"B");
  std::vector<std::pair<std::string, Report>> seen;
  bool accept = true;
  // The callback is set before attach because the interface is moved into the bus. It captures
  // `accept` by reference, so changing that variable later still changes the verdict.
  interface.onOutputReport = [&](const std::string& path, const Report& report) {
    // Reaching the bus from here would deadlock if the write held its lock.
    EXPECT_EQ(bus.enumerate().size(), 1u);
    seen.emplace_back(path, report);
    return accept;
  };
  const std::string path = bus.attach(std::move(interface));
  auto handle = bus.open(path).value();
  EXPECT_TRUE(handle->write(Numbered(1)));
  accept = false;
  EXPECT_FALSE(handle->write(Numbered(2)));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, path);
  EXPECT_EQ(seen[1].second[1], 2);
  // The refused write counts too, since its report reached the handler.
  EXPECT_EQ(bus.reportsWritten(), 2u);
}

TEST(SimBus, TransfersAreCountedAsTheyStartAcrossHandles) {
  VirtualClock clock;
  SimBus bus(clock);
  SimInterface interface = vantrel::sim::LookalikeInterface(u"A", u"B");
  std::vector<Report> reached;
  interface.onOutputReport = [&](const std::string&, const Report& report) {
    reached.push_back(report);
    return true;
  };
  const std::string path = bus.attach(std::move(interface));
  auto first = bus.open(path).value();
  auto second = bus.open(path).value();
  // Each number comes before its report moves and with the bus free.
  std::vector<std::pair<std::uint64_t, std::size_t>> starts;
  bus.setTransferListener([&](std::uint64_t number) {
    EXPECT_EQ(bus.transfers(), number);
    // Pairs the transfer number with the reports the handler has seen so far. Were the listener
    // called after the handler, the first write would give {1, 1} and not {1, 0}.
    starts.emplace_back(number, reached.size());
  });

  Report report{};
  EXPECT_EQ(first->read(report, 5ms), ReadStatus::kTimeout);  // nothing delivered: none
  EXPECT_TRUE(first->write(Numbered(1)));                      // 1
  ASSERT_TRUE(bus.sendInputReport(path, Numbered(7)));         // queued on both handles
  EXPECT_EQ(second->read(report, 0ms), ReadStatus::kOk);       // 2
  EXPECT_TRUE(second->write(Numbered(2)));                     // 3
  EXPECT_EQ(first->read(report, 0ms), ReadStatus::kOk);        // 4
  ASSERT_TRUE(bus.detach(path));
  EXPECT_FALSE(first->write(Numbered(3)));                     // 5: tried, fails
  EXPECT_EQ(first->read(report, 0ms), ReadStatus::kError);     // none
  EXPECT_EQ(bus.transfers(), 5u);
  // The write after the detach took a transfer number but reached no handler, so it is absent
  // here.
  EXPECT_EQ(bus.reportsWritten(), 2u);
  EXPECT_EQ(starts, (std::vector<std::pair<std::uint64_t, std::size_t>>{
                        {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));

  bus.setTransferListener({});
  const std::string again = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  EXPECT_TRUE(bus.open(again).value()->write(Numbered(4)));
  // Counting goes on without a listener: the total rises to 6 while `starts` keeps its five
  // entries.
  EXPECT_EQ(bus.transfers(), 6u);
  EXPECT_EQ(starts.size(), 5u);
}

TEST(SimBus, HotplugEventsComeInOrderAndTheListenerMayUseTheBus) {
  VirtualClock clock;
  SimBus bus(clock);
  std::vector<std::pair<HotplugEvent::Kind, std::string>> events;
  std::vector<std::size_t> listed;
  // Without this guard each arrival would attach another mouse, whose arrival would attach the
  // next, without end.
  bool chained = false;
  EXPECT_TRUE(bus.setHotplugListener([&](const HotplugEvent& event) {
    events.emplace_back(event.kind, event.path);
    listed.push_back(bus.enumerate().size());
    // A listener that changes the bus: its own event follows this one.
    if (!chained) {
      chained = true;
      bus.attach(vantrel::sim::MouseInterface());
    }
  }));
  const std::string a = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));
  bus.detach(a);
  using Kind = HotplugEvent::Kind;
  EXPECT_EQ(events, (std::vector<std::pair<Kind, std::string>>{{Kind::kArrival, "sim:hidraw0"},
                                                               {Kind::kArrival, "sim:hidraw1"},
                                                               {Kind::kRemoval, "sim:hidraw0"}}));
  // The listener sees the bus as it is at each event: one interface, two once the mouse has
  // joined, and one after `a` has left.
  EXPECT_EQ(listed, (std::vector<std::size_t>{1, 2, 1}));

  bus.setHotplugListener({});
  bus.attach(vantrel::sim::MouseInterface());
  EXPECT_EQ(events.size(), 3u);
}

TEST(SimBus, ListenerMayCloseTheHandleWhoseWriteOrReadIsUnderWay) {
  VirtualClock clock;
  SimBus bus(clock);
  std::unique_ptr<HidDevice> handle;
  std::string path;
  SimInterface interface = vantrel::sim::LookalikeInterface(u"A", u"B");
  // The write leads to this detach, the detach to the removal event, and the event to
  // handle.reset(), so the device object is destroyed while its own write is still on the call
  // stack.
  interface.onOutputReport = [&](const std::string& own, const Report&) {
    bus.detach(own);  // the device drops off in the middle of the write
    return false;
  };
  path = bus.attach(std::move(interface));
  bus.setHotplugListener([&](const HotplugEvent&) { handle.reset(); });
  handle = bus.open(path).value();
  EXPECT_FALSE(handle->write(Report{}));
  EXPECT_EQ(handle, nullptr);

  path = bus.attach(vantrel::sim::LookalikeInterface(u"A", u"B"));  // the listener closes nothing
  handle = bus.open(path).value();
  ASSERT_NE(handle, nullptr);
  // The read below runs this detach during its wait, so the listener destroys the handle inside
  // its own read, which must still return kError.
  clock.schedule(5ms, [&] { bus.detach(path); });
  Report report{};
  EXPECT_EQ(handle->read(report, 100ms), ReadStatus::kError);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(bus.openHandleCount(), 0u);
}

TEST(SimBus, ConcurrentWritersReadersAndArrivalsStayConsistent) {
  VirtualClock clock;
  SimBus bus(clock);
  SimInterface interface = vantrel::sim::LookalikeInterface(u"A", u"B");
  // The echo is queued before the write returns, on all four handles and not just the writer's.
  interface.onOutputReport = [&bus](const std::string& path, const Report& report) {
    return bus.sendInputReport(path, report);  // echoes every report
  };
  const std::string path = bus.attach(std::move(interface));
  std::vector<std::unique_ptr<HidDevice>> handles;
  // All handles are opened before the threads start, and the vector stays unchanged until they are
  // joined, so the threads can index it without a lock.
  for (int t = 0; t < 4; ++t) handles.push_back(bus.open(path).value());
  std::vector<std::thread> threads;
  std::atomic<int> echoed{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      HidDevice* handle = handles[t].get();
      for (int i = 0; i < 200; ++i) {
        // A failed ASSERT here leaves only this thread's lambda; the lower echo count then shows
        // it again after the join.
        ASSERT_TRUE(handle->write(Numbered(static_cast<std::uint8_t>(t))));
        Report report{};
        if (handle->read(report, 5ms) == ReadStatus::kOk) ++echoed;
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) bus.detach(bus.attach(vantrel::sim::MouseInterface()));
  });
  for (auto& thread : threads) thread.join();
  // Only the owning thread reads from a handle, and its own write has just queued an echo there,
  // so each read finds a report: 4 threads times 200 rounds is 800.
  EXPECT_EQ(echoed.load(), 800);
  EXPECT_EQ(bus.reportsWritten(), 800u);
  EXPECT_EQ(bus.openHandleCount(), 4u);
  handles.clear();
  EXPECT_EQ(bus.openHandleCount(), 0u);
  // The peak keeps its value after the handles are closed.
  EXPECT_EQ(bus.peakOpenHandles(), 4u);
  EXPECT_EQ(Paths(bus), std::vector<std::string>{path});
}
