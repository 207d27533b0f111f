#include "upgrade/program_firmware.h"

#include <chrono>
#include <string>

#include "console/palette.h"
#include "upgrade/bootloader_status.h"
#include "upgrade/device_reports.h"
#include "upgrade/firmware_image.h"

namespace vantrel::upgrade {

namespace {

using namespace std::chrono_literals;

constexpr char kNoFirmware[] = "Error,Can not find firmware.\r\n";
constexpr char kEnterProgramMode[] = ">Enter boot loader program mode.\r\n";
constexpr char kExitProgramMode[] = ">Exit boot loader program mode.\r\n";
// Gives the boot loader time to finish writing the last page before the end
// command makes it check the whole image.
constexpr auto kPauseBeforeEnd = 100ms;

void LogStep(const WorkflowContext& ctx, std::string_view text) {
  ctx.console.Append(text, console::kYellow, false, console::kNormalHeight);
}

// ">Program page.[%d] %s %s\r\n": the page counted down from 255, then the
// texts of the two status bytes; a half that got no reply shows
// "[NO ANSWER]" in red instead, as no status is known for it.
void LogPage(const WorkflowContext& ctx, int number, const device::CUSBHardWare::PageStatus& page) {
  const std::string head = ">Program page.[" + std::to_string(number) + "] ";
  const std::uint8_t codes[2] = {static_cast<std::uint8_t>(page.status >> 8),
                                 static_cast<std::uint8_t>(page.status & 0xFF)};
  if (page.halfAnswered[0] && page.halfAnswered[1]) {
    LogStep(ctx, head + std::string(BootloaderStatusText(codes[0])) + " " +
                     std::string(BootloaderStatusText(codes[1])) + "\r\n");
    return;
  }
  const auto line = ctx.console.HoldLine();
  LogStep(ctx, head);
  for (int half = 0; half < 2; ++half) {
    if (half == 1) LogStep(ctx, " ");
    if (page.halfAnswered[half])
      LogStep(ctx, BootloaderStatusText(codes[half]));
    else
      ctx.console.Append(kNoAnswer, console::kRed, false, console::kNormalHeight);
  }
  LogStep(ctx, "\r\n");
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
        if (result.answered && PageConfirmed(result.status))
          ++outcome.pagesConfirmed;
        else
          NoteFailure(ctx, outcome, "page " + std::to_string(number) + " was not confirmed");
        LogPage(ctx, number, result);
        if (ctx.progress) ctx.progress(outcome.pages, image.pageLines);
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
