#include "gui/window_options.h"

#include "frontend/option_table.h"

namespace vantrel::gui {

frontend::OptionTable WindowOptionTable(WindowOptions& o) {
  frontend::OptionTable table = frontend::DeviceOptionTable(o);
  frontend::Add(table, {
      frontend::HelpOption(o.help),
      frontend::VersionOption(o.version),
      frontend::StationOption(o),
      {"--screenshot", "FILE", "", "Options", frontend::SetName(o.screenshotFile, "--screenshot")},
      {"--unattended", "", "", "Options", frontend::SetFlag(o.unattended)},
  });
  frontend::Add(table, frontend::SimulationOptionTable(o));
  return table;
}

WindowParseResult ParseWindowOptions(const std::vector<std::string>& args) {
  return frontend::ParseInto(WindowOptions{}, args, WindowOptionTable);
}

std::string WindowUsageText() {
  WindowOptions unused;
  return frontend::WindowHelpText(WindowOptionTable(unused));
}

}  // namespace vantrel::gui
