/*
 * Parsing and the help text both draw on one option table, the shared front-end one extended with
 * --screenshot.
 */
#include "gui/window_options.h"

#include "frontend/option_table.h"

namespace vantrel::gui {

frontend::OptionTable WindowOptionTable(WindowOptions& o) {
  return frontend::WindowOptionTable(
      o, {{"--screenshot", "FILE", "", "Options",
           frontend::SetName(o.screenshotFile, "--screenshot")}});
}

WindowParseResult ParseWindowOptions(const std::vector<std::string>& args) {
  // Hands over the function rather than a table, since a table is built for one particular
  // WindowOptions.
  return frontend::ParseInto(WindowOptions{}, args, WindowOptionTable);
}

std::string WindowUsageText() { return frontend::WindowHelpText<WindowOptions>(WindowOptionTable); }

}  // namespace vantrel::gui
