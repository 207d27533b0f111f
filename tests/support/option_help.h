#pragma once

#include <set>
#include <sstream>
#include <string>

#include "frontend/option_table.h"

namespace vantrel::testing {

// The options a --help text lists: the first word of each line that starts
// with two spaces and "--".
inline std::set<std::string> ListedOptions(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  --")) names.insert(line.substr(2, line.find(' ', 2) - 2));
  return names;
}

// The options of `table`: those --help shows, and the hidden ones.
struct TableOptions {
  std::set<std::string> shown;
  std::set<std::string> hidden;
};
inline TableOptions OptionsOf(const frontend::OptionTable& table) {
  TableOptions options;
  for (const frontend::OptionEntry& entry : table)
    (entry.help.empty() ? options.hidden : options.shown).insert(entry.name);
  return options;
}

}  // namespace vantrel::testing
