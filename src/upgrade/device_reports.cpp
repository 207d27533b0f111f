#include "upgrade/device_reports.h"

#include <cstdio>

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

std::string ShownText(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string VersionText(std::uint16_t version) {
  char text[16];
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
  AppendValue(ctx, type ? std::optional(type->empty() ? std::string("[NULL]") : ShownText(*type))
                        : std::nullopt);
  ctx.ScrollToEnd();
  return type;
}

}  // namespace vantrel::upgrade
