#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace vantrel::testing {

// What a manual page of doc/ in the source tree ($VANTREL_SOURCE_DIR)
// documents: the first word of each tagged paragraph's tag (the line after
// ".TP", its font macro and roff's "\-" read as the words it shows), by the
// section it stands in ("OPTIONS", "JOBS", ...). Empty when the page can not
// be read.
inline std::map<std::string, std::set<std::string>> ManualPageItems(const std::string& page) {
  std::map<std::string, std::set<std::string>> items;
  const char* source = std::getenv("VANTREL_SOURCE_DIR");
  if (source == nullptr) return items;
  std::ifstream in(std::string(source) + "/doc/" + page);
  std::string section;
  bool tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      if (section.size() >= 2 && section.front() == '"') section = section.substr(1, section.size() - 2);
      continue;
    }
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    if (line.rfind('.', 0) == 0) line.erase(0, line.find(' ') + 1);  // .B, .BI, .BR
    std::string word;
    for (std::size_t i = 0; i < line.size() && line[i] != ' ' && line[i] != '"'; ++i) {
      if (line.compare(i, 2, "\\-") == 0) ++i;
      word += line[i];
    }
    items[section].insert(word);
  }
  return items;
}

// The items of every section of the page whose name ends in "OPTIONS".
inline std::set<std::string> ManualPageOptions(const std::string& page) {
  std::set<std::string> options;
  for (const auto& [section, names] : ManualPageItems(page))
    if (section.size() >= 7 && section.compare(section.size() - 7, 7, "OPTIONS") == 0)
      options.insert(names.begin(), names.end());
  return options;
}

}  // namespace vantrel::testing
