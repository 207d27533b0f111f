// A job works on one unit: several emulated units on one bus, the jobs of
// the dialog with and without a port of their own, on simulated time.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "sim/flash_layout.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/transcript.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::DialogCore;
using app::Workflow;
using sim::Personality;
using upgrade::WorkflowOutcome;
using Kind = base::Error::Kind;

// The version of the image built into the program.
constexpr std::uint16_t kImageVersion = 0x0060;

struct Unit {
  const char* port;  // empty: the bus gives it none
  Personality personality;
  const char* type;
};

// Units on one emulated bus, each with configuration rows of its own, and a
// dialog on them, its link without a port of its own (the window's, and a
// command line without --port) unless one is given.
class OneUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.setHotplugListener([this](const device::HotplugEvent& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
      if (event.kind == device::HotplugEvent::Kind::kRemoval && ++removals == plugAtRemoval)
        clock.schedule(200ms, [this] { late->plug(); });
    });
  }
  void TearDown() override {
    dialog.reset();
    bus.setHotplugListener({});
  }

  // A new case of a table: no dialog, no unit, an empty backup directory.
  void Restart() {
    dialog.reset();
    units.clear();
    for (const auto& entry : fs::directory_iterator(scratch.path())) fs::remove_all(entry);
    std::lock_guard lock(mutex);
    removals = 0;
    plugAtRemoval = 0;
  }

  sim::SimDevice& Attach(const Unit& unit, bool plugged = true) {
    sim::SimDeviceOptions options;
    options.port = unit.port;
    options.personality = unit.personality;
    options.deviceType = unit.type;
    options.plugged = plugged;
    units.push_back(std::make_unique<sim::SimDevice>(bus, options));
    // Rows 249 to 253 carry the unit's number, so that a configuration
    // written into another unit shows.
    sim::Flash flash = units.back()->flash();
    for (unsigned row = sim::kFirstConfigRow; row < sim::kDeviceTypeRow; ++row)
      flash[row].fill(static_cast<std::uint8_t>(0x10 * units.size() + row % 16));
    units.back()->setFlash(flash);
    return *units.back();
  }
  void Attach(const std::vector<Unit>& bench) {
    for (const Unit& unit : bench) Attach(unit);
  }
  // Plugs `unit` (attached unplugged) 200 ms after the bus reports its
  // `removal`th removal: while a unit re-enumerates.
  void PlugDuringRemoval(int removal, sim::SimDevice& unit) {
    std::lock_guard lock(mutex);
    plugAtRemoval = removal;
    late = &unit;
  }

  DialogCore& Dialog(const std::string& port = {}) {
    if (!dialog) {
      app::DialogSettings settings;
      settings.backupDirectory = scratch.path();
      device::LinkSettings link;
      link.port = port;
      dialog = std::make_unique<DialogCore>(bus, view, clock, link, settings);
      dialog->OnInitDialog();
    }
    return *dialog;
  }
  upgrade::WorkflowResult Run(Workflow workflow, const std::string& port = {}) {
    Dialog(port);
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    dialog->Run(workflow);
    // A refused job leaves the buttons for the next try.
    EXPECT_TRUE(view.FrameControlsEnabled());
    return dialog->LastResult();
  }
  std::string Log() { return testing::Transcript(dialog->Console()); }
  std::size_t Events() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  std::vector<sim::Flash> Flashes() const {
    std::vector<sim::Flash> flashes;
    for (const auto& unit : units) flashes.push_back(unit->flash());
    return flashes;
  }
  // The units whose memory differs from `before`, by port, for a message.
  std::string Changed(const std::vector<sim::Flash>& before) const {
    std::string changed;
    for (std::size_t i = 0; i < units.size(); ++i)
      if (units[i]->flash() != before[i]) changed += " #" + std::to_string(i + 1);
    return changed;
  }
  void WriteBackup() {
    const fs::path backup = scratch.path() / upgrade::kBackupFileName;
    std::ofstream(backup, std::ios::binary) << std::string(upgrade::kBackupSize, '\x5A');
    fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_write);
  }
  bool BackupKept() const { return fs::exists(scratch.path() / upgrade::kBackupFileName); }

  std::mutex mutex;
  std::vector<device::HotplugEvent> events;
  int removals = 0;
  int plugAtRemoval = 0;
  sim::SimDevice* late = nullptr;

  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::vector<std::unique_ptr<sim::SimDevice>> units;
  testing::RecordingView view;
  testing::TempDir scratch{"vantrel-unit"};
  std::unique_ptr<DialogCore> dialog;
};

// Benches of two to four units, mixed modes and types, one of them without
// a port.
const std::vector<std::vector<Unit>> kBenches = {
    {{"sim-1", Personality::kApplication, "PV4-ALPHA"},
     {"sim-2", Personality::kApplication, "PV4-BRAVO"}},
    {{"1-1.2", Personality::kBootloader, "PV4-ALPHA"},
     {"1-1.10", Personality::kApplication, "PX-LCD1602"},
     {"1-1.9", Personality::kBootloader, "PV4-CHARLIE"}},
    {{"sim-1", Personality::kApplication, "PV4-ALPHA"},
     {"", Personality::kApplication, "PV4-BRAVO"},
     {"sim-3", Personality::kBootloader, "PV4-CHARLIE"},
     {"sim-4", Personality::kApplication, ""}},
    {{"", Personality::kBootloader, "PV4-ALPHA"}, {"", Personality::kBootloader, "PV4-BRAVO"}},
};

// Every job that works on one unit, with more than one present and no port
// of its own, refuses before it changes any of them: no memory written, no
// restart, no backup or record, the backup it would restore kept. It lists
// every unit and says how to choose one, and the buttons stay for a retry.
TEST_F(OneUnitTest, WithSeveralUnitsEveryJobRefusesAndChangesNone) {
  for (std::size_t b = 0; b < kBenches.size(); ++b) {
    for (const Workflow workflow : {Workflow::kUpgrade, Workflow::kBootloaderUpgrade,
                                    Workflow::kVersionQuery, Workflow::kRestore}) {
      SCOPED_TRACE("bench " + std::to_string(b + 1) + ", " + app::JobName(workflow));
      Restart();
      Attach(kBenches[b]);
      if (workflow == Workflow::kRestore) WriteBackup();
      const auto before = Flashes();

      const auto result = Run(workflow);

      EXPECT_EQ(Changed(before), "");
      EXPECT_EQ(Events(), 0u) << "a unit restarted";
      for (std::size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i]->personality(), kBenches[b][i].personality);
      EXPECT_EQ(BackupKept(), workflow == Workflow::kRestore);
      EXPECT_FALSE(fs::exists(scratch.path() / upgrade::kJournalFileName));
      EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
      EXPECT_EQ(result.cause.kind, Kind::kSeveralDevices) << result.cause.text();
      const std::string count = std::to_string(units.size()) + " devices are connected";
      EXPECT_EQ(result.reason.rfind(count, 0), 0u) << result.reason;
      EXPECT_NE(result.reason.find("unplug all but one"), std::string::npos) << result.reason;
      const auto verdict = view.Verdict();
      ASSERT_TRUE(verdict);
      EXPECT_EQ(verdict->kind, app::JobVerdict::Kind::kEndedEarly);
      EXPECT_EQ(verdict->summary, result.reason);
      // One red line per unit, as the list job reads them.
      const std::string log = Log();
      EXPECT_NE(log.find("red 200 bold|" + count + " and this job works on one"),
                std::string::npos)
          << log;
      for (const Unit& unit : kBenches[b]) {
        const std::string port = *unit.port ? unit.port : "(no port)";
        const std::string mode = unit.personality == Personality::kBootloader
                                     ? ": boot loader mode"
                                     : ": application mode";
        const std::string read = unit.personality == Personality::kBootloader || !*unit.port
                                     ? std::string()
                                     : std::string(", firmware 0.0.1.5, type ") +
                                           (*unit.type ? unit.type : "[NULL]");
        EXPECT_NE(log.find("red 200|  " + port + mode + read + "\\r\\n"), std::string::npos)
            << port << "\n" << log;
      }
    }
  }
}

// The same benches, each job bound to one port (vantrel-cli --port): the
// unit there is upgraded, the others are not touched.
TEST_F(OneUnitTest, AJobAtAPortChangesOnlyTheUnitThere) {
  for (std::size_t b = 0; b < kBenches.size(); ++b) {
    for (std::size_t u = 0; u < kBenches[b].size(); ++u) {
      const Unit& unit = kBenches[b][u];
      if (!*unit.port) continue;
      SCOPED_TRACE("bench " + std::to_string(b + 1) + ", " + unit.port);
      Restart();
      Attach(kBenches[b]);
      auto expected = Flashes();
      const bool application = unit.personality == Personality::kApplication;

      const auto result =
          Run(application ? Workflow::kUpgrade : Workflow::kBootloaderUpgrade, unit.port);

      EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted) << result.reason;
      EXPECT_EQ(result.versionAfter, kImageVersion);
      EXPECT_EQ(units[u]->personality(), Personality::kApplication);
      EXPECT_EQ(sim::FirmwareVersion(units[u]->flash()), kImageVersion);
      // An upgrade keeps the unit's whole configuration; a boot loader
      // upgrade without a backup leaves the image's factory block 255.
      for (unsigned row = sim::kFirstConfigRow; row <= sim::kLastConfigRow; ++row)
        if (application || row != sim::kLastConfigRow) {
          EXPECT_EQ(units[u]->flash()[row], expected[u][row]) << "row " << row;
        }
      expected[u] = units[u]->flash();
      EXPECT_EQ(Changed(expected), "");
    }
  }
}

// A unit found at a port is the job's unit to its end: another unit that
// comes, in boot loader mode, while the first is away for its boot loader
// is never programmed in its place.
TEST_F(OneUnitTest, ALaterSearchLooksOnlyAtTheUnitsPort) {
  sim::SimDevice& unit = Attach({"sim-1", Personality::kApplication, "PV4-ALPHA"});
  sim::SimDevice& other = Attach({"sim-2", Personality::kBootloader, "PV4-BRAVO"}, false);
  const sim::Flash unitBefore = unit.flash();
  const sim::Flash otherBefore = other.flash();
  // The first removal is the restart into application mode, the second
  // the boot loader request.
  PlugDuringRemoval(2, other);

  const auto result = Run(Workflow::kUpgrade);

  ASSERT_TRUE(other.isPresent());
  EXPECT_EQ(other.flash(), otherBefore) << "the other unit was written";
  EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted) << result.reason;
  EXPECT_EQ(sim::FirmwareVersion(unit.flash()), kImageVersion);
  for (unsigned row = sim::kFirstConfigRow; row <= sim::kLastConfigRow; ++row)
    EXPECT_EQ(unit.flash()[row], unitBefore[row]) << "row " << row;
  // The link is the dialog's again once the job is over.
  EXPECT_FALSE(Dialog().Link().UnitPort());
}

// A unit without a port can not be told from another one: a second unit
// that comes during the job ends it FAILED, the unit left as it is (still
// in its boot loader, or programmed and not restored), its backup kept and
// the advice for that state given; the second unit is not touched.
TEST_F(OneUnitTest, WithoutAPortASecondUnitEndsTheJobAndTouchesNothingMore) {
  const struct {
    const char* when;
    int removal;  // of the unit, after which the second one comes
    bool programmed;
    const char* advice;
  } cases[] = {
      {"waiting for the boot loader", 2, false,
       "press Bootloader Mode to program it and restore its configuration if it is in boot loader "
       "mode, or press Upgrade to start again if it is in application mode"},
      {"waiting for the return after programming", 3, true,
       "press Bootloader Mode to program it and restore its configuration if it is in boot loader "
       "mode, or choose File > Restore Configuration to write the configuration back if it is in "
       "application mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Restart();
    sim::SimDevice& unit = Attach({"", Personality::kApplication, "PV4-ALPHA"});
    sim::SimDevice& other = Attach({"", Personality::kBootloader, "PV4-BRAVO"}, false);
    const sim::Flash unitBefore = unit.flash();
    const sim::Flash otherBefore = other.flash();
    PlugDuringRemoval(c.removal, other);

    const auto result = Run(Workflow::kUpgrade);

    EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed);
    EXPECT_EQ(result.cause.kind, Kind::kSeveralDevices) << result.cause.text();
    EXPECT_NE(result.reason.find("Another device was connected during the job"), std::string::npos)
        << result.reason;
    EXPECT_NE(result.reason.find(c.advice), std::string::npos) << result.reason;
    EXPECT_EQ(other.flash(), otherBefore) << "the second unit was written";
    EXPECT_EQ(sim::FirmwareVersion(unit.flash()), c.programmed ? kImageVersion : 0x0015);
    // Its configuration is in the backup, and not yet back when programmed.
    EXPECT_TRUE(BackupKept());
    const upgrade::JournalRead record = upgrade::LoadJournal(scratch.path());
    ASSERT_EQ(record.status, upgrade::JournalRead::Status::kOk);
    EXPECT_EQ(record.journal.step, c.programmed ? upgrade::JournalStep::kProgrammed
                                                : upgrade::JournalStep::kBackupSaved);
    if (!c.programmed) {
      EXPECT_EQ(unit.flash(), unitBefore);
    }
    EXPECT_NE(Log().find("Another device was connected during the job"), std::string::npos);
    ASSERT_TRUE(view.Verdict());
    EXPECT_EQ(view.Verdict()->kind, app::JobVerdict::Kind::kFailed);
  }
}

// One unit without a port goes through an upgrade as before.
TEST_F(OneUnitTest, AUnitWithoutAPortAloneIsUpgraded) {
  sim::SimDevice& unit = Attach({"", Personality::kApplication, "PV4-ALPHA"});
  const sim::Flash before = unit.flash();
  const auto result = Run(Workflow::kUpgrade);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted) << result.reason;
  for (unsigned row = sim::kFirstConfigRow; row <= sim::kLastConfigRow; ++row)
    EXPECT_EQ(unit.flash()[row], before[row]) << "row " << row;
}

// "Update your device OK" also needs the device to report the image's
// version after programming: a device that acknowledged every page but
// still runs its old application fails the upgrade.
TEST_F(OneUnitTest, TheVerdictNeedsTheImagesVersionAfterProgramming) {
  sim::SimDevice& unit = Attach({"sim-1", Personality::kApplication, "PV4-ALPHA"});
  sim::SimFaults faults;
  faults.discardPages = true;
  unit.setFaults(faults);

  const auto result = Run(Workflow::kUpgrade);

  EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed);
  EXPECT_EQ(result.programming->pagesConfirmed, 161);
  EXPECT_EQ(result.versionAfter, 0x0015);
  EXPECT_EQ(result.cause.kind, Kind::kBadReply);
  EXPECT_EQ(result.reason,
            "The device still reports 0.0.1.5, 161 of 161 pages confirmed. Re-plug the device, "
            "then press Upgrade to upgrade it.");
  const std::string log = Log();
  EXPECT_NE(log.find("red 300 bold|Update your device FAILED: the device still reports "
                     "0.0.1.5, 161 of 161 pages confirmed.\\r\\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Update your device OK"), std::string::npos);
  EXPECT_EQ(view.Verdict()->kind, app::JobVerdict::Kind::kFailed);
}

}  // namespace
}  // namespace vantrel
