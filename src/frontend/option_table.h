#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vantrel::frontend {

// Takes an option's value ("" for an option without one); returns what is
// wrong with it, or an empty text.
using OptionHandler = std::function<std::string(const std::string& value)>;

// One option of a program's command line. A program's parser and its --help
// text are both made from its table of these, so that --help lists exactly
// the options that are taken.
struct OptionEntry {
  std::string name;       // "--backup-dir"
  std::string valueName;  // "DIR" in --help; empty: the option takes no value
  // Its lines in --help, '\n' between them; empty: a hidden option, for
  // tests and demonstrations.
  std::string help;
  std::string section;  // the --help heading it is listed under
  OptionHandler take;

  bool TakesValue() const { return !valueName.empty(); }
};

using OptionTable = std::vector<OptionEntry>;

// Appends `more` to `table`.
void Add(OptionTable& table, const OptionTable& more);

// Takes each argument through `table`. An option is "--name", "--name=value"
// or "--name value"; any other argument goes to `word`, which returns an
// error text or an empty one (without `word`, such an argument is refused).
// Returns the first error, or an empty text.
std::string ParseCommandLine(const std::vector<std::string>& args, const OptionTable& table,
                             const std::function<std::string(const std::string& word)>& word = {});

// A program's options as its command line gave them, or why they are
// refused: kInvalidInput, the message as the detail.
template <typename Options>
using ParsedOptions = base::Result<Options>;

// The refusal of a command line that `text` explains.
inline base::Error UsageFailure(std::string text) {
  return {base::Error::Kind::kInvalidInput, std::move(text)};
}

// Parses `args` into `options` (which holds the defaults) through the table
// `makeTable(options)` makes over it.
template <typename Options, typename MakeTable>
ParsedOptions<Options> ParseInto(Options options, const std::vector<std::string>& args,
                                 MakeTable makeTable) {
  if (std::string error = ParseCommandLine(args, makeTable(options)); !error.empty())
    return UsageFailure(std::move(error));
  return options;
}

// The --help lines of the table's options that are not hidden: one block per
// section, in the order the sections first appear, each under its heading
// and after a blank line from the one before.
std::string OptionsHelp(const OptionTable& table);

// --help and --version (the program's name and version), in the section
// "Options", as every program has them.
OptionEntry HelpOption(bool& help);
OptionEntry VersionOption(bool& version);

// Handlers for the common kinds of value; `target` must outlive the table.
OptionHandler SetFlag(bool& target);
// A file or directory name (`kind` "file" or "directory"): an empty one
// would silently mean "none" or "here" and is refused.
OptionHandler SetName(std::string& target, const std::string& option, const char* kind = "file");
OptionHandler SetName(std::optional<std::string>& target, const std::string& option,
                      const char* kind = "file");

}  // namespace vantrel::frontend
