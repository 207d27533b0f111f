#include "win32/window_options.h"

#include <charconv>

#include "frontend/option_table.h"

namespace vantrel::win32 {

namespace {

// --press ID: a control id, a positive number, or "enter", the Enter key.
frontend::OptionHandler AddPress(std::vector<int>& press) {
  return [&press](const std::string& value) -> std::string {
    if (value == "enter") {
      press.push_back(kPressEnter);
      return {};
    }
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
      frontend::VersionOption(o.version),
      frontend::StationOption(o),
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
  return frontend::ParseInto(WindowOptions{}, args, WindowOptionTable);
}

std::string WindowUsageText() {
  WindowOptions unused;
  return frontend::WindowHelpText(WindowOptionTable(unused));
}

}  // namespace vantrel::win32
