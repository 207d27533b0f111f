#include "gui/window_options.h"

#include "frontend/option_reader.h"

namespace vantrel::gui {

namespace {

WindowParseResult Error(std::string text) { return WindowParseResult{std::nullopt, std::move(text)}; }

}  // namespace

WindowParseResult ParseWindowOptions(const std::vector<std::string>& args) {
  WindowOptions options;
  frontend::OptionReader reader(args);
  std::string error;
  while (reader.Next()) {
    if (!reader.IsOption()) return Error("unexpected argument '" + reader.Word() + "'");
    const std::string& name = reader.Name();
    bool WindowOptions::*flag = nullptr;
    if (name == "--help")
      flag = &WindowOptions::help;
    else if (name == "--unattended")
      flag = &WindowOptions::unattended;
    else
      flag = frontend::LaunchFlag(name);
    if (flag != nullptr) {
      if (!reader.NoValue(error)) return Error(error);
      options.*flag = true;
      continue;
    }
    const std::optional<std::string> value = reader.Value(error);
    if (!value) return Error(error);
    if (name == "--screenshot") {
      if (value->empty()) return Error("--screenshot needs a file name");
      options.screenshotFile = *value;
    } else if (frontend::ParseLaunchOption(name, *value, options, error)) {
      if (!error.empty()) return Error(error);
    } else {
      return Error("unknown option '" + name + "'");
    }
  }
  return WindowParseResult{options, {}};
}

std::string WindowUsageText() {
  return "Usage: vantrel [options]\n"
         "\n"
         "The Vantrel window: upgrade the firmware of a Pelion device, read its\n"
         "version, and follow its connection.\n"
         "\n"
         "Options:\n" +
         frontend::DeviceOptionsUsage() +
         "  --help                       show this text\n"
         "\n" +
         frontend::SimulationUsage() +
         "\n"
         "Exit status: 0 when the window was closed, 1 when another copy runs or\n"
         "the program could not start, 2 for a usage error.\n";
}

}  // namespace vantrel::gui
