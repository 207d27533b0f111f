// The state walk of recovery: for every job, every step an upgrade record
// may have reached, every state of its backup and both modes of the unit,
// with the unit alone or beside another one, the job runs and then the
// advice it gives is followed, at most three times. Every walk must end
// with the unit running the image's firmware in application mode, no record
// of it left, and its own configuration wherever its usable backup existed;
// no walk loops, and no unit's backup is ever written into another unit.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "base/file_faults.h"
#include "base/files.h"
#include "base/sha256.h"
#include "sim/firmware_builder.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/transcript.h"
#include "units.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/recovery_advice.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using app::Workflow;
using sim::Personality;
using upgrade::JournalStep;
using upgrade::RecoveryAction;

using tests::Brief;
using tests::FlashOf;
using tests::kImageVersion;
using tests::kOldVersion;
using tests::Unit;
using tests::WorkflowOf;

enum class Step { kNone, kStarted, kSaved, kRequested, kProgrammed, kRestored };
enum class Backup { kUsable, kMissing, kOwner, kMode, kKind, kSize, kChecksum, kOtherUnit };
enum class Mode { kApplication, kBootloader };

const char* Name(Step step) {
  switch (step) {
    case Step::kNone: return "no record";
    case Step::kStarted: return "started";
    case Step::kSaved: return "saved";
    case Step::kRequested: return "boot loader requested";
    case Step::kProgrammed: return "programmed";
    case Step::kRestored: return "restored";
  }
  return "";
}
const char* Name(Backup backup) {
  switch (backup) {
    case Backup::kUsable: return "usable backup";
    case Backup::kMissing: return "missing backup";
    case Backup::kOwner: return "backup of another user";
    case Backup::kMode: return "backup others may write";
    case Backup::kKind: return "backup that is a directory";
    case Backup::kSize: return "backup of 447 bytes";
    case Backup::kChecksum: return "backup with another checksum";
    case Backup::kOtherUnit: return "another unit's backup";
  }
  return "";
}
struct Case {
  Workflow job;
  int units;
};
void PrintTo(const Case& c, std::ostream* out) {
  *out << app::JobName(c.job) << " with " << c.units << (c.units == 1 ? " unit" : " units");
}

class RecoveryWalkTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    dialog.reset();
    base::ClearFileFaults();
  }

  // The unit as an upgrade stopped at `step` left it, in `mode`.
  void PlugUnit(Step step, Mode mode) {
    const bool boot = mode == Mode::kBootloader;
    const sim::Row own = self.config[255];
    sim::Flash flash;
    switch (step) {
      case Step::kRequested:
        // Asked for its boot loader: still the old firmware in application
        // mode, partly programmed in boot loader mode.
        flash = FlashOf(self, kImageVersion, true, own);
        if (!boot) flash = FlashOf(self, kOldVersion, false, own);
        break;
      case Step::kProgrammed:
        flash = boot ? FlashOf(self, kImageVersion, true, own)
                     : FlashOf(self, kImageVersion, false, sim::FactoryConfigRow());
        break;
      case Step::kRestored:
        flash = FlashOf(self, kImageVersion, false, own);
        break;
      default:
        flash = FlashOf(self, kOldVersion, false, own);
        break;
    }
    sim::SimDeviceOptions options;
    options.personality = boot ? Personality::kBootloader : Personality::kApplication;
    options.deviceType = self.type;
    options.port = self.port;
    unit.emplace(bus, options);
    unit->setFlash(flash);
  }

  void PlugOther() {
    sim::SimDeviceOptions options;
    options.deviceType = other.type;
    options.port = other.port;
    second.emplace(bus, options);
    second->setFlash(FlashOf(other, kOldVersion, false, other.config[255]));
  }

  // The record and the backup that an upgrade stopped at `step` left, with
  // the backup in state `backup`. False when the combination can not be
  // made here.
  bool Leave(Step step, Backup backup) {
    const Unit& owner = backup == Backup::kOtherUnit ? other : self;
    std::vector<std::uint8_t> content = owner.Backup();
    const std::string sha = base::Sha256Hex(content);
    const bool recordsSum = step != Step::kNone && step != Step::kStarted;
    if (backup == Backup::kChecksum) {
      if (!recordsSum) return false;  // nothing to differ from
      content[3] ^= 0x55;
    }
#ifdef _WIN32
    if (backup == Backup::kOwner || backup == Backup::kMode) return false;
#else
    if (backup == Backup::kOwner && ::geteuid() != 0) return false;
#endif
    if (step != Step::kNone) {
      upgrade::UpgradeJournal journal;
      journal.step = step == Step::kStarted     ? JournalStep::kStarted
                     : step == Step::kSaved     ? JournalStep::kBackupSaved
                     : step == Step::kRequested ? JournalStep::kBootloaderRequested
                     : step == Step::kProgrammed ? JournalStep::kProgrammed
                                                 : JournalStep::kRestored;
      journal.job = "upgrade";
      journal.deviceType = owner.type;
      journal.startedAt = "2026-12-16T03:00:00+00:00";
      journal.port = owner.port;
      if (recordsSum) {
        const upgrade::UnitIdentity identity = owner.Identity();
        journal.backupSha256 = sha;
        journal.keptBlocks = identity.blocks;
        journal.keptSha256 = identity.fingerprint;
      }
      const base::Result<void> saved = upgrade::SaveJournal(dir.path(), journal);
      EXPECT_TRUE(saved) << saved.error().detail;
    }
    const fs::path file = dir / upgrade::kBackupFileName;
    switch (backup) {
      case Backup::kMissing:
        return true;
      case Backup::kKind:
        fs::create_directory(file);
        return true;
      case Backup::kSize:
        content.pop_back();
        break;
      default:
        break;
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
#ifndef _WIN32
    if (backup == Backup::kMode) ::chmod(file.c_str(), 0666);
    if (backup == Backup::kOwner) {
      EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
#endif
    return true;
  }

  // What the operator does to put the backup right, as the advice says.
  void Fix(upgrade::BackupProblem problem) {
    const fs::path file = dir / upgrade::kBackupFileName;
#ifndef _WIN32
    if (problem == upgrade::BackupProblem::kWritableByOthers) ::chmod(file.c_str(), 0600);
    if (problem == upgrade::BackupProblem::kOwner) {
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    }
#endif
    if (problem == upgrade::BackupProblem::kUnreadable)
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }

  upgrade::WorkflowResult Run(Workflow job) {
    dialog.reset();
    app::DialogSettings settings;
    settings.backupDirectory = dir.path();
    dialog = std::make_unique<app::DialogCore>(bus, view, clock, device::LinkSettings{}, settings);
    dialog->OnInitDialog();
    dialog->Run(job);
    return dialog->LastResult();
  }

  // The unit runs the image's firmware in application mode.
  bool Working() const {
    return unit->isPresent() && unit->personality() == Personality::kApplication &&
           sim::FirmwareVersion(unit->flash()) == kImageVersion;
  }
  std::optional<upgrade::UpgradeJournal> Record() const {
    const upgrade::JournalRead read = upgrade::LoadJournal(dir.path());
    if (read.status == upgrade::JournalRead::Status::kOk) return read.journal;
    return std::nullopt;
  }
  bool RecordThere() const { return fs::exists(fs::symlink_status(dir / upgrade::kJournalFileName)); }

  // What must hold after every job: no unit holds the other's configuration
  // rows, and no row 255 holds anything but its own settings or the image's
  // factory row.
  void ExpectNoUnitHoldsTheOthersConfiguration() {
    const sim::Flash mine = unit->flash();
    for (int row = 249; row <= 254; ++row)
      EXPECT_EQ(mine[row], self.config[row]) << "row " << row << " of the unit walked";
    EXPECT_TRUE(mine[255] == self.config[255] || mine[255] == sim::FactoryConfigRow())
        << "row 255 of the unit walked holds something else";
    if (second) {
      const sim::Flash theirs = second->flash();
      for (int row = 249; row <= 255; ++row)
        EXPECT_EQ(theirs[row], other.config[row]) << "row " << row << " of the other unit";
    }
  }

  // The units as they would come back now: flash and personality.
  std::vector<sim::DeviceState> States() const {
    std::vector<sim::DeviceState> states{unit->state()};
    if (second) states.push_back(second->state());
    return states;
  }

  // Runs the walk of one combination.
  void Walk(Step step, Backup backup, Mode mode) {
    const Case c = GetParam();
    PlugUnit(step, mode);
    if (c.units == 2) PlugOther();
    // The unit's own usable backup: it must end with its own settings,
    // unless the operator's first job set it aside (discard-record: the
    // unit keeps what it has, and the backup is kept under a dated name).
    bool ownSettings =
        backup == Backup::kUsable || backup == Backup::kOwner || backup == Backup::kMode;
    const bool ownBackupThere = backup != Backup::kMissing && backup != Backup::kOtherUnit;
    if (c.job == Workflow::kDiscardRecord && ownBackupThere) ownSettings = false;

    Workflow job = c.job;
    std::set<std::string> seen;
    bool unitChosen = c.units == 1;
    for (int steps = 0; steps <= 3 + (unitChosen ? 0 : 1); ++steps) {
      SCOPED_TRACE(std::string("step ") + std::to_string(steps) + ": " + app::JobName(job));
      const std::vector<sim::DeviceState> before = States();
      const upgrade::WorkflowResult result = Run(job);
      const std::string log = Brief(testing::Transcript(dialog->Console()));
      ExpectNoUnitHoldsTheOthersConfiguration();
      if (job == Workflow::kDiscardRecord && backup != Backup::kMissing) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / upgrade::kBackupFileName)));
        ASSERT_FALSE(result.backupKept.empty()) << log;
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / result.backupKept))) << "kept, not deleted";
      }
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << log;
        return;
      }
      if (Working() && !RecordThere()) {
        if (ownSettings && ownBackupThere) {
          EXPECT_EQ(unit->flash()[255], self.config[255]) << "its own settings are back\n" << log;
        }
        return;
      }
      if (Working() && backup == Backup::kOtherUnit && result.advice.action == RecoveryAction::kNone) {
        // The other unit's record waits for that unit; this one is done.
        const auto record = Record();
        ASSERT_TRUE(record) << log;
        EXPECT_EQ(record->deviceType, other.type);
        return;
      }
      if (!unitChosen && States() == before && result.outcome != upgrade::WorkflowOutcome::kCompleted &&
          result.advice.action == RecoveryAction::kNone) {
        // Refused with two units attached, nothing changed: the operator
        // leaves the unit alone on the bus and runs the job again.
        second->unplug();
        unitChosen = true;
        continue;
      }
      ASSERT_NE(result.advice.action, RecoveryAction::kNone)
          << "the unit is not done, and the advice leads nowhere\n" << result.reason << "\n" << log;
      // Said in the window's words, at the start of a sentence or after one.
      const std::string words = upgrade::WindowWords(result.advice.action).substr(1);
      EXPECT_TRUE(log.find(words) != std::string::npos || result.reason.find(words) != std::string::npos)
          << "the advice is said: " << words << "\n" << log;
      std::string state = std::string(app::JobName(WorkflowOf(result.advice.action))) + "|" +
                          std::to_string(static_cast<int>(unit->personality())) + "|" +
                          std::to_string(sim::FirmwareVersion(unit->flash())) + "|" +
                          (RecordThere() ? "record" : "") + "|" +
                          (fs::exists(fs::symlink_status(dir / upgrade::kBackupFileName)) ? "backup"
                                                                                           : "");
      EXPECT_TRUE(seen.insert(state).second) << "the walk loops: " << state << "\n" << log;
      if (result.advice.fixFirst != upgrade::BackupProblem::kNone) Fix(result.advice.fixFirst);
      job = WorkflowOf(result.advice.action);
    }
    ADD_FAILURE() << "the walk did not end within three steps of advice";
  }

  base::VirtualClock clock;
  sim::SimBus bus{clock};
  const Unit self{"PV4-WALK", "sim-1", 0x00};
  const Unit other{"PV4-OTHER", "sim-2", 0x33};
  std::optional<sim::SimDevice> unit;
  std::optional<sim::SimDevice> second;
  testing::RecordingView view;
  testing::TempDir dir{"vantrel-walk"};
  std::unique_ptr<app::DialogCore> dialog;
};

// Whether the jobs of one unit refuse when two units are attached, changing
// neither: only then can the walk with a second unit follow their advice.
bool SeveralUnitsRefused() {
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  sim::SimDeviceOptions first;
  first.port = "sim-1";
  sim::SimDeviceOptions secondOptions;
  secondOptions.port = "sim-2";
  sim::SimDevice a(bus, first);
  sim::SimDevice b(bus, secondOptions);
  const sim::DeviceState before[] = {a.state(), b.state()};
  testing::RecordingView view;
  testing::TempDir dir{"vantrel-walk-probe"};
  app::DialogSettings settings;
  settings.backupDirectory = dir.path();
  app::DialogCore dialog(bus, view, clock, device::LinkSettings{}, settings);
  dialog.Run(Workflow::kUpgrade);
  return dialog.LastResult().outcome != upgrade::WorkflowOutcome::kCompleted &&
         a.state() == before[0] && b.state() == before[1];
}

TEST_P(RecoveryWalkTest, EveryStateIsLeftByFollowingTheAdvice) {
  if (GetParam().units == 2 && !SeveralUnitsRefused())
    GTEST_SKIP() << "a job of one unit does not refuse two attached units yet, so its advice "
                    "can not be followed with both there";
  for (const Step step : {Step::kNone, Step::kStarted, Step::kSaved, Step::kRequested,
                          Step::kProgrammed, Step::kRestored})
    for (const Backup backup : {Backup::kUsable, Backup::kMissing, Backup::kOwner, Backup::kMode,
                                Backup::kKind, Backup::kSize, Backup::kChecksum, Backup::kOtherUnit})
      for (const Mode mode : {Mode::kApplication, Mode::kBootloader}) {
        SCOPED_TRACE(std::string(Name(step)) + ", " + Name(backup) + ", " +
                     (mode == Mode::kApplication ? "application mode" : "boot loader mode"));
        dialog.reset();
        unit.reset();
        second.reset();
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        if (!Leave(step, backup)) continue;
        Walk(step, backup, mode);
        if (HasFailure()) return;
      }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, RecoveryWalkTest,
    ::testing::Values(Case{Workflow::kUpgrade, 1}, Case{Workflow::kBootloaderUpgrade, 1},
                      Case{Workflow::kRestore, 1}, Case{Workflow::kDiscardRecord, 1},
                      Case{Workflow::kUpgrade, 2}, Case{Workflow::kBootloaderUpgrade, 2},
                      Case{Workflow::kRestore, 2}, Case{Workflow::kDiscardRecord, 2}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = app::JobName(info.param.job);
      std::erase(name, '-');
      return name + (info.param.units == 1 ? "_OneUnit" : "_TwoUnits");
    });

}  // namespace
}  // namespace vantrel
