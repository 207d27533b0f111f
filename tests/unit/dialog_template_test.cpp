#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialog_template.h"

namespace vantrel {
namespace {

// A file of the source tree ($VANTREL_SOURCE_DIR); empty when it can not be
// read.
std::string SourceFile(const std::string& path) {
  const char* source = std::getenv("VANTREL_SOURCE_DIR");
  if (source == nullptr) return {};
  std::ifstream in(std::string(source) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The ids the resource script names: the #defines of resource_ids.h, and
// the two of windows.h it uses.
std::map<std::string, int> ResourceIds() {
  std::map<std::string, int> ids = {{"IDOK", 1}, {"IDCANCEL", 2}};
  std::istringstream lines(SourceFile("src/win32/resource_ids.h"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string define, name, value;
    if (words >> define >> name >> value && define == "#define")
      ids[name] = static_cast<int>(std::stol(value, nullptr, 0));
  }
  return ids;
}

// The controls of dialog 102 as vantrel.rc places them, in its order.
struct RcDialog {
  int width = 0;
  std::vector<app::TemplateControl> controls;
  std::vector<std::string> texts;
};

RcDialog MainDialogOfTheScript() {
  const std::map<std::string, int> ids = ResourceIds();
  RcDialog dialog;
  std::istringstream lines(SourceFile("src/win32/vantrel.rc"));
  std::string line;
  while (std::getline(lines, line) && !line.starts_with("VANTREL_IDD_MAIN DIALOGEX")) {
  }
  if (!lines) return dialog;
  {
    // "VANTREL_IDD_MAIN DIALOGEX 0, 0, WIDTH, HEIGHT"
    std::string size = line.substr(line.find("DIALOGEX") + 8);
    for (int i = 0; i < 2; ++i) size = size.substr(size.find(',') + 1);
    dialog.width = std::stoi(size);
  }
  while (std::getline(lines, line) && line != "BEGIN") {
  }
  // One statement a control; lines indented further go on the one before.
  std::vector<std::string> statements;
  while (std::getline(lines, line) && line != "END") {
    if (line.starts_with("    ") && !statements.empty())
      statements.back() += " " + Trimmed(line);
    else
      statements.push_back(Trimmed(line));
  }
  for (const std::string& statement : statements) {
    const std::string keyword = statement.substr(0, statement.find(' '));
    std::vector<std::string> fields;
    std::istringstream rest(statement.substr(keyword.size()));
    for (std::string field; std::getline(rest, field, ',');) fields.push_back(Trimmed(field));
    // CONTROL "text", id, class, style, x, y, width, height
    // KIND "text", id, x, y, width, height[, style]
    const std::size_t at = keyword == "CONTROL" ? 4 : 2;
    if (fields.size() < at + 4 || !ids.contains(fields[1])) continue;
    app::TemplateControl control{ids.at(fields[1]), "", std::stoi(fields[at]),
                                 std::stoi(fields[at + 1]), std::stoi(fields[at + 2]),
                                 std::stoi(fields[at + 3]), false};
    dialog.controls.push_back(control);
    dialog.texts.push_back(fields[0].substr(1, fields[0].size() - 2));
  }
  return dialog;
}

// The Windows window's template and the Qt window's layout are one table:
// the script places each of its controls where the table does, with its
// text, in its order (the tab order).
TEST(DialogTemplate, TheResourceScriptPlacesTheControlsAsTheTable) {
  const RcDialog rc = MainDialogOfTheScript();
  ASSERT_FALSE(rc.controls.empty()) << "can not read src/win32/vantrel.rc of $VANTREL_SOURCE_DIR";
  EXPECT_EQ(rc.width, app::kTemplateWidth);
  std::vector<std::string> table;
  std::vector<std::string> script;
  const auto text = [](const app::TemplateControl& c, const std::string& label) {
    return std::to_string(c.id) + " \"" + label + "\" " + std::to_string(c.x) + "," +
           std::to_string(c.y) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
  };
  for (const app::TemplateControl& control : app::kTemplateControls)
    table.push_back(text(control, control.text));
  for (std::size_t i = 0; i < rc.controls.size(); ++i)
    for (const app::TemplateControl& control : app::kTemplateControls)
      if (control.id == rc.controls[i].id) script.push_back(text(rc.controls[i], rc.texts[i]));
  EXPECT_EQ(script, table);
}

}  // namespace
}  // namespace vantrel
