#include "upgrade/program_firmware.h"

#include <chrono>
#include <string>

#include "base/text.h"
#include "console/palette.h"
#include "upgrade/bootloader_status.h"
#include "upgrade/device_reports.h"
#include "upgrade/firmware_image.h"

namespace vantrel::upgrade {

namespace {

constexpr char kNoFirmware[] = "Error,Can not find firmware.\r\n";
constexpr char kEnterProgramMode[] = ">Enter boot loader program mode.\r\n";
constexpr char kExitProgramMode[] = ">Exit boot loader program mode.\r\n";

void LogStep(const WorkflowContext& ctx, std::string_view text) {
  ctx.console.Append(text, console::kYellow, false, console::kNormalHeight);
}

// ">Program page.[%d] %s %s\r\n": the page counted down from 255, then the
// texts of the two status bytes; a half that got no reply shows
// "[NO ANSWER]" instead, as no status is known for it. A page the device
// did not confirm is red whole and says so at its end, so that no status
// text of it ("BTLD OK") reads as a success.
void LogPage(const WorkflowContext& ctx, int number, const device::DeviceLink::PageStatus& page,
             bool confirmed) {
  const std::string head = ">Program page.[" + std::to_string(number) + "] ";
  const std::uint8_t codes[2] = {static_cast<std::uint8_t>(page.status >> 8),
                                 static_cast<std::uint8_t>(page.status & 0xFF)};
  if (confirmed) {
    LogStep(ctx, head + std::string(BootloaderStatusText(codes[0])) + " " +
                     std::string(BootloaderStatusText(codes[1])) + "\r\n");
    return;
  }
  std::string line = head;
  for (int half = 0; half < 2; ++half) {
    if (half == 1) line += " ";
    line += page.halfAnswered[half] ? std::string(BootloaderStatusText(codes[half])) : kNoAnswer;
  }
  ctx.console.Append(line + ": not confirmed\r\n", console::kRed, false, console::kNormalHeight);
}

// What the device said of a page it did not confirm: "no answer" when a
// half got no reply, else the texts of its status bytes (once when both
// say the same; the code in hex when it has no text).
std::string PageFailure(int number, const device::DeviceLink::PageStatus& page) {
  std::string why;
  if (!page.halfAnswered[0] || !page.halfAnswered[1]) {
    why = "no answer";
  } else {
    std::string texts[2];
    for (int half = 0; half < 2; ++half) {
      const auto code = static_cast<std::uint8_t>(half == 0 ? page.status >> 8 : page.status & 0xFF);
      texts[half] = std::string(BootloaderStatusText(code));
      if (texts[half].empty()) texts[half] = "status " + base::HexBytes(std::span(&code, 1));
    }
    why = "the device answered " + texts[0] + (texts[0] == texts[1] ? "" : " and " + texts[1]);
  }
  return "page " + std::to_string(number) + " was not confirmed: " + why;
}

// Folds one command's answer into a flag that holds only while every command
// of its kind was acknowledged.
void NoteAcknowledge(bool& flag, int& sent, bool acknowledged) {
  flag = (sent == 0 || flag) && acknowledged;
  ++sent;
}

// Keeps the first failure of the pass: what the link says about the step
// that just failed, or `otherwise` when its transfers all went through.
void NoteFailure(const WorkflowContext& ctx, ProgrammingOutcome& outcome, std::string otherwise) {
  if (outcome.failure.failed()) return;
  outcome.failure = ctx.link.LastError();
  if (!outcome.failure.failed()) outcome.failure = {base::Error::Kind::kBadReply, std::move(otherwise)};
}

}  // namespace

ProgrammingOutcome ProgramFirmware(const WorkflowContext& ctx, const FirmwareSource& source) {
  const auto text = source.Image();
  const auto image = text ? ReadFirmwareImage(*text) : std::nullopt;
  if (!image) {
    ctx.console.Append(kNoFirmware, console::kRed, true, console::kLargeHeight);
    return ProgrammingOutcome{};
  }
  return ProgramFirmware(ctx, *image);
}

ProgrammingOutcome ProgramFirmware(const WorkflowContext& ctx, const FirmwareImage& image) {
  ProgrammingOutcome outcome;
  outcome.imageFound = true;
  outcome.imageVersion = image.version;
  if (ctx.progress) ctx.progress(0, image.pageLines);

  int beginsSent = 0;
  int endsSent = 0;
  for (const LineBuffer& line : image.lines) {
    // A stop at once leaves the pass where it is: the device waits in its
    // boot loader, partly programmed.
    if (ctx.StoppedAtOnce()) break;
    if (line[device::kLineMarkerByte] != device::kLineMarker) continue;
    switch (line[device::kLineKindByte]) {
      case device::kKindBegin: {
        const bool acknowledged = ctx.link.SendBootloaderCommand(line);
        if (!acknowledged) NoteFailure(ctx, outcome, "the begin command was not acknowledged");
        NoteAcknowledge(outcome.beginAcknowledged, beginsSent, acknowledged);
        LogStep(ctx, kEnterProgramMode);
        break;
      }
      case device::kKindPage: {
        const int number = 255 - static_cast<int>(device::LinePage(line));
        const auto result = ctx.link.ProgramPage(line);
        ++outcome.pages;
        const bool confirmed = result.answered && PageConfirmed(result.status);
        if (confirmed) {
          ++outcome.pagesConfirmed;
        } else {
          NoteFailure(ctx, outcome, "page " + std::to_string(number) + " was not confirmed");
          if (outcome.firstPageFailure.empty()) outcome.firstPageFailure = PageFailure(number, result);
        }
        LogPage(ctx, number, result, confirmed);
        if (ctx.progress) ctx.progress(outcome.pagesConfirmed, image.pageLines);
        break;
      }
      case device::kKindEnd: {
        ctx.clock.sleepFor(kPauseBeforeEnd);
        const bool acknowledged = ctx.link.SendBootloaderCommand(line);
        if (!acknowledged) NoteFailure(ctx, outcome, "the end command was not acknowledged");
        NoteAcknowledge(outcome.endAcknowledged, endsSent, acknowledged);
        LogStep(ctx, kExitProgramMode);
        break;
      }
      default:
        break;
    }
  }
  return outcome;
}

}  // namespace vantrel::upgrade
