#include "win32/window_options.h"

#include <charconv>

#include "frontend/option_reader.h"

namespace vantrel::win32 {

namespace {

WindowParseResult Error(std::string text) { return WindowParseResult{std::nullopt, std::move(text)}; }

bool WindowOptions::*WindowFlag(const std::string& name) {
  if (name == "--help") return &WindowOptions::help;
  if (name == "--unattended") return &WindowOptions::unattended;
  if (name == "--close-when-done") return &WindowOptions::closeWhenDone;
  return frontend::LaunchFlag(name);
}

// The hidden options that take a value; false when `name` is none of them.
bool ParseWindowValue(const std::string& name, const std::string& value, WindowOptions& options,
                      std::string& error) {
  if (name == "--press") {
    int id = 0;
    const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (problem != std::errc() || end != value.data() + value.size() || id <= 0)
      error = "--press needs a control id, not '" + value + "'";
    else
      options.press.push_back(id);
    return true;
  }
  if (name == "--transcript") {
    if (value.empty()) error = "--transcript needs a file name";
    options.transcriptFile = value;
    return true;
  }
  return frontend::ParseLaunchOption(name, value, options, error);
}

}  // namespace

WindowParseResult ParseWindowOptions(const std::vector<std::string>& args) {
  WindowOptions options;
  frontend::OptionReader reader(args);
  std::string error;
  while (reader.Next()) {
    if (!reader.IsOption()) return Error("unexpected argument '" + reader.Word() + "'");
    const std::string& name = reader.Name();
    if (bool WindowOptions::*flag = WindowFlag(name)) {
      if (!reader.NoValue(error)) return Error(error);
      options.*flag = true;
      continue;
    }
    const std::optional<std::string> value = reader.Value(error);
    if (!value) return Error(error);
    if (!ParseWindowValue(name, *value, options, error)) return Error("unknown option '" + name + "'");
    if (!error.empty()) return Error(error);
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

}  // namespace vantrel::win32
