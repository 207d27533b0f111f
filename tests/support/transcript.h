#pragma once

#include <string>

#include "console/console_log.h"
#include "console/transcript.h"

namespace vantrel::testing {

// The transcript format of the golden files (console/transcript.h).
using console::ColourName;
using console::Transcript;

inline std::string Transcript(const console::ConsoleLog& console) {
  return console::Transcript(console.Snapshot());
}

}  // namespace vantrel::testing
