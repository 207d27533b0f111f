// What an upgrade's record and backup must never do: be written into another
// unit, let a job change a unit without its record, or give advice that
// leads back where it came from.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "base/file_faults.h"
#include "base/files.h"
#include "base/sha256.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/transcript.h"
#include "units.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/recovery_advice.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using app::Workflow;
using sim::Personality;
using tests::Brief;
using tests::FlashOf;
using tests::kImageVersion;
using tests::kOldVersion;
using tests::Unit;
using tests::WorkflowOf;
using upgrade::JournalStep;
using upgrade::RecoveryAction;
using upgrade::WorkflowOutcome;

// A screen whose operator answers Yes.
class AnsweringView : public testing::RecordingView {
 public:
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
};

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecoveryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    dialog.reset();
    base::ClearFileFaults();
  }

  sim::SimDevice& Plug(const Unit& unit, Personality personality, const sim::Flash& flash) {
    sim::SimDeviceOptions options;
    options.personality = personality;
    options.deviceType = unit.type;
    options.port = unit.port;
    device.emplace(bus, options);
    device->setFlash(flash);
    return *device;
  }
  // The unit as its upgrade left it after programming: the image's firmware
  // and the factory row 255, in application mode.
  sim::SimDevice& PlugProgrammed(const Unit& unit) {
    return Plug(unit, Personality::kApplication,
                FlashOf(unit, kImageVersion, false, sim::FactoryConfigRow()));
  }

  // The record and backup of `owner`'s upgrade stopped at `step`; without
  // `identity` the record is of the older format.
  void Leave(const Unit& owner, JournalStep step, bool identity = true) {
    const std::vector<std::uint8_t> content = owner.Backup();
    upgrade::UpgradeJournal journal;
    journal.step = step;
    journal.job = "upgrade";
    journal.deviceType = owner.type;
    journal.startedAt = "2026-12-16T03:00:00+00:00";
    journal.backupSha256 = base::Sha256Hex(content);
    if (identity) {
      journal.port = owner.port;
      journal.keptBlocks = owner.Identity().blocks;
      journal.keptSha256 = owner.Identity().fingerprint;
    }
    const base::Result<void> saved = upgrade::SaveJournal(dir.path(), journal);
    ASSERT_TRUE(saved) << saved.error().detail;
    std::ofstream(Backup(), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
  }

  app::DialogCore& Dialog() {
    if (!dialog) {
      app::DialogSettings settings;
      settings.backupDirectory = dir.path();
      dialog = std::make_unique<app::DialogCore>(bus, view, clock, device::LinkSettings{}, settings);
      dialog->OnInitDialog();
    }
    return *dialog;
  }
  upgrade::WorkflowResult Run(Workflow workflow) {
    dialog.reset();
    Dialog().Run(workflow);
    return Dialog().LastResult();
  }
  std::string Log() { return Brief(testing::Transcript(Dialog().Console())); }

  fs::path Backup() const { return dir / upgrade::kBackupFileName; }
  fs::path Record() const { return dir / upgrade::kJournalFileName; }

  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::optional<sim::SimDevice> device;
  AnsweringView view;
  testing::TempDir dir{"vantrel-recovery"};
  std::unique_ptr<app::DialogCore> dialog;
};

// Unit A's upgrade stopped after programming; unit B is attached with the
// same backup directory. No way of writing a backup back takes it into B:
// nothing is written, backup and record stay as they were, and the job says
// whose backup it is and which unit is attached.
TEST_F(RecoveryTest, AnotherUnitsBackupIsNeverWrittenIntoIt) {
  const Unit a{"PV4-A", "sim-1", 0x00};
  struct Attached {
    const char* name;
    Unit unit;
    bool identity;  // the record knows the unit; else the older format
  };
  const Attached units[] = {
      {"another type", Unit{"PV4-B", "sim-2", 0x33}, true},
      {"a unit of the type swapped into the socket", Unit{"PV4-A", "sim-1", 0x33}, true},
      {"the same blocks at another port", Unit{"PV4-A", "sim-2", 0x00}, true},
      {"another type, a record of the older format", Unit{"PV4-B", "sim-2", 0x33}, false},
  };
  enum class Entry { kRestore, kBootloaderUpgrade, kRestoreConfigurationMenu };
  for (const Entry entry : {Entry::kRestore, Entry::kBootloaderUpgrade, Entry::kRestoreConfigurationMenu})
    for (const Attached& b : units) {
      SCOPED_TRACE(std::string(b.name) + (entry == Entry::kRestore             ? ", restore"
                                          : entry == Entry::kBootloaderUpgrade ? ", bootloader-upgrade"
                                                                               : ", the menu's restore"));
      dialog.reset();
      device.reset();
      fs::remove_all(dir.path());
      fs::create_directories(dir.path());
      Leave(a, JournalStep::kProgrammed, b.identity);
      const std::string backupBefore = FileBytes(Backup());
      const std::string recordBefore = FileBytes(Record());
      if (entry == Entry::kBootloaderUpgrade)
        Plug(b.unit, Personality::kBootloader, FlashOf(b.unit, kImageVersion, true, b.unit.config[255]));
      else
        Plug(b.unit, Personality::kApplication, FlashOf(b.unit, kOldVersion, false, b.unit.config[255]));

      upgrade::WorkflowResult result;
      if (entry == Entry::kRestoreConfigurationMenu) {
        Dialog().OnRestoreConfiguration();
        Dialog().WaitForWorkflows();
        result = Dialog().LastResult();
      } else {
        result = Run(entry == Entry::kRestore ? Workflow::kRestore : Workflow::kBootloaderUpgrade);
      }

      EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed) << Log();
      EXPECT_EQ(result.restore, upgrade::RestoreResult::kWrongDevice);
      EXPECT_EQ(result.cause.kind, base::Error::Kind::kWrongDevice) << result.cause.text();
      const sim::Flash flash = device->flash();
      for (int row = 249; row <= 254; ++row) EXPECT_EQ(flash[row], b.unit.config[row]) << row;
      EXPECT_EQ(flash[255], entry == Entry::kBootloaderUpgrade ? sim::FactoryConfigRow()
                                                               : b.unit.config[255])
          << "no block of A's backup in B";
      EXPECT_EQ(FileBytes(Backup()), backupBefore) << "the backup is kept";
      EXPECT_EQ(FileBytes(Record()), recordBefore) << "the record is kept";
      const std::string owner =
          "belongs to the device PV4-A" + std::string(b.identity ? " at port sim-1" : "");
      EXPECT_NE(result.reason.find(owner), std::string::npos) << result.reason;
      EXPECT_NE(result.reason.find("the device attached is the device " + b.unit.type + " at port " +
                                   b.unit.port),
                std::string::npos)
          << result.reason;
      EXPECT_NE(Log().find("red 200 bold|The configuration backup in " + dir.path().string() + " " +
                           owner),
                std::string::npos)
          << Log();
    }
}

// The upgrade's record can not be written (a full disk): before the boot
// loader request the job ends at once, sends nothing more and leaves the
// unit as it was; after it the job goes on, and its console, verdict and
// result say so and where the backup is.
TEST_F(RecoveryTest, NoStepWithoutItsRecord) {
  const Unit a{"PV4-A", "sim-1", 0x00};
  struct Case {
    const char* name;
    std::string file;  // the file whose writes fail
    int from;          // the first of its writes that fails (1: the first)
    int to;            // the last one that fails
    bool goesOn;       // the device was changed before: the job goes on
  };
  const Case cases[] = {
      {"the record of the saved backup", upgrade::kJournalFileName, 2, 99, false},
      {"the record of the boot loader request", upgrade::kJournalFileName, 3, 3, false},
      {"the backup", upgrade::kBackupFileName, 1, 99, false},
      {"the record of programming", upgrade::kJournalFileName, 4, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog.reset();
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    sim::SimDevice& unit =
        Plug(a, Personality::kApplication, FlashOf(a, kOldVersion, false, a.config[255]));
    const sim::Flash before = unit.flash();
    base::FailFileOperation(base::FileOperation::kWrite, ENOSPC, c.from, c.to - c.from + 1,
                            dir.path() / c.file);
    const upgrade::WorkflowResult result = Run(Workflow::kUpgrade);
    base::ClearFileFaults();
    const std::string log = Log();

    if (!c.goesOn) {
      EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly) << log;
      for (const device::Report& report : unit.receivedReports())
        EXPECT_NE(device::HeaderCode(report), device::kCmdRequestBootloader) << "no boot loader request";
      EXPECT_EQ(unit.flash(), before);
      EXPECT_EQ(unit.personality(), Personality::kApplication);
      EXPECT_EQ(result.cause.kind, base::Error::Kind::kIo);
      EXPECT_NE(result.reason.find("the device was not changed"), std::string::npos) << result.reason;
      EXPECT_FALSE(fs::exists(Record())) << "no record of a device that was not changed";
      EXPECT_EQ(result.advice.action, RecoveryAction::kUpgrade);
      continue;
    }
    EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted) << log;
    EXPECT_EQ(unit.flash()[255], a.config[255]);
    EXPECT_NE(result.recordError.find("the upgrade record can not be written"), std::string::npos);
    EXPECT_NE(result.recordError.find("the backup is kept in " + Backup().string()), std::string::npos)
        << result.recordError;
    EXPECT_NE(log.find("red 200 bold|The upgrade record can not be written"), std::string::npos) << log;
    EXPECT_NE(app::VerdictOf(Workflow::kUpgrade, result).summary.find(result.recordError),
              std::string::npos);
  }
}

// Each way in which advice led back where it came from. The job advises a
// command; that command, run in the state it was given for, leads out.
TEST_F(RecoveryTest, AdviceLeadsOutOfEveryLoop) {
  const Unit a{"PV4-A", "sim-1", 0x00};
  struct Case {
    const char* name;
    std::function<void()> setUp;
    Workflow job;
    RecoveryAction advice;
    std::string says;                      // in the job's reason
    std::function<void()> putRight = [] {};  // what the operator does first
  };
  const std::vector<Case> cases = {
      {"the record says programmed, the backup is gone",
       [&] {
         Leave(a, JournalStep::kProgrammed);
         fs::remove(Backup());
         Plug(a, Personality::kBootloader, FlashOf(a, kImageVersion, true, a.config[255]));
       },
       Workflow::kBootloaderUpgrade, RecoveryAction::kDiscardRecord,
       "is gone, so it can not be written back: the device keeps the configuration it has now"},
#ifndef _WIN32
      {"a backup others may write",
       [&] {
         Leave(a, JournalStep::kProgrammed);
         fs::permissions(Backup(), fs::perms::others_write, fs::perm_options::add);
         PlugProgrammed(a);
       },
       Workflow::kRestore, RecoveryAction::kRestore,
       "can not be used: others may write membuff.bin. Make " + Backup().string() +
           " writable by you alone (chmod go-w " + Backup().string() + "), then choose File > Restore",
       [&] { fs::permissions(Backup(), fs::perms::others_write, fs::perm_options::remove); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog.reset();
    device.reset();
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    c.setUp();
    const upgrade::WorkflowResult result = Run(c.job);
    EXPECT_EQ(result.advice.action, c.advice) << result.reason;
    EXPECT_NE(result.reason.find(c.says), std::string::npos) << result.reason;
    c.putRight();
    const upgrade::WorkflowResult next = Run(WorkflowOf(c.advice));
    EXPECT_EQ(next.outcome, WorkflowOutcome::kCompleted) << next.reason << "\n" << Log();
    EXPECT_FALSE(fs::exists(Record())) << "no record is left";
  }
}

// The start-up notice of a record whose backup is gone says so, and no
// longer that the backup "is kept" anywhere.
TEST_F(RecoveryTest, StartUpSaysWhenTheBackupIsGone) {
  const Unit a{"PV4-A", "sim-1", 0x00};
  Leave(a, JournalStep::kProgrammed);
  fs::remove(Backup());
  PlugProgrammed(a);
  const std::string log = Log();
  EXPECT_EQ(log.find("kept in"), std::string::npos) << log;
  EXPECT_NE(log.find("yellow 200|The configuration backup that the upgrade saved (" +
                     Backup().string() + ") is gone"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("yellow 200|What to do now: choose File > Discard Upgrade Record to set the "
                     "upgrade record and its backup aside"),
            std::string::npos)
      << log;
}

// The start-up notice shows in the band too, shorter: what was interrupted
// and the same advice as the console's last line. The next device event
// takes it from the band; the console keeps its lines.
TEST_F(RecoveryTest, StartUpNoticeShowsInTheBandUntilTheNextDeviceEvent) {
  const Unit a{"PV4-A", "sim-1", 0x00};
  Leave(a, JournalStep::kProgrammed);
  PlugProgrammed(a);
  const std::string log = Log();
  const std::string what = "What to do now: ";
  const std::size_t advice = log.find(what);
  ASSERT_NE(advice, std::string::npos) << log;
  const std::size_t from = advice + what.size();
  std::string next = log.substr(from, log.find("\\r\\n", from) - from);
  next[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(next[0])));
  const std::optional<std::string> notice = view.Notice();
  ASSERT_TRUE(notice) << "no notice in the band";
  EXPECT_EQ(notice->rfind("UNFINISHED The upgrade of the device PV4-A", 0), 0u) << *notice;
  EXPECT_NE(notice->find("did not finish. " + next), std::string::npos) << *notice << "\n" << log;

  device->unplug();
  Dialog().OnDeviceChange(app::DeviceChange::kRemoval);
  EXPECT_FALSE(view.Notice()) << "a removal clears the band";
  EXPECT_EQ(view.Status(), "No device");
  EXPECT_EQ(Log(), log) << "the console keeps the notice";
}

// The backup directory is moved away during programming and made again,
// empty: the restore finds nothing, and the job names where the backup went
// (the directory it held open) and how to bring it back.
TEST_F(RecoveryTest, BackupDirectoryMovedAwayDuringTheJobIsFound) {
  const Unit a{"PV4-A", "sim-1", 0x00};
  const fs::path backups = dir / "backups";
  const fs::path moved = dir / "moved";
  {
    fs::create_directories(backups);
    const base::HeldDirectory probe = base::HeldDirectory::Open(backups);
    fs::rename(backups, moved);
    fs::create_directories(backups);
    std::error_code error;
    const bool follows = fs::equivalent(probe.CurrentPath(), moved, error);
    fs::remove_all(moved);
    if (!follows)
      GTEST_SKIP() << "this system keeps a directory handle's first name after a rename (Wine does)";
  }
  Plug(a, Personality::kApplication, FlashOf(a, kOldVersion, false, a.config[255]));
  app::DialogSettings settings;
  settings.backupDirectory = backups;
  dialog = std::make_unique<app::DialogCore>(bus, view, clock, device::LinkSettings{}, settings);
  dialog->OnInitDialog();
  dialog->SetProgressListener([&](int done, int) {
    if (done != 80) return;
    fs::rename(backups, moved);
    fs::create_directory(backups);
  });
  dialog->Run(Workflow::kUpgrade);
  const upgrade::WorkflowResult result = dialog->LastResult();
  EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed);
  EXPECT_NE(result.reason.find("The backup directory was moved to " + moved.string() +
                               " while the job ran"),
            std::string::npos)
      << result.reason;
  EXPECT_EQ(result.advice.action, RecoveryAction::kRestore);
  EXPECT_NE(result.advice.next.find("move membuff.bin and membuff.journal from " + moved.string() +
                                    " back into " + backups.string()),
            std::string::npos)
      << result.advice.next;

  for (const char* name : {upgrade::kBackupFileName, upgrade::kJournalFileName})
    fs::rename(moved / name, backups / name);
  dialog->SetProgressListener({});
  dialog->Run(Workflow::kRestore);
  EXPECT_EQ(dialog->LastResult().outcome, WorkflowOutcome::kCompleted) << dialog->LastResult().reason;
  EXPECT_EQ(device->flash()[255], a.config[255]);
  EXPECT_FALSE(fs::exists(backups / upgrade::kJournalFileName));
}

// A second interrupt ends a job at once: the advice goes by the stage it
// had reached, never sending a unit in application mode to its boot loader.
TEST_F(RecoveryTest, AdviceAfterAStopAtOnceGoesByTheStageReached) {
  const Unit a{"PV4-A", "sim-1", 0x00};
  Leave(a, JournalStep::kBootloaderRequested);
  const upgrade::EmbeddedFirmware firmware;
  const upgrade::WorkflowSettings settings{dir.path(), firmware, {}, {}, false, {}};
  const struct {
    upgrade::JobPhase phase;
    RecoveryAction action;
    const char* says;
  } cases[] = {
      // A restore stopped in its read-back: in application mode.
      {upgrade::JobPhase::kRestore, RecoveryAction::kRestore,
       "choose File > Restore Configuration to write the configuration back."},
      {upgrade::JobPhase::kProgramming, RecoveryAction::kBootloaderUpgrade,
       "press Bootloader Mode to program it and restore its configuration."},
      {upgrade::JobPhase::kReturn, RecoveryAction::kNone,
       "connect the device, then press Bootloader Mode to program it and restore its "
       "configuration if it is in boot loader mode, or choose File > Restore Configuration to "
       "write the configuration back if it is in application mode."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(upgrade::PhaseName(c.phase));
    const upgrade::Advice advice = upgrade::AdviceAfterStop(c.phase, settings);
    EXPECT_EQ(advice.action, c.action);
    EXPECT_EQ(advice.next, c.says);
  }
}

}  // namespace
}  // namespace vantrel
