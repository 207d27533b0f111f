/*
 * Parses command lines and writes help from one table of options. ParseCommandLine gives each
 * argument that starts with "--" to TakeOption, which finds the entry, settles its value and runs
 * its handler; other arguments go to the word callback. The first error text ends the walk, but
 * handlers that ran before it have already changed their targets. The setters at the end build
 * handlers that write through references they keep.
 */
#include "frontend/option_table.h"

#include <algorithm>

namespace vantrel::frontend {

namespace {

// The column where the help text of each option starts.
constexpr std::size_t kHelpColumn = 31;

const OptionEntry* Find(const OptionTable& table, const std::string& name) {
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const OptionEntry& o) { return o.name == name; });
  return found == table.end() ? nullptr : &*found;
}

// Takes the option at args[index] (moving `index` past a value given as the
// next argument); returns the error, or an empty text.
std::string TakeOption(const std::vector<std::string>& args, std::size_t& index,
                       const OptionTable& table) {
  const std::string& arg = args[index];
  // Without '=' this is npos, and substr(0, npos) then gives the whole argument as the name.
  const auto eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  const OptionEntry* entry = Find(table, name);
  if (entry == nullptr) return "unknown option '" + name + "'";
  std::string value;
  if (!entry->TakesValue()) {
    if (eq != std::string::npos) return name + " takes no value";
  } else if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
  } else if (index + 1 < args.size()) {
    // The next argument is taken as it stands, even if it starts with "--": "--name --other" gives
    // --name the value "--other". Moving index keeps the caller's loop from reading it again.
    value = args[++index];
  } else {
    return name + " needs a value";
  }
  return entry->take(value);
}

// "--backup-dir" with "DIR" makes 18 characters, so 13 spaces follow. At 29 characters two spaces
// are left; from 30 on the help starts on the next line.
std::string HelpLines(const OptionEntry& entry) {
  std::string lines = "  " + entry.name + (entry.TakesValue() ? " " + entry.valueName : "");
  // A name too long to leave two spaces before the help column puts its
  // help on the next line, so that the two never read as one.
  if (lines.size() + 2 > kHelpColumn)
    lines += "\n" + std::string(kHelpColumn, ' ');
  else
    lines += std::string(kHelpColumn - lines.size(), ' ');
  for (const char c : entry.help) {
    lines += c;
    if (c == '\n') lines += std::string(kHelpColumn, ' ');
  }
  return lines + "\n";
}

// `Target` is a std::string or a std::optional<std::string>.
template <typename Target>
OptionHandler NameSetter(Target& target, const std::string& option, const char* kind) {
  // The option's name is copied, but kind stays a bare pointer, so its text must live as long as
  // the handler, as a string literal does.
  return [&target, option, kind](const std::string& value) {
    if (value.empty()) return option + " needs a " + kind + " name";
    target = value;
    return std::string();
  };
}

}  // namespace

void Add(OptionTable& table, const OptionTable& more) {
  table.insert(table.end(), more.begin(), more.end());
}

std::string ParseCommandLine(const std::vector<std::string>& args, const OptionTable& table,
                             const std::function<std::string(const std::string& word)>& word) {
  for (std::size_t index = 0; index < args.size(); ++index) {
    std::string error;
    if (args[index].starts_with("--"))
      error = TakeOption(args, index, table);
    else if (word)
      error = word(args[index]);
    else
      error = "unexpected argument '" + args[index] + "'";
    if (!error.empty()) return error;
  }
  return {};
}

std::string OptionsHelp(const OptionTable& table) {
  // Hidden entries add no section, so a section that holds nothing else gets no heading.
  std::vector<std::string> sections;
  for (const OptionEntry& entry : table)
    if (!entry.help.empty() &&
        std::find(sections.begin(), sections.end(), entry.section) == sections.end())
      sections.push_back(entry.section);
  std::string text;
  for (const std::string& section : sections) {
    if (!text.empty()) text += "\n";
    text += section + ":\n";
    for (const OptionEntry& entry : table)
      if (!entry.help.empty() && entry.section == section) text += HelpLines(entry);
  }
  return text;
}

OptionEntry HelpOption(bool& help) {
  return {"--help", "", "show this text", "Options", SetFlag(help)};
}

OptionEntry VersionOption(bool& version) {
  return {"--version", "", "show the program's name and version", "Options", SetFlag(version)};
}

OptionHandler SetFlag(bool& target) {
  return [&target](const std::string&) {
    target = true;
    return std::string();
  };
}

OptionHandler SetName(std::string& target, const std::string& option, const char* kind) {
  return NameSetter(target, option, kind);
}

OptionHandler SetName(std::optional<std::string>& target, const std::string& option,
                      const char* kind) {
  return NameSetter(target, option, kind);
}

}  // namespace vantrel::frontend
