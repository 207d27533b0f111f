#include "sim/gadget_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/device_identity.h"
#include "device/device_link.h"
#include "sim/sim_device.h"

using namespace std::chrono_literals;
using namespace vantrel;
using sim::GadgetBridge;
using sim::GadgetReport;
using sim::GadgetTransfer;

namespace {

// A gadget that logs what the bridge does to it. The test plays the host:
// it queues output reports and decides whether input reports are collected.
class FakePort final : public sim::GadgetPort {
 public:
  explicit FakePort(base::VirtualClock& clock) : clock_(clock) {}

  base::Result<void> attach(const sim::GadgetIdentity& identity) override {
    if (failAttach) return base::Error{base::Error::Kind::kNotFound, "no controller"};
    lastIdentity = identity;
    log.push_back("attach " + identity.product);
    attached = true;
    return {};
  }
  base::Result<void> detach() override {
    log.push_back("detach");
    attached = false;
    fromHost.clear();  // the host's pending reports go with the binding
    return {};
  }
  int fd() const override { return -1; }
  base::Result<GadgetTransfer> receive(GadgetReport& report) override {
    if (fromHost.empty()) return GadgetTransfer::kNotReady;
    report = fromHost.front();
    fromHost.pop_front();
    return GadgetTransfer::kDone;
  }
  base::Result<GadgetTransfer> offer(
      std::span<const std::uint8_t, device::kPayloadSize> report) override {
    if (!attached) return base::Error{base::Error::Kind::kNotFound, "detached"};
    if (waiting) return GadgetTransfer::kNotReady;
    toHost.emplace_back(report.begin(), report.end());
    log.push_back("offer");
    // The function holds this one until the host collects it.
    waiting = !hostCollects;
    return GadgetTransfer::kDone;
  }
  bool flush(std::chrono::milliseconds timeout) override {
    if (waiting && hostCollects) waiting = false;
    if (!waiting) return true;
    clock_.advance(timeout);  // the wait runs out
    log.push_back("flush gave up");
    return false;
  }

  void collect() {
    waiting = false;
    hostCollects = true;
  }

  std::vector<std::string> log;
  std::deque<GadgetReport> fromHost;
  std::vector<std::vector<std::uint8_t>> toHost;
  sim::GadgetIdentity lastIdentity;
  bool attached = false;
  bool hostCollects = true;
  bool waiting = false;
  bool failAttach = false;

 private:
  base::VirtualClock& clock_;
};

GadgetReport Command(std::uint8_t code) {
  GadgetReport report{};
  report[0] = 0xAA;
  report[1] = 0x55;
  report[2] = code;
  return report;
}

using Log = std::vector<std::string>;

class GadgetBridgeTest : public ::testing::Test {
 protected:
  GadgetBridgeTest() : port_(clock_), bus_(clock_) {}

  bool Serve() {
    const base::Result<void> served = bridge_->serve();
    error_ = served.error();
    return served.ok();
  }

  base::VirtualClock clock_;
  FakePort port_;
  sim::SimBus bus_;
  std::unique_ptr<GadgetBridge> bridge_;
  base::Error error_;
};

TEST_F(GadgetBridgeTest, EveryArrivalAndDepartureOfTheDeviceIsABindAndUnbind) {
  sim::SimDeviceOptions options;
  options.reenumerationDelay = 500ms;
  sim::SimDevice device(bus_, options);
  // The device on the bus before the bridge counts as arrived.
  std::vector<std::string> notes;
  bridge_ = std::make_unique<GadgetBridge>(bus_, port_, [&](const std::string& n) { notes.push_back(n); });
  ASSERT_TRUE(Serve());
  EXPECT_EQ(port_.log, Log{"attach PelionV4"});
  EXPECT_EQ(port_.lastIdentity.vendorId, device::kVendorId);
  EXPECT_EQ(port_.lastIdentity.productId, device::kProductId);
  EXPECT_EQ(port_.lastIdentity.deviceRelease, 0x0100);
  EXPECT_EQ(port_.lastIdentity.manufacturer, device::kManufacturer);
  EXPECT_EQ(bridge_->path(), device.path());

  device.switchPersonality(sim::Personality::kBootloader);
  ASSERT_TRUE(Serve());
  EXPECT_EQ(bridge_->path(), "");
  clock_.advance(500ms);
  ASSERT_TRUE(Serve());
  device.unplug();
  device.plug();
  ASSERT_TRUE(Serve());
  EXPECT_EQ(port_.log, (Log{"attach PelionV4", "detach", "attach PelionBootloader", "detach",
                           "attach PelionV4"}));
  EXPECT_EQ(bridge_->path(), device.path());
  EXPECT_EQ(notes.front(), "attached as PelionV4");

  // An arrival that is gone again before the bridge got to it is skipped.
  device.unplug();
  device.plug();
  device.unplug();
  ASSERT_TRUE(Serve());
  EXPECT_EQ(port_.log.back(), "detach");
  EXPECT_EQ(port_.log.size(), 6u);
}

TEST_F(GadgetBridgeTest, CarriesCommandsToTheDeviceAndItsRepliesToTheHost) {
  sim::SimDevice device(bus_);
  bridge_ = std::make_unique<GadgetBridge>(bus_, port_);
  ASSERT_TRUE(Serve());
  port_.fromHost.push_back(Command(device::kCmdReadDeviceInfo));
  ASSERT_TRUE(Serve());
  // The device saw the report with report id 0 in front, and its reply
  // went to the host without it: record byte 0, then the version word.
  ASSERT_EQ(device.receivedCount(), 1u);
  const device::Report seen = device.receivedReports().front();
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(seen.begin() + 1, seen.begin() + 4),
            (std::vector<std::uint8_t>{0xAA, 0x55, 0xFF}));
  ASSERT_EQ(port_.toHost.size(), 1u);
  EXPECT_EQ(port_.toHost[0][1], 0x15);
  EXPECT_EQ(port_.toHost[0][2], 0x00);
  EXPECT_EQ(bridge_->outputReports(), 1u);
  EXPECT_EQ(bridge_->inputReports(), 1u);

  // What the host sends after a report that makes the device leave does not
  // reach it: the device restarts at once. Its last reply is long gone, so
  // it does not linger.
  clock_.advance(GadgetBridge::kReplyGrace);
  port_.fromHost.push_back(Command(device::kCmdRequestApplication));
  port_.fromHost.push_back(Command(device::kCmdReadDeviceInfo));
  const auto before = clock_.now();
  ASSERT_TRUE(Serve());
  EXPECT_EQ(clock_.now(), before);
  EXPECT_EQ(device.receivedCount(), 2u);
  EXPECT_EQ(port_.log.back(), "detach");
  EXPECT_EQ(port_.toHost.size(), 1u);
}

TEST_F(GadgetBridgeTest, RepliesWaitInOrderWhileTheHostDoesNotCollectThem) {
  sim::SimDevice device(bus_);
  bridge_ = std::make_unique<GadgetBridge>(bus_, port_);
  ASSERT_TRUE(Serve());
  ASSERT_EQ(bridge_->waitSet().size(), 1u);  // no gadget node in the fake
  port_.hostCollects = false;
  for (std::uint8_t row : {249, 250, 251}) {
    port_.fromHost.push_back(Command(0x21));  // ReadBlock
    GadgetReport parameter{};
    parameter[0] = row;
    port_.fromHost.push_back(parameter);
  }
  ASSERT_TRUE(Serve());
  // One is held by the function; two wait in the bridge.
  EXPECT_EQ(port_.toHost.size(), 1u);
  EXPECT_EQ(bridge_->inputReports(), 1u);
  port_.collect();
  ASSERT_TRUE(Serve());
  ASSERT_EQ(port_.toHost.size(), 3u);
  const sim::Flash flash = device.flash();
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(std::equal(flash[249 + i].begin(), flash[249 + i].end(), port_.toHost[i].begin()))
        << "reply " << i;
  EXPECT_EQ(bridge_->droppedInputReports(), 0u);
}

// A device that answers and leaves at once, as the boot loader does after
// its end command.
sim::SimInterface AnswersThenLeaves(sim::SimBus& bus) {
  sim::SimInterface interface;
  interface.attributes = {device::kVendorId, device::kProductId, 0x0100};
  interface.manufacturer = u"Maker";
  interface.product = u"Leaver";
  interface.onOutputReport = [&bus](const std::string& path, const device::Report& report) {
    bus.sendInputReport(path, report);
    bus.detach(path);
    return true;
  };
  return interface;
}

TEST_F(GadgetBridgeTest, TheLastReplyGoesOutBeforeTheDeviceLeavesAsFarAsTheHostCollectsIt) {
  bridge_ = std::make_unique<GadgetBridge>(bus_, port_);
  bus_.attach(AnswersThenLeaves(bus_));
  ASSERT_TRUE(Serve());
  port_.fromHost.push_back(Command(0x01));
  const auto start = clock_.now();
  ASSERT_TRUE(Serve());
  EXPECT_EQ(port_.log, (Log{"attach Leaver", "offer", "detach"}));
  // It stays a moment after its reply, so that the reply is not overtaken
  // by the removal on the host's side.
  EXPECT_EQ(clock_.now() - start, GadgetBridge::kReplyGrace);

  // A host that collects nothing holds the leaving device up for the flush
  // limit only, and the reply is counted as lost.
  bus_.attach(AnswersThenLeaves(bus_));
  ASSERT_TRUE(Serve());
  port_.hostCollects = false;
  port_.waiting = true;  // an earlier reply is still uncollected
  port_.log.clear();
  port_.fromHost.push_back(Command(0x02));
  const auto before = clock_.now();
  ASSERT_TRUE(Serve());
  EXPECT_EQ(port_.log, (Log{"flush gave up", "detach"}));
  EXPECT_EQ(clock_.now() - before, GadgetBridge::kFlushLimit);
  EXPECT_EQ(bridge_->droppedInputReports(), 1u);
}

TEST_F(GadgetBridgeTest, AGadgetThatCannotAttachEndsTheServiceWithItsReason) {
  port_.failAttach = true;
  sim::SimDevice device(bus_);
  bridge_ = std::make_unique<GadgetBridge>(bus_, port_);
  EXPECT_FALSE(Serve());
  // The port's error as it gave it, kind and all.
  EXPECT_EQ(error_, (base::Error{base::Error::Kind::kNotFound, "no controller"}));
  EXPECT_EQ(bridge_->path(), "");
}

}  // namespace
