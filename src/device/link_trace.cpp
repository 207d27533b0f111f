#include "device/link_trace.h"

#include "base/text.h"

namespace vantrel::device {

std::string FormatTraceLine(const TraceEvent& event) {
  if (event.kind == TraceEvent::Kind::kFailure) return "! " + event.failure;
  std::string line = event.kind == TraceEvent::Kind::kWrite ? "> " : "< ";
  for (std::size_t i = 0; i < event.report.size(); ++i) {
    if (i != 0) line += ' ';
    if (i >= event.maskedFrom && i < event.maskedFrom + event.maskedCount)
      line += "**";
    else
      line += base::HexBytes(std::span(&event.report[i], 1));
  }
  return line;
}

}  // namespace vantrel::device
