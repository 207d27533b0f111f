#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "device/hid_bus.h"

namespace vantrel::device {

// One event on the device link, as handed to a trace sink.
struct TraceEvent {
  enum class Kind { kWrite, kRead, kFailure, kDropped };
  Kind kind = Kind::kWrite;
  // kWrite, kRead and kDropped: the report. Bytes that carry a secret are zeroed here
  // and named by maskedFrom/maskedCount.
  Report report{};
  std::size_t maskedFrom = 0;
  std::size_t maskedCount = 0;
  // kFailure: what failed, in a few words.
  std::string failure;
};

using TraceSink = std::function<void(const TraceEvent&)>;

// One line of a trace file, without a line end:
//   "> " and the 65 bytes of a report written, in upper-case hexadecimal
//   separated by single spaces, masked bytes as "**";
//   "< " likewise for a report read;
//   "! " and the text of a failure;
//   "! dropped stale reply " and the bytes, as above, of an input report
//   that the link read off and dropped because no request of it was
//   waiting for it.
std::string FormatTraceLine(const TraceEvent& event);

}  // namespace vantrel::device
