#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/launch_options.h"

namespace vantrel::gui {

// The command line of the window: the device and emulated-device options of
// every front-end, and two hidden ones for tests and demonstrations.
struct WindowOptions : frontend::WindowLaunchOptions {
  // Saves a picture of the window to this file once it is on the screen
  // after start-up, then ends the program.
  std::string screenshotFile;
};

using WindowParseResult = frontend::ParsedOptions<WindowOptions>;

// Parses the arguments after the program name (the toolkit's own arguments
// already taken out). Options take their value as "--name VALUE" or
// "--name=VALUE".
WindowParseResult ParseWindowOptions(const std::vector<std::string>& args);

// The text of --help.
std::string WindowUsageText();

// The options of the window, in the order of its --help, filling `options`;
// --screenshot and --unattended are hidden.
frontend::OptionTable WindowOptionTable(WindowOptions& options);

}  // namespace vantrel::gui
