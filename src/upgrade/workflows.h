#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

struct WorkflowSettings {
  // Where membuff.bin lives, fixed when the program starts.
  std::filesystem::path backupDirectory;
  const FirmwareSource& firmware;
};

enum class WorkflowOutcome {
  kCompleted,   // the job did what it is for
  kNoDevice,    // no device to work on
  kEndedEarly,  // a phase ran out of attempts, no image, backup refused, ...
  kFailed,      // ran to its end but the device did not confirm the work
};

// What a workflow found and did, for summaries.
struct WorkflowResult {
  WorkflowOutcome outcome = WorkflowOutcome::kEndedEarly;
  std::optional<std::uint16_t> versionBefore;
  std::optional<std::uint16_t> versionAfter;
  std::optional<std::string> deviceType;
  std::optional<ProgrammingOutcome> programming;
  std::string backupKept;  // name an earlier membuff.bin was kept under
  std::optional<RestoreResult> restore;
};

// The steps of the three workflows between the opening and the closing of
// their frame.
WorkflowResult UpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);
WorkflowResult BootloaderUpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings);
WorkflowResult VersionQuerySteps(const WorkflowContext& ctx);

}  // namespace vantrel::upgrade
