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
#include "upgrade/recovery_advice.h"
#include "upgrade/workflow_context.h"
#include "upgrade/workflow_settings.h"

namespace vantrel::upgrade {

// Version thresholds: the upgrade says a device at 0x0060 or above already
// runs the latest firmware (and reflashes it all the same); the version
// query says so from 0x0015 on.
inline constexpr std::uint16_t kUpgradeLatestVersion = 0x0060;
inline constexpr std::uint16_t kQueryLatestVersion = 0x0015;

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
  std::string recordKept;  // name membuff.journal was set aside under
  // The configuration the job saved before it changed the device (the 448
  // bytes of membuff.bin); empty when it saved none.
  std::vector<std::uint8_t> savedConfiguration;
  std::optional<RestoreResult> restore;
  // What the device's configuration is after a job that programmed it:
  // "restored" or "factory"; empty when it was not restored.
  std::string configuration;
  // What the operator must know about a job that completed all the same,
  // in a few words ("the device has its factory configuration: there was
  // no configuration backup to restore", "the program carries 0.0.6.0");
  // empty when there is nothing. The verdict is then a pass with a note.
  std::string note;
  // The version of the image the program carries, for a job that compares
  // the device's with it (the version query); nullopt otherwise.
  std::optional<std::uint16_t> imageVersion;
  // Why the job did not complete, and what to do, in one sentence; empty
  // when it completed.
  std::string reason;
  // The failure behind `reason`, as a kind and a detail (kNotFound: no
  // device; kPermissionDenied: a device this user may not open, its path
  // the detail; kTimeout; kWrongDevice: the backup is another unit's ...);
  // kNone when it completed.
  base::Error cause;
  // What to do next for the unit (AdviseRecovery); its words are in
  // `reason` too when the job did not complete.
  Advice advice;
  // The upgrade record could not be written after the device was changed
  // (why, and where the backup is); the job went on. Empty when it could.
  std::string recordError;
  // The unit already ran the image's version and the upgrade was not asked
  // to run again (WorkflowSettings::upgradeAgain): ended early, nothing
  // changed.
  bool refusedAgain = false;
};

// The image's version text when a unit at `version` already runs it;
// nullopt when it runs another version or either is not known.
std::optional<std::string> AlreadyCurrent(const WorkflowSettings& settings,
                                          std::optional<std::uint16_t> version);

// The steps of the three workflows between the opening and the closing of
// their frame.
//
// Each job works on one unit: the device present as it starts (at the
// link's port when it has one). With more than one device present it
// refuses before sending anything, listing them (port, mode, version,
// type) and saying how to choose one (kSeveralDevices, ended early). The
// job binds the link to its unit's port (device::UnitBinding) until it
// returns, so that its later searches find that unit or nothing. A unit
// that has no port can not be told from another device: a second one
// that appears during the job ends it FAILED, with the unit as it is.
WorkflowResult UpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);
WorkflowResult BootloaderUpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);
WorkflowResult VersionQuerySteps(const WorkflowContext& ctx, const WorkflowSettings& settings);
// Writes the configuration backup left by an interrupted upgrade into a
// device in application mode, reads it back and only then forgets it.
WorkflowResult RestoreSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);

// The upgrade record and the backup of `directory`, each renamed to a dated
// name (DatedNames) when it is there: the backup first, so a record never
// names a backup that was set aside without it. `kept` hears each file's
// kind ("configuration backup", "upgrade record") and its new name. On a
// failure the rest stays, and the reason is returned ("The upgrade record
// ... can not be set aside: ..."); empty when all went.
struct SetAsideResult {
  std::filesystem::path backup;  // the backup's new name; empty: none was there
  std::filesystem::path record;
  std::string error;
  std::error_code code;
};
SetAsideResult SetRecordAside(const std::filesystem::path& directory,
                              const std::function<void(const char* what,
                                                       const std::filesystem::path& to)>& kept);

// Sets the upgrade record and any backup aside under dated names (never
// deleting them), so that an upgrade can start again. Of the device it asks
// only the version, to say what to do next.
WorkflowResult DiscardRecordSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);

// Writes in yellow what an unfinished upgrade recorded in the backup
// directory (the device type, when, the step it reached) and what to do
// now for the unit found in `mode` at `port`. Returns the same in a
// sentence or two (what was interrupted, what to do), for a window's band;
// nullopt when there was nothing to show.
std::optional<std::string> ShowUnfinishedUpgrade(console::ConsoleLog& console, const WorkflowSettings& settings,
                           DeviceMode mode, const std::string& port = {});

}  // namespace vantrel::upgrade
