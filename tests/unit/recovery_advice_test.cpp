#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "upgrade/embedded_firmware.h"
#include "upgrade/recovery_advice.h"

namespace vantrel {
namespace {

using upgrade::BackupProblem;
using upgrade::BackupState;
using upgrade::DeviceMode;
using upgrade::JournalStep;
using upgrade::RecoveryAction;
using upgrade::RecoveryFacts;

// The choice of what to do next, in the command line's words: what each
// state leads to, and that what is to be put right first is named.
TEST(RecoveryAdvice, EachStateLeadsToAJobThatWorksThere) {
  const upgrade::EmbeddedFirmware firmware;
  const std::string file = (std::filesystem::path("/backups") / "membuff.bin").string();
  const upgrade::WorkflowSettings settings{
      "/backups", firmware, [](RecoveryAction action) {
        switch (action) {
          case RecoveryAction::kUpgrade: return std::string("run vantrel-cli upgrade");
          case RecoveryAction::kBootloaderUpgrade: return std::string("run vantrel-cli bootloader-upgrade");
          case RecoveryAction::kRestore: return std::string("run vantrel-cli restore");
          case RecoveryAction::kDiscardRecord: return std::string("run vantrel-cli discard-record");
          case RecoveryAction::kNone: break;
        }
        return std::string();
      },
      {},
      false,
      {}};
  const auto facts = [](std::optional<JournalStep> step, BackupState backup, DeviceMode mode) {
    RecoveryFacts f;
    f.step = step;
    f.backup = backup;
    f.mode = mode;
    f.owner = {"PV4-A", "1-1.3", {254}, "ab"};
    f.attached = {"PV4-B", "1-1.4", {254}, "cd"};
    return f;
  };
  const auto refused = [&](BackupProblem problem, const char* why) {
    RecoveryFacts f = facts(JournalStep::kProgrammed, BackupState::kRefused, DeviceMode::kApplication);
    f.problem = problem;
    f.why = why;
    return f;
  };
  auto current = facts(JournalStep::kProgrammed, BackupState::kOtherUnit, DeviceMode::kApplication);
  current.current = true;
  auto full = facts(std::nullopt, BackupState::kUsable, DeviceMode::kApplication);
  full.directoryProblem = "No space left on device";
  struct Case {
    const char* name;
    RecoveryFacts facts;
    RecoveryAction action;
    std::string next;
  };
  const Case cases[] = {
      {"written back after programming",
       facts(JournalStep::kProgrammed, BackupState::kUsable, DeviceMode::kApplication),
       RecoveryAction::kRestore, "run vantrel-cli restore to write the configuration back."},
      {"programmed in part",
       facts(JournalStep::kBootloaderRequested, BackupState::kUsable, DeviceMode::kBootloader),
       RecoveryAction::kBootloaderUpgrade,
       "run vantrel-cli bootloader-upgrade to program it and restore its configuration."},
      {"a backup that is gone",
       facts(JournalStep::kProgrammed, BackupState::kMissing, DeviceMode::kApplication),
       RecoveryAction::kDiscardRecord,
       "run vantrel-cli discard-record to set the upgrade record and its backup aside (they are "
       "kept under dated names), so that an upgrade can start again."},
      {"a backup others may write", refused(BackupProblem::kWritableByOthers, "others may write membuff.bin"),
       RecoveryAction::kRestore,
#ifdef _WIN32
       "take the rights to write " + file +
           " from other users, then run vantrel-cli restore to write the configuration back."},
#else
       "make " + file + " writable by you alone (chmod go-w " + file +
           "), then run vantrel-cli restore to write the configuration back."},
#endif
      {"no backup at all", refused(BackupProblem::kSize, "membuff.bin is 12 bytes, not 448"),
       RecoveryAction::kDiscardRecord,
       "run vantrel-cli discard-record to set the upgrade record and its backup aside (they are "
       "kept under dated names), so that an upgrade can start again."},
      {"another unit's, and this one is done", current, RecoveryAction::kNone, ""},
      {"another unit's in boot loader mode",
       facts(JournalStep::kProgrammed, BackupState::kOtherUnit, DeviceMode::kBootloader),
       RecoveryAction::kDiscardRecord,
       "run vantrel-cli discard-record to set the upgrade record and its backup aside (they are "
       "kept under dated names), so that an upgrade can start again."},
      {"not changed, backup gone", facts(JournalStep::kBackupSaved, BackupState::kMissing, DeviceMode::kApplication),
       RecoveryAction::kUpgrade, "run vantrel-cli upgrade to start again."},
      {"no device", facts(JournalStep::kProgrammed, BackupState::kUsable, DeviceMode::kUnknown),
       RecoveryAction::kNone,
       "connect the device, then run vantrel-cli bootloader-upgrade to program it and restore its "
       "configuration if it is in boot loader mode, or run vantrel-cli restore to write the "
       "configuration back if it is in application mode."},
      {"a full disk", full, RecoveryAction::kUpgrade,
       "make room in /backups, or make it writable for you, then run vantrel-cli upgrade to upgrade "
       "it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const upgrade::Advice advice = upgrade::AdviseRecovery(c.facts, settings);
    EXPECT_EQ(advice.action, c.action);
    EXPECT_EQ(advice.next, c.next);
  }
  // What the state means is said plainly.
  EXPECT_EQ(upgrade::AdviseRecovery(cases[2].facts, settings).situation,
            "The configuration backup that the upgrade saved (" + file +
                ") is gone, so it can not be written back: the device keeps the configuration it has now (after "
            "programming, its factory configuration).");
  EXPECT_EQ(upgrade::AdviseRecovery(current, settings).situation,
            "The configuration backup in /backups belongs to the device PV4-A at port 1-1.3; this "
            "device is the device PV4-B at port 1-1.4. This device needs nothing more: it runs the "
            "new firmware with the configuration it has now. To write the backup back, connect the "
            "device PV4-A at port 1-1.3 and run vantrel-cli restore.");
}

}  // namespace
}  // namespace vantrel
