#include "gui/window_options.h"

#include "frontend/option_table.h"

namespace vantrel::gui {

frontend::OptionTable WindowOptionTable(WindowOptions& o) {
  frontend::OptionTable table = frontend::DeviceOptionTable(o);
  frontend::Add(table, {
      frontend::HelpOption(o.help),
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
  return "Usage: vantrel [options]\n"
         "\n"
         "The Vantrel window: upgrade the firmware of a Pelion device, read its\n"
         "version, and follow its connection.\n"
         "\n" +
         frontend::OptionsHelp(WindowOptionTable(unused)) +
         "\n"
         "Exit status: 0 when the window was closed, 1 when another copy runs or\n"
         "the program could not start, 2 for a usage error.\n";
}

}  // namespace vantrel::gui
