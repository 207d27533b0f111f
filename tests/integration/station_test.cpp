// The station: units plugged into the sockets of an emulated bus one after
// the other, each given a job of its own, on simulated time.

#include "app/station_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "frontend/sim_bench.h"
#include "history/history_store.h"
#include "sim/firmware_builder.h"
#include "sim/flash_layout.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/temp_dir.h"
#include "upgrade/configuration_backup.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using app::SlotState;
using app::StationSlot;

// The version of the image built into the program.
constexpr std::uint16_t kImageVersion = 0x0060;

// A unit with a fault, and the verdict its job ends with.
struct VerdictCase {
  const char* name;
  sim::SimFaults faults;
  SlotState verdict;
};

// A unit whose device refuses a page: its job fails with the unit left in
// its boot loader.
sim::SimFaults PageError() {
  sim::SimFaults faults;
  faults.errorPage = 120;
  return faults;
}

// What the station showed, as a window would keep it.
class RecordingView final : public app::StationView {
 public:
  // Called under the view's lock with each line, so a test can tie it to
  // what the bench holds at that moment.
  std::function<void(const std::string& port, const std::string& text)> onLine;

  void SlotChanged(const StationSlot& slot) override {
    std::lock_guard lock(mutex_);
    slots_[slot.port] = slot;
  }
  void Line(const std::string& port, const std::string& text, console::COLORREF) override {
    std::lock_guard lock(mutex_);
    lines_.push_back("[" + port + "] " + text);
    if (onLine) onLine(port, text);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t Count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, StationSlot> slots_;
  std::vector<std::string> lines_;
};

class StationTest : public ::testing::Test {
 protected:
  void Make(bool autoStart) {
    app::StationSettings settings;
    settings.ports.backupRoot = scratch.path() / "backups";
    settings.ports.dialog.history = history;
    settings.autoStart = autoStart;
    station = std::make_unique<app::StationCore>(bus, clock, settings, view);
    bus.setHotplugListener([this](const device::HotplugEvent& event) {
      if (station) station->OnDeviceEvent(event);
    });
    station->Begin();
  }
  void TearDown() override {
    bus.setHotplugListener({});
    station.reset();
  }

  // A unit of version `version` with a configuration of its own, plugged
  // into `port`.
  sim::SimDevice& Plug(const std::string& port, std::uint16_t version, sim::SimFaults faults = {}) {
    sim::SimDeviceOptions options;
    options.port = port;
    options.version = version;
    options.plugged = false;
    units.push_back(std::make_unique<sim::SimDevice>(bus, options));
    sim::SimDevice& unit = *units.back();
    sim::Flash flash = unit.flash();
    const sim::Flash own = sim::UnitConfiguration(options.deviceType, units.size());
    for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r) flash[r] = own[r];
    unit.setFlash(flash);
    unit.setFaults(faults);
    unit.plug();
    return unit;
  }

  StationSlot SlotOf(const std::string& port) const {
    for (const StationSlot& slot : station->Snapshot().slots)
      if (slot.port == port) return slot;
    return {};
  }

  std::vector<history::JobRecord> Rows() const {
    std::vector<history::JobRecord> rows;
    EXPECT_TRUE(history->List({}, [&](const history::JobRecord& row) { rows.push_back(row); }));
    return rows;
  }

  const testing::TempDir scratch{"vantrel-station"};
  std::shared_ptr<history::HistoryStore> history =
      history::OpenHistory(scratch.path() / "history.sqlite3");
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  RecordingView view;
  std::vector<std::unique_ptr<sim::SimDevice>> units;
  std::unique_ptr<app::StationCore> station;
};

TEST_F(StationTest, WithAutoOffUnitsWaitForStartAndWithItOnTheyStartByThemselves) {
  Make(false);
  sim::SimDevice& first = Plug("sim-1", 0x0015);
  station->Wait();
  // Seen, but nothing sent.
  EXPECT_EQ(view.Count("[sim-1] arrived"), 1u);
  EXPECT_EQ(SlotOf("sim-1").state, SlotState::kEmpty);
  EXPECT_TRUE(SlotOf("sim-1").present);
  EXPECT_EQ(first.receivedCount(), 0u);
  EXPECT_FALSE(station->Start("sim-9"));

  ASSERT_TRUE(station->Start("sim-1"));
  station->Wait();
  EXPECT_EQ(SlotOf("sim-1").state, SlotState::kPassed);
  EXPECT_EQ(sim::FirmwareVersion(first.flash()), kImageVersion);

  // StartAll starts only the units that have had no job since they came.
  sim::SimDevice& second = Plug("sim-2", 0x0015);
  const std::uint64_t sentToFirst = first.receivedCount();
  station->StartAll();
  station->Wait();
  EXPECT_EQ(first.receivedCount(), sentToFirst);
  EXPECT_EQ(SlotOf("sim-2").state, SlotState::kPassed);
  EXPECT_EQ(sim::FirmwareVersion(second.flash()), kImageVersion);

  // Auto on: the next unit needs nobody.
  station->SetAuto(true);
  sim::SimDevice& third = Plug("sim-3", 0x0015);
  station->Wait();
  EXPECT_EQ(SlotOf("sim-3").state, SlotState::kPassed);
  EXPECT_EQ(sim::FirmwareVersion(third.flash()), kImageVersion);
  EXPECT_EQ(station->Snapshot().counts.passed, 3);
  EXPECT_EQ(Rows().size(), 3u);

  // Auto off again: a tile keeps its unit's result after the unit leaves,
  // and drops it when the next unit arrives, before that unit's job.
  station->SetAuto(false);
  third.unplug();
  station->Wait();
  EXPECT_EQ(SlotOf("sim-3").state, SlotState::kPassed);
  Plug("sim-3", 0x0015);
  station->Wait();
  const StationSlot next = SlotOf("sim-3");
  EXPECT_EQ(next.state, SlotState::kEmpty);
  EXPECT_TRUE(next.present);
  EXPECT_TRUE(next.versionAfter.empty());
  EXPECT_TRUE(next.summary.empty());
  EXPECT_EQ(next.units, 2);
}

TEST_F(StationTest, AUnitThatDidNotPassIsStartedAgainOnlyAfterARemovalAndANewArrival) {
  sim::SimFaults rejectBegin;
  rejectBegin.rejectBegin = true;
  sim::SimFaults ignoresRequest;
  ignoresRequest.ignoreBootloaderRequest = true;
  const VerdictCase cases[] = {{"page error", PageError(), SlotState::kFailed},
                               {"begin refused", rejectBegin, SlotState::kFailed},
                               {"no boot loader", ignoresRequest, SlotState::kEndedEarly}};
  Make(true);
  int port = 0;
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string socket = "sim-" + std::to_string(++port);
    sim::SimDevice& bad = Plug(socket, 0x0015, c.faults);
    station->Wait();
    ASSERT_EQ(SlotOf(socket).state, c.verdict);
    EXPECT_TRUE(SlotOf(socket).waitsForRemoval);
    // Whatever else comes and goes, the unit is left alone while it stays.
    const std::uint64_t sent = bad.receivedCount();
    sim::SimDevice& other = Plug("sim-9", kImageVersion);
    station->Wait();
    other.unplug();
    station->SetAuto(true);
    station->StartAll();
    station->Wait();
    EXPECT_EQ(bad.receivedCount(), sent);
    EXPECT_EQ(SlotOf(socket).state, c.verdict);
    // Taken out: the slot keeps the verdict until the next unit comes,
    // which gets its job at once.
    bad.unplug();
    station->Wait();
    EXPECT_EQ(SlotOf(socket).state, c.verdict);
    EXPECT_FALSE(SlotOf(socket).waitsForRemoval);
    sim::SimDevice& good = Plug(socket, 0x0015);
    station->Wait();
    EXPECT_EQ(SlotOf(socket).state, SlotState::kPassed);
    EXPECT_EQ(sim::FirmwareVersion(good.flash()), kImageVersion);
  }
  const app::StationCounts counts = station->Snapshot().counts;
  EXPECT_EQ(counts.passed, 3);
  EXPECT_EQ(counts.failed + counts.endedEarly, 3);
  EXPECT_EQ(counts.upToDate, 3);  // the unit at sim-9, each time
  EXPECT_FALSE(station->AllPassed());
}

// A window hands the station its device events on its event thread, so
// the arrival of a unit coming back from its own job's mode switch may be
// seen only after the job has ended. It is the same unit: no new arrival,
// no second job, and a unit that failed still waits to be taken out.
TEST_F(StationTest, AUnitsReturnSeenOnlyAfterItsJobIsNotANewUnit) {
  const VerdictCase cases[] = {{"passed", {}, SlotState::kPassed},
                               {"failed in its boot loader", PageError(), SlotState::kFailed}};
  Make(true);
  std::mutex heldMutex;
  std::vector<device::HotplugEvent> held;
  bus.setHotplugListener([&](const device::HotplugEvent& event) {
    if (event.kind == device::HotplugEvent::Kind::kArrival) {
      std::lock_guard lock(heldMutex);
      held.push_back(event);
    } else {
      station->OnDeviceEvent(event);
    }
  });
  int port = 0;
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string socket = "sim-" + std::to_string(++port);
    sim::SimDevice& unit = Plug(socket, 0x0015, c.faults);
    station->OnDeviceEvent({device::HotplugEvent::Kind::kArrival, socket});
    station->Wait();
    ASSERT_EQ(SlotOf(socket).state, c.verdict);
    const std::uint64_t sent = unit.receivedCount();
    std::vector<device::HotplugEvent> late;
    {
      std::lock_guard lock(heldMutex);
      late.swap(held);
    }
    ASSERT_FALSE(late.empty());
    for (const device::HotplugEvent& event : late) station->OnDeviceEvent(event);
    station->Wait();
    const StationSlot slot = SlotOf(socket);
    EXPECT_EQ(slot.state, c.verdict);
    EXPECT_TRUE(slot.present);
    EXPECT_EQ(slot.units, 1);
    EXPECT_EQ(slot.waitsForRemoval, c.verdict != SlotState::kPassed);
    EXPECT_EQ(unit.receivedCount(), sent);
    EXPECT_EQ(view.Count("[" + socket + "] arrived"), 1u);
    EXPECT_EQ(view.Count("[" + socket + "] removed"), 0u);
  }
  const app::StationCounts counts = station->Snapshot().counts;
  EXPECT_EQ(counts.units, 2);
  EXPECT_EQ(counts.upToDate, 0);
}

TEST_F(StationTest, AUnitAtTheImagesVersionIsUpToDateAndIsSentNothingThatChangesIt) {
  Make(true);
  sim::SimDevice& current = Plug("sim-1", kImageVersion);
  const sim::Flash before = current.flash();
  station->Wait();
  EXPECT_EQ(view.Count("[sim-1] up to date"), 1u);
  EXPECT_EQ(SlotOf("sim-1").state, SlotState::kUpToDate);
  EXPECT_EQ(current.flash(), before);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(station->AllPassed());
  // Units per hour on the station's clock: one unit in the first hour.
  clock.advance(std::chrono::hours(1) - clock.now());
  EXPECT_NEAR(station->Snapshot().counts.unitsPerHour, 1.0, 1e-6);
}

TEST_F(StationTest, StopTakingUnitsLetsTheRunningJobEndAndStartsNoOther) {
  Make(true);
  sim::SimFaults slow;
  slow.lateReply = std::chrono::milliseconds(200);
  sim::SimDevice& running = Plug("sim-1", 0x0015, slow);
  ASSERT_FALSE(station->Idle());
  station->StopTakingUnits();
  sim::SimDevice& late = Plug("sim-2", 0x0015);
  station->Wait();
  EXPECT_EQ(SlotOf("sim-1").state, SlotState::kPassed);
  EXPECT_EQ(sim::FirmwareVersion(running.flash()), kImageVersion);
  EXPECT_EQ(late.receivedCount(), 0u);
  EXPECT_FALSE(station->Start("sim-2"));
}

// A bench of 200 units through 8 sockets: each unit is checked against
// what it was when it was plugged in and against the history.
TEST_F(StationTest, TwoHundredUnitsThroughEightSocketsEachKeepTheirOwnConfiguration) {
  // Unit i in round i / 8 at socket i % 8; a round every 10 minutes, each
  // unit taken out 9 minutes after it came. The kinds go round by a step
  // that is prime to 8, so each socket sees every kind.
  std::string text = "# 200 units\n";
  enum Kind { kOld, kCurrent, kOtherType, kBootloader, kLate, kPageError, kUnplugged, kMoved, kKinds };
  std::map<int, Kind> kindOf;
  for (int i = 0; i < 200; ++i) {
    const int round = i / 8;
    const std::string port = "s" + std::to_string(i % 8 + 1);
    const int at = round * 600;
    const Kind kind = static_cast<Kind>((i * 3 + round) % kKinds);
    kindOf[i + 1] = kind;
    std::string plug = std::to_string(at) + " " + port + " plug";
    switch (kind) {
      case kOld: plug += " version=0.0.1.5"; break;
      case kCurrent: plug += " version=0.0.6.0"; break;
      case kOtherType: plug += " version=0.0.2.0 type=PV4-ALPHA-" + std::to_string(i % 5); break;
      case kBootloader: plug += " mode=bootloader"; break;
      case kLate: plug += " fault=late-reply=12"; break;
      case kPageError: plug += " fault=page-error=130"; break;
      case kUnplugged: plug += " fault=unplug-at-page=100"; break;
      case kMoved: break;
      case kKinds: break;
    }
    text += plug + "\n";
    if (kind == kPageError) {
      // Taken out after it failed, and put back: in its boot loader, it
      // gets the backup its socket kept of it.
      text += std::to_string(at + 300) + " " + port + " unplug\n";
      text += std::to_string(at + 310) + " " + port + " plug unit=" + std::to_string(i + 1) + "\n";
      text += std::to_string(at + 540) + " " + port + " unplug\n";
    } else if (kind == kMoved) {
      // Taken out of its socket during its job and put into a spare one.
      text += std::to_string(at) + ".3 " + port + " move spare-" + std::to_string(i % 8 + 1) + "\n";
      text += std::to_string(at + 540) + " spare-" + std::to_string(i % 8 + 1) + " unplug\n";
    } else {
      text += std::to_string(at + 540) + " " + port + " unplug\n";
    }
  }
  auto events = frontend::ParseBench(text);
  ASSERT_TRUE(events) << events.error().detail;
  frontend::SimBench bench(bus, clock, std::move(events).value(), {});
  std::mutex statesMutex;
  std::map<int, sim::DeviceState> plugged;
  std::map<int, sim::DeviceState> last;
  bench.SetUnitListener([&](int unit, bool in, const sim::DeviceState& state) {
    std::lock_guard lock(statesMutex);
    (in ? plugged : last)[unit] = state;
  });
  // Each job's unit: the one at its port as its start line is written.
  std::map<std::string, std::deque<int>> jobUnits;  // by port, in order
  std::map<int, std::vector<std::string>> verdicts;  // by unit
  std::map<std::string, std::vector<std::string>> verdictsAt;  // by port
  view.onLine = [&](const std::string& port, const std::string& line) {
    if (line.find(" started: ") != std::string::npos) jobUnits[port].push_back(bench.UnitsPlugged()[port]);
    for (const char* word : {"PASSED", "FAILED", "ENDED EARLY"})
      if (line.rfind(std::string(word) + ":", 0) == 0) {
        const int unit = jobUnits[port].front();
        jobUnits[port].pop_front();
        verdicts[unit].push_back(word);
        verdictsAt[port].push_back(word);
      }
    if (line == "up to date") verdicts[bench.UnitsPlugged()[port]].push_back("UP TO DATE");
  };
  Make(true);
  bench.Start();
  for (;;) {
    station->Wait();
    const auto next = bench.NextEventTime();
    if (!next) break;
    clock.advance(std::max(*next - clock.now(), base::Clock::Duration{0}));
  }
  station->Wait();
  bench.Finish();
  bus.setHotplugListener({});
  view.onLine = nullptr;

  const sim::Flash image = sim::BuildApplication(kImageVersion);
  // Every unit's rows 249 to 255 as plugged in: no row of one is in another.
  std::map<std::pair<unsigned, sim::Row>, int> ownerOfRow;
  for (const auto& [unit, state] : plugged)
    for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r)
      ownerOfRow[{r, state.flash[r]}] = unit;
  ASSERT_EQ(plugged.size(), 200u);
  ASSERT_EQ(last.size(), 200u);
  int passed = 0;
  for (int unit = 1; unit <= 200; ++unit) {
    SCOPED_TRACE("unit " + std::to_string(unit) + " kind " + std::to_string(kindOf[unit]));
    const sim::Flash& before = plugged[unit].flash;
    const sim::Flash& after = last[unit].flash;
    for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r) {
      const auto owner = ownerOfRow.find({r, after[r]});
      if (owner != ownerOfRow.end()) {
        EXPECT_EQ(owner->second, unit) << "row " << r;
      }
    }
    const std::vector<std::string>& said = verdicts[unit];
    ASSERT_FALSE(said.empty());
    const bool passedLast = said.back() == "PASSED";
    if (said.back() == "UP TO DATE") {
      EXPECT_EQ(after, before);
      EXPECT_EQ(said.size(), 1u);
    } else if (passedLast) {
      ++passed;
      EXPECT_EQ(sim::FirmwareVersion(after), kImageVersion);
      for (unsigned r = sim::kFirstApplicationRow; r <= sim::kLastApplicationRow; ++r)
        ASSERT_EQ(after[r], image[r]) << "row " << r;
    }
    // Its own configuration back, wherever a job with its backup passed;
    // a unit that showed its boot loader had none to restore.
    switch (kindOf[unit]) {
      case kOld:
      case kOtherType:
      case kLate:
        EXPECT_EQ(said, std::vector<std::string>{"PASSED"});
        for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r)
          EXPECT_EQ(after[r], before[r]) << "row " << r;
        break;
      case kCurrent: EXPECT_EQ(said, std::vector<std::string>{"UP TO DATE"}); break;
      case kPageError:
        EXPECT_EQ(said, (std::vector<std::string>{"FAILED", "PASSED"}));
        for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r)
          EXPECT_EQ(after[r], before[r]) << "row " << r;
        break;
      case kBootloader:
      case kUnplugged:
      case kMoved:
        break;
      case kKinds: break;
    }
  }
  EXPECT_GT(passed, 100);

  // One history row per job, at its port, with its outcome, in order.
  std::map<std::string, std::vector<std::string>> rowsAt;
  for (const history::JobRecord& row : Rows()) {
    const std::string word = row.outcome == "completed" ? "PASSED"
                             : row.outcome == "failed"  ? "FAILED"
                             : row.outcome == "ended early" ? "ENDED EARLY"
                                                            : row.outcome;
    rowsAt[row.port].push_back(word);
    if (row.outcome != "completed") {
      EXPECT_FALSE(row.reason.empty()) << row.port;
    }
    // A configuration saved is one unit's, whole.
    if (!row.configuration.empty()) {
      const sim::Row first(*reinterpret_cast<const sim::Row*>(row.configuration.data()));
      EXPECT_TRUE(ownerOfRow.count({sim::kLastConfigRow, first}) == 1) << row.port;
    }
  }
  EXPECT_EQ(rowsAt, verdictsAt);
  // A unit that failed keeps its backup at its socket.
  EXPECT_EQ(station->Snapshot().counts.units, static_cast<int>(Rows().size()) +
                                                  station->Snapshot().counts.upToDate);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(SimBench, AMalformedOrImpossibleLineIsRefusedWithItsNumber) {
  struct Case {
    const char* text;
    const char* error;  // empty: taken
  };
  const Case cases[] = {
      {"# comment\n\n0 s1 plug\n5.5 s1 unplug\n6 s1 plug unit=1 fault=page-error=3\n", ""},
      {"0 s1 plug type=PV4-B version=0.0.2.0 mode=bootloader fault=late-reply=3:200\n", ""},
      {"0 s1 plug\n1 s1 move s2\n", ""},
      {"0 s1 plug\nx s1 unplug\n", "line 2: 'x' is no number of seconds"},
      {"0 s1 plug\n1 s1 eject\n", "line 2: 'eject' is none of plug, unplug and move"},
      {"0 s1 plug colour=red\n", "line 1: 'colour=red' is none of"},
      {"0 s1 plug version=0.0.16.0\n", "line 1: 'version=0.0.16.0' is none of"},
      {"0 s1 plug fault=wobble\n", "line 1: unknown --sim-fault kind 'wobble'"},
      {"0 s1 plug fault=exit-at=3\n", "line 1: exit-at is no fault of a unit"},
      {"0 s1 plug\n\n1 s1 plug\n", "line 3: port s1 holds a unit then"},
      {"0 s1 unplug\n", "line 1: port s1 holds no unit then"},
      {"0 s1 plug\n0 s2 plug\n1 s1 move s2\n", "line 3: port s2 holds a unit then"},
      {"0 s1 plug\n1 s1 plug unit=1\n", "line 2: unit 1 is not away then"},
      {"0 s1 plug\n1 s1 unplug\n2 s1 plug unit=1 version=0.0.1.5\n",
       "line 3: a unit plugged in again keeps"},
      // Time order, not file order: the unplug at 1 s comes before the plug.
      {"2 s1 plug\n1 s1 unplug\n0 s1 plug\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto events = frontend::ParseBench(c.text);
    const std::string error = events.error().detail;
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(events) << error;
    } else {
      EXPECT_FALSE(events);
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      EXPECT_EQ(events.error().kind, base::Error::Kind::kInvalidInput);
    }
  }
}

TEST(SimBench, EachPlugIsANewUnitWithRowsOfItsOwnAndAnUnplugEndsIt) {
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  auto events = frontend::ParseBench(
      "0 s1 plug\n0 s2 plug mode=bootloader type=PV4-B\n10 s1 unplug\n20 s1 plug version=0.0.2.0\n");
  ASSERT_TRUE(events) << events.error().detail;
  frontend::SimBench bench(bus, clock, std::move(events).value(), {});
  std::map<int, sim::DeviceState> plugged;
  std::vector<int> gone;
  bench.SetUnitListener([&](int unit, bool in, const sim::DeviceState& state) {
    if (in) plugged[unit] = state;
    else gone.push_back(unit);
  });
  std::vector<std::string> arrivals;
  bus.setHotplugListener([&](const device::HotplugEvent& event) {
    if (event.kind == device::HotplugEvent::Kind::kArrival) arrivals.push_back(event.path);
  });
  bench.Start();
  EXPECT_EQ(bench.EventsLeft(), 4u);
  clock.advance(std::chrono::seconds(15));
  EXPECT_EQ(bench.UnitsPlugged(), (std::map<std::string, int>{{"s2", 2}}));
  EXPECT_EQ(gone, std::vector<int>{1});
  EXPECT_EQ(*bench.NextEventTime(), std::chrono::seconds(20));
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(bench.EventsLeft(), 0u);
  EXPECT_EQ(bench.UnitsPlugged(), (std::map<std::string, int>{{"s1", 3}, {"s2", 2}}));
  EXPECT_EQ(arrivals.size(), 3u);
  ASSERT_EQ(plugged.size(), 3u);
  for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r) {
    EXPECT_NE(plugged[1].flash[r], plugged[2].flash[r]) << r;
    EXPECT_NE(plugged[1].flash[r], plugged[3].flash[r]) << r;
  }
  EXPECT_EQ(sim::FirmwareVersion(plugged[3].flash), 0x0020);
  EXPECT_FALSE(sim::ApplicationVerifies(plugged[2].flash));
  EXPECT_TRUE(sim::ApplicationVerifies(plugged[1].flash));
  bench.Finish();
  EXPECT_EQ(gone, (std::vector<int>{1, 3, 2}));  // by port
  bus.setHotplugListener({});
}

}  // namespace
}  // namespace vantrel
