#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/launch_options.h"

namespace vantrel::win32 {

// The command line of the Windows window: the device and emulated-device
// options of every front-end, and hidden ones for tests and demonstrations.
// --press enter: the Enter key rather than a control.
inline constexpr int kPressEnter = 0;

struct WindowOptions : frontend::WindowLaunchOptions {
  // Controls to press, in this order, once the start-up detection is done
  // (as a click would: a WM_COMMAND posted to the dialog), each once the
  // jobs of the press before it have ended; kPressEnter is the Enter key,
  // given to the control with the focus.
  std::vector<int> press;
  // Closes the window once the jobs started by `press` have ended.
  bool closeWhenDone = false;
  // Writes every run the console was given, clears ignored, one piece per
  // line with its format (console::Transcript), to this file when the window
  // has closed.
  std::string transcriptFile;
};

using WindowParseResult = frontend::ParsedOptions<WindowOptions>;

// Parses the arguments after the program name. Options take their value as
// "--name VALUE" or "--name=VALUE".
WindowParseResult ParseWindowOptions(const std::vector<std::string>& args);

// The text of --help.
std::string WindowUsageText();

}  // namespace vantrel::win32
