#include "win32/window_options.h"

#include <charconv>

#include "frontend/option_table.h"

namespace vantrel::win32 {

namespace {

// --press ID: a control id, a positive number, or "enter", the Enter key.
frontend::OptionHandler AddPress(std::vector<int>& press) {
  // Keeps a reference, so the list must outlive the handler; each call appends, and returns the
  // error text, empty on success.
  return [&press](const std::string& value) -> std::string {
    if (value == "enter") {
      press.push_back(kPressEnter);
      return {};
    }
    int id = 0;
    const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), id);
    // The whole value must be a number that fits an int: "12x" stops at the x. 0 is refused, as it
    // would mean kPressEnter.
    if (problem != std::errc() || end != value.data() + value.size() || id <= 0)
      return "--press needs a control id, not '" + value + "'";
    press.push_back(id);
    return {};
  };
}

frontend::OptionTable WindowOptionTable(WindowOptions& o) {
  return frontend::WindowOptionTable(
      o, {
             {"--press", "ID", "", "Options", AddPress(o.press)},
             {"--close-when-done", "", "", "Options", frontend::SetFlag(o.closeWhenDone)},
             {"--transcript", "FILE", "", "Options",
              frontend::SetName(o.transcriptFile, "--transcript")},
         });
}

}  // namespace

WindowParseResult ParseWindowOptions(const std::vector<std::string>& args) {
  return frontend::ParseInto(WindowOptions{}, args, WindowOptionTable);
}

std::string WindowUsageText() { return frontend::WindowHelpText<WindowOptions>(WindowOptionTable); }

}  // namespace vantrel::win32
