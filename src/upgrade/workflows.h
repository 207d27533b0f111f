#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/firmware_image.h"
#include "upgrade/program_firmware.h"
#include "upgrade/workflow_context.h"

namespace vantrel::upgrade {

// Version thresholds: the upgrade says a device at 0x0060 or above already
// runs the latest firmware (and reflashes it all the same); the version
// query says so from 0x0015 on.
inline constexpr std::uint16_t kUpgradeLatestVersion = 0x0060;
inline constexpr std::uint16_t kQueryLatestVersion = 0x0015;

// The jobs that an operator starts to go on after an interrupted upgrade.
enum class RecoveryAction { kUpgrade, kBootloaderUpgrade, kRestore };

// How the operator starts `action`, in the words of the window ("press
// Upgrade", ...).
std::string WindowWords(RecoveryAction action);

struct WorkflowSettings {
  // Where membuff.bin lives, fixed when the program starts.
  std::filesystem::path backupDirectory;
  const FirmwareSource& firmware;
  // How the operator starts a job in this front-end, as in WindowWords;
  // empty: the window's words.
  std::function<std::string(RecoveryAction)> describe;

  std::string Describe(RecoveryAction action) const {
    return describe ? describe(action) : WindowWords(action);
  }
};

enum class WorkflowOutcome {
  kCompleted,   // the job did what it is for
  kNoDevice,    // no device to work on
  kEndedEarly,  // a phase ran out of attempts, no image, backup refused, ...
  kFailed,      // ran to its end but the device did not confirm the work
};

// "completed", "no device", "ended early" or "failed": the outcome as the
// command line's summary and the history name it.
const char* OutcomeName(WorkflowOutcome outcome);

// What a workflow found and did, for summaries.
struct WorkflowResult {
  WorkflowOutcome outcome = WorkflowOutcome::kEndedEarly;
  std::optional<std::uint16_t> versionBefore;
  std::optional<std::uint16_t> versionAfter;
  std::optional<std::string> deviceType;
  std::optional<ProgrammingOutcome> programming;
  std::string backupKept;  // name an earlier membuff.bin was kept under
  // The configuration the job saved before it changed the device (the 448
  // bytes of membuff.bin); empty when it saved none.
  std::vector<std::uint8_t> savedConfiguration;
  std::optional<RestoreResult> restore;
  // What the device's configuration is after a job that programmed it:
  // "restored" or "factory"; empty when it was not restored.
  std::string configuration;
  // Why the job did not complete, and what to do, in one sentence; empty
  // when it completed.
  std::string reason;
  // The failure behind `reason`, as a kind and a detail (kNotFound: no
  // device; kPermissionDenied: a device this user may not open, its path
  // the detail; kTimeout; ...); kNone when it completed.
  base::Error cause;
};

// The steps of the three workflows between the opening and the closing of
// their frame.
WorkflowResult UpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);
WorkflowResult BootloaderUpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);
WorkflowResult VersionQuerySteps(const WorkflowContext& ctx);
// Writes the configuration backup left by an interrupted upgrade into a
// device in application mode, reads it back and only then forgets it.
WorkflowResult RestoreSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);

// Where the device was found, for advice after an interrupted upgrade.
enum class DeviceMode { kUnknown, kApplication, kBootloader };
struct UpgradeJournal;
// The job that goes on after the unfinished upgrade of `journal` with the
// device in `mode`; nullopt when it can not be told (or nothing is left).
std::optional<RecoveryAction> RecoveryFor(const UpgradeJournal& journal, DeviceMode mode);
// Writes in yellow what an unfinished upgrade recorded in the backup
// directory (the device type, when, the step it reached) and what to do
// now; returns whether there was one to show.
bool ShowUnfinishedUpgrade(console::CCXRichEditCtrl& console, const WorkflowSettings& settings,
                           DeviceMode mode);

// Name of the lock file that keeps two jobs out of one backup directory.
inline constexpr char kBackupLockFileName[] = "membuff.lock";

}  // namespace vantrel::upgrade
