#include "upgrade/workflows.h"

#include "console/palette.h"
#include "upgrade/device_reports.h"
#include "upgrade/mode_phases.h"

namespace vantrel::upgrade {

namespace {

using console::kGreen;
using console::kRed;
using console::kWhite;
using console::kYellow;

void AppendScrolled(const WorkflowContext& ctx, const std::string& text, console::COLORREF colour,
                    bool bold = false, int height = console::kNormalHeight) {
  ctx.console.Append(text, colour, bold, height);
  ctx.ScrollToEnd();
}

// What was not confirmed, for the closing line of an unconfirmed pass.
std::string FailureReason(const ProgrammingOutcome& programming) {
  if (!programming.beginAcknowledged) return "the begin command was not acknowledged";
  if (programming.pagesConfirmed < programming.pages)
    return std::to_string(programming.pages - programming.pagesConfirmed) + " of " +
           std::to_string(programming.pages) + " pages not confirmed";
  return "the end command was not acknowledged";
}

// The closing lines after programming: success only when the device
// confirmed the whole pass.
WorkflowOutcome CloseUpgrade(const WorkflowContext& ctx, const ProgrammingOutcome& programming) {
  // The first notice line is ended by the line end that opens the second.
  const auto line = ctx.console.HoldLine();
  if (programming.Confirmed()) {
    AppendScrolled(ctx, "\r\nUpdate your device OK\r\n", kGreen);
    AppendScrolled(ctx, "\r\nNOTICE: Important! Please re-plug USB cable!", kRed);
    AppendScrolled(ctx, "\r\nNOTICE: NO NOT CLICK THE UPGRADE BUTTON AGAIN!\r\n", kRed);
    return WorkflowOutcome::kCompleted;
  }
  AppendScrolled(ctx, "\r\nUpdate your device FAILED: " + FailureReason(programming) + ".\r\n",
                 kRed, true, console::kLargeHeight);
  AppendScrolled(ctx, "\r\nNOTICE: Important! Please re-plug USB cable!", kRed);
  AppendScrolled(ctx, "\r\nNOTICE: Then press Bootloader Mode to upgrade your device again.\r\n",
                 kRed);
  return WorkflowOutcome::kFailed;
}

// Programming and everything after it; shared by both upgrades.
void SecondHalf(const WorkflowContext& ctx, const WorkflowSettings& settings,
                WorkflowResult& result) {
  const ProgrammingOutcome programming = ProgramFirmware(ctx, settings.firmware);
  if (!programming.imageFound) return;
  result.programming = programming;
  if (!EnterApplicationMode(ctx, EntryVariant::ReturnEntry, false)) return;
  result.versionAfter = ReportFirmwareVersion(ctx, true);
  result.restore = RestoreConfiguration(ctx, settings.backupDirectory);
  result.deviceType = ReportDeviceType(ctx);
  result.outcome = CloseUpgrade(ctx, programming);
}

}  // namespace

WorkflowResult UpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  WorkflowResult result;
  if (!EnterApplicationMode(ctx, EntryVariant::FirstEntry, true)) return result;
  result.versionBefore = ReportFirmwareVersion(ctx);
  if (result.versionBefore && *result.versionBefore >= kUpgradeLatestVersion) {
    ctx.console.Append("Your device firmware is the latest version.\r\n", kGreen, true);
    ctx.console.Append("Upgrade Program will not terminated.\r\n", kYellow, true,
                       console::kLargeHeight);
    ctx.console.Append("Firmware reloaded.\r\n", kRed, true, console::kHugeHeight);
  }
  result.deviceType = ReportDeviceType(ctx);
  const SaveResult saved = SaveConfiguration(ctx, settings.backupDirectory);
  result.backupKept = saved.keptEarlier;
  // Without a complete backup the device is not touched any further.
  if (!saved.saved) return result;
  if (!EnterBootLoaderMode(ctx, true)) return result;
  SecondHalf(ctx, settings, result);
  return result;
}

WorkflowResult BootloaderUpgradeSteps(const WorkflowContext& ctx,
                                      const WorkflowSettings& settings) {
  WorkflowResult result;
  if (!EnterBootLoaderMode(ctx, false)) return result;
  SecondHalf(ctx, settings, result);
  return result;
}

WorkflowResult VersionQuerySteps(const WorkflowContext& ctx) {
  WorkflowResult result;
  if (!ctx.link.ConnectApplication()) {
    if (!EnterApplicationMode(ctx, EntryVariant::FirstEntry, false)) return result;
    result.versionBefore = ReportFirmwareVersion(ctx);
    if (result.versionBefore && *result.versionBefore >= kQueryLatestVersion)
      ctx.console.Append("Your device firmware is the latest version.\r\n", kGreen, true);
    result.deviceType = ReportDeviceType(ctx);
    result.outcome = result.versionBefore ? WorkflowOutcome::kCompleted : WorkflowOutcome::kFailed;
    return result;
  }
  if (ctx.link.ConnectBootloader()) {
    result.outcome = WorkflowOutcome::kNoDevice;
    return result;
  }
  ctx.console.Append("USB Bootloader Mode Connected.\r\n", kYellow);
  ctx.console.Append("Please re-plug your USB cable.\r\n", kWhite);
  ctx.ScrollToEnd();
  return result;
}

}  // namespace vantrel::upgrade
