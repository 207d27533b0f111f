#include "gui/window_options.h"

namespace vantrel::gui {

namespace {

WindowParseResult Error(std::string text) { return WindowParseResult{std::nullopt, std::move(text)}; }

}  // namespace

WindowParseResult ParseWindowOptions(const std::vector<std::string>& args) {
  WindowOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) return Error("unexpected argument '" + arg + "'");
    std::string name = arg;
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    bool WindowOptions::*flag = nullptr;
    if (name == "--help")
      flag = &WindowOptions::help;
    else if (name == "--unattended")
      flag = &WindowOptions::unattended;
    else
      flag = frontend::LaunchFlag(name);
    if (flag != nullptr) {
      if (value) return Error(name + " takes no value");
      options.*flag = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Error(name + " needs a value");
      value = args[++i];
    }
    std::string error;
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
