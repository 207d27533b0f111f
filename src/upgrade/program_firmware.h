#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "upgrade/firmware_image.h"
#include "upgrade/firmware_source.h"
#include "upgrade/workflow_context.h"

namespace vantrel::upgrade {

// Gives the boot loader time to finish writing the last page before the end
// command makes it check the whole image.
inline constexpr std::chrono::milliseconds kPauseBeforeEnd{100};

// What a programming pass achieved, as the device acknowledged it.
struct ProgrammingOutcome {
  // False when the image could not be obtained or failed its check; nothing
  // was sent then.
  bool imageFound = false;
  // Every begin (end) command sent was answered with the acknowledge code,
  // and there was at least one.
  bool beginAcknowledged = false;
  bool endAcknowledged = false;
  // Page lines sent, and those the device answered for with status "OK"
  // (high byte "OK" or empty).
  int pages = 0;
  int pagesConfirmed = 0;
  // The first page the device did not confirm, as the verdict names it:
  // "page 155 was not confirmed: the device answered Flash Verify Error"
  // (the page numbered as its console line numbers it); empty when every
  // page was confirmed.
  std::string firstPageFailure;
  // The version the device should report after the pass: the image's
  // (FirmwareImage::version).
  std::optional<std::uint16_t> imageVersion;
  // The first thing that went wrong in the pass: the link's failure, or a
  // bad reply (a command not acknowledged, a page status that is not OK);
  // kNone when nothing did.
  base::Error failure;

  // The device acknowledged every step of the pass.
  bool Confirmed() const {
    return imageFound && beginAcknowledged && endAcknowledged && pagesConfirmed == pages;
  }
  // The pass ran: false only when the image could not be obtained.
  explicit operator bool() const { return imageFound; }
};

// Programs the image of `source` into the device whose boot loader is open on
// ctx.link: one begin command, two half-page reports per page line, the end
// command after a 100 ms pause, and one log line for each: yellow for a page
// the device confirmed, red and ending in "not confirmed" for one it did
// not. The pass always runs to the end of the image whatever the device
// answers. An image that cannot be obtained or fails its check logs
// "Error,Can not find firmware.\r\n" and sends nothing. Reports
// ctx.progress as pages confirmed of the image's page lines, so that a
// display never shows a page as done that the device did not take.
ProgrammingOutcome ProgramFirmware(const WorkflowContext& ctx, const FirmwareSource& source);

// The same pass over an image already read and checked by
// ReadFirmwareImage: what the source form does once the text is parsed.
ProgrammingOutcome ProgramFirmware(const WorkflowContext& ctx, const FirmwareImage& image);

}  // namespace vantrel::upgrade
