#include "win32/window_options.h"

#include <charconv>

#include "frontend/option_table.h"

namespace vantrel::win32 {

namespace {

// --press ID: a control id, a positive number.
frontend::OptionHandler AddPress(std::vector<int>& press) {
  return [&press](const std::string& value) -> std::string {
    int id = 0;
    const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (problem != std::errc() || end != value.data() + value.size() || id <= 0)
      return "--press needs a control id, not '" + value + "'";
    press.push_back(id);
    return {};
  };
}

frontend::OptionTable WindowOptionTable(WindowOptions& o) {
  frontend::OptionTable table = frontend::DeviceOptionTable(o);
  frontend::Add(table, {
      frontend::HelpOption(o.help),
      {"--unattended", "", "", "Options", frontend::SetFlag(o.unattended)},
      {"--press", "ID", "", "Options", AddPress(o.press)},
      {"--close-when-done", "", "", "Options", frontend::SetFlag(o.closeWhenDone)},
      {"--transcript", "FILE", "", "Options", frontend::SetName(o.transcriptFile, "--transcript")},
  });
  frontend::Add(table, frontend::SimulationOptionTable(o));
  return table;
}

}  // namespace

WindowParseResult ParseWindowOptions(const std::vector<std::string>& args) {
  WindowOptions options;
  if (std::string error = frontend::ParseCommandLine(args, WindowOptionTable(options));
      !error.empty())
    return WindowParseResult{std::nullopt, std::move(error)};
  return WindowParseResult{options, {}};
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

}  // namespace vantrel::win32
