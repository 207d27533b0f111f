/*
 * Asks the attached device for its firmware version or type and prints the answer on the console
 * as one coloured line. Both reports follow the same order: finish the exchange with the device,
 * hold the console line, append the label, then the value, and scroll to the end. A missing answer
 * is printed in red but returned as nullopt, so callers can tell it from a value.
 */
#include "upgrade/device_reports.h"

#include <cstdio>

#include "base/text.h"
#include "console/palette.h"

namespace vantrel::upgrade {

namespace {

using console::kCyan;
using console::kGreen;
using console::kRed;

void AppendValue(const WorkflowContext& ctx, const std::optional<std::string>& value) {
  if (value)
    ctx.console.Append(*value + "\r\n", kCyan, true);
  else
    ctx.console.Append(std::string(kNoAnswer) + "\r\n", kRed, true);
}

}  // namespace

std::string VersionText(std::uint16_t version) {
  char text[16];
  // The top group needs no mask, since a 16-bit word shifted right by 12 leaves only four bits.
  // With one digit for each group the text takes 7 characters and the terminator.
  std::snprintf(text, sizeof text, "%01x.%01x.%01x.%01x", version >> 12, (version >> 8) & 0xF,
                (version >> 4) & 0xF, version & 0xF);
  return text;
}

std::optional<std::uint16_t> ReportFirmwareVersion(const WorkflowContext& ctx,
                                                   bool scrollBeforeValue) {
  std::optional<std::uint16_t> version;
  if (ctx.link.ReadDeviceInfo()) version = ctx.link.FirmwareVersion();
  // The label and its value make one line, whatever other threads log.
  const auto line = ctx.console.HoldLine();
  ctx.console.Append("Your device firmware version is ", kGreen);
  if (scrollBeforeValue) ctx.ScrollToEnd();
  AppendValue(ctx, version ? std::optional(VersionText(*version)) : std::nullopt);
  ctx.ScrollToEnd();
  return version;
}

std::optional<std::string> ReportDeviceType(const WorkflowContext& ctx) {
  const std::optional<std::string> type = ctx.link.ReadDeviceType();
  const auto line = ctx.console.HoldLine();
  ctx.console.Append("Your device type is ", kGreen);
  // The device's text is shown with its control characters escaped; the
  // result keeps it as the device gave it.
  AppendValue(ctx, type ? std::optional(type->empty() ? std::string("[NULL]")
                                                      : base::EscapeControls(*type))
                        : std::nullopt);
  ctx.ScrollToEnd();
  return type;
}

}  // namespace vantrel::upgrade
