/*
 * Turns one link event into a line of text: its kind picks the prefix, and each kind but a failure
 * is followed by its report bytes from ReportBytes.
 */
#include "device/link_trace.h"

#include "base/text.h"

namespace vantrel::device {

namespace {

std::string ReportBytes(const TraceEvent& event) {
  std::string line;
  for (std::size_t i = 0; i < event.report.size(); ++i) {
    if (i != 0) line += ' ';
    // The masked range is half-open: maskedFrom 10 with maskedCount 2 stars bytes 10 and 11, and a
    // count of 0 stars none.
    if (i >= event.maskedFrom && i < event.maskedFrom + event.maskedCount)
      line += "**";
    else
      line += base::HexBytes(std::span(&event.report[i], 1));
  }
  return line;
}

}  // namespace

std::string FormatTraceLine(const TraceEvent& event) {
  switch (event.kind) {
    case TraceEvent::Kind::kWrite:
      return "> " + ReportBytes(event);
    case TraceEvent::Kind::kRead:
      return "< " + ReportBytes(event);
    case TraceEvent::Kind::kFailure:
      return "! " + event.failure;
    case TraceEvent::Kind::kDropped:
      return "! dropped stale reply " + ReportBytes(event);
  }
  return {};
}

}  // namespace vantrel::device
