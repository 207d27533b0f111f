// Saved logs read back by a real Rich Text Format reader: unrtf, which
// prints HTML with <font color>, font sizes and <b> for what it read.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/console_log.h"
#include "console/notice.h"
#include "console/rtf_writer.h"
#include "support/temp_dir.h"

using namespace vantrel::console;
namespace fs = std::filesystem;

namespace {

using vantrel::testing::TempDir;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened reads as an empty string, since its stream ends at once.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Searches PATH entry by entry and returns the first executable match, so an earlier directory
// wins. An empty entry, like the middle one of "/usr/local/bin::/usr/bin", is skipped. An unset
// PATH or no match gives an empty path, which the caller must test for.
fs::path FindUnrtf() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "unrtf";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The HTML that unrtf prints for `document`. A missing reader is a failure:
// scripts/deps installs it.
std::string ReadBackAsHtml(const fs::path& document, const TempDir& dir) {
  const fs::path unrtf = FindUnrtf();
  if (unrtf.empty()) {
    ADD_FAILURE() << "unrtf is not installed; scripts/deps installs it";
    return {};
  }
  const fs::path errors = dir / "unrtf.err";
  // The single quotes keep paths with spaces whole in the shell. Error output goes to its own
  // file, so that the pipe carries only HTML and a failure can still quote the message.
  const std::string command =
      "'" + unrtf.string() + "' --html '" + document.string() + "' 2>'" + errors.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string html;
  char buffer[4096];
  // The buffer has no terminating zero, so exactly the n bytes read are appended.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) html.append(buffer, n);
  const int status = pclose(pipe);
  // The exit code is only meaningful once the status says that the process exited normally, hence
  // the order of the two checks.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "unrtf failed: " << ReadFile(errors);
  return html;
}

// A stretch of one line as a reader shows it.
struct Shown {
  std::string text;
  std::string colour;  // "#rrggbb"
  int points = 0;
  bool bold = false;

  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << '"' << s.text << "\" " << s.colour << ' ' << s.points << "pt"
              << (s.bold ? " bold" : "");
  }
};
using ShownLine = std::vector<Shown>;

// Adds one character in a style to a line, joining it to the last stretch
// when that has the same style. unrtf shows a run of spaces as one space, so
// the expected lines are built the same way.
void AddChar(ShownLine& line, const Shown& style, char c) {
  if (line.empty() || line.back().colour != style.colour || line.back().points != style.points ||
      line.back().bold != style.bold)
    line.push_back({"", style.colour, style.points, style.bold});
  std::string& text = line.back().text;
  // Spaces are joined only within one stretch: "a  b" becomes "a b", but a space that opens a new
  // stretch stays even if the previous stretch ended in one.
  if (c == ' ' && !text.empty() && text.back() == ' ') return;
  text += c;
}

// What the console shows: its runs cut into lines at "\r\n".
std::vector<ShownLine> ConsoleLines(const std::vector<TextRun>& runs) {
  // There is always a last line to add to, even before the first run.
  std::vector<ShownLine> lines(1);
  for (const auto& run : runs) {
    // Room for "#", six hex digits and the terminating zero.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", RedOf(run.format.colour),
                  GreenOf(run.format.colour), BlueOf(run.format.colour));
    // Run heights are twentieths of a point: 200 becomes 10.
    const Shown style{"", colour, run.format.height / 20, run.format.bold};
    for (std::size_t i = 0; i < run.text.size(); ++i) {
      // The pair must lie within one run to count as a line break. At the last character the
      // comparison sees just one character and does not match.
      if (run.text.compare(i, 2, "\r\n") == 0) {
        lines.emplace_back();
        ++i;
      } else {
        AddChar(lines.back(), style, run.text[i]);
      }
    }
  }
  // Text that ends in "\r\n" leaves an empty line open after it, which is not a shown line. Blank
  // lines further up are kept.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The lines of unrtf's HTML body, each cut at <br>, with the colour, size
// and weight of the tags around every character.
std::vector<ShownLine> ReaderLines(const std::string& html) {
  static const std::map<std::string, int> kFontSizes = {{"1", 8},  {"2", 10}, {"3", 12},
                                                        {"4", 14}, {"5", 18}, {"6", 24}};
  static const std::map<std::string, char> kEntities = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"nbsp", ' '}};
  struct Tag {
    std::string name;
    std::string attributes;
  };
  // The key includes the delimiter before the value, and the value runs to the next quote or
  // semicolon: size="3" gives "3", and font-size:18pt gives "18pt", from which stoi later takes
  // 18. An absent key gives an empty string.
  const auto attribute = [](const std::string& attributes, const std::string& key) {
    const auto at = attributes.find(key);
    if (at == std::string::npos) return std::string();
    const auto begin = at + key.size();
    return attributes.substr(begin, attributes.find_first_of("\";", begin) - begin);
  };

  const auto bodyEnd = html.find("</body>");
  if (bodyEnd == std::string::npos) {
    ADD_FAILURE() << "no body in " << html;
    return {};
  }
  // unrtf opens the body only when the first text comes.
  const auto bodyStart = html.find("<body>");
  if (bodyStart == std::string::npos) return {};
  std::vector<Tag> open;
  std::vector<ShownLine> lines(1);
  // A character beyond U+FFFF arrives as two references, such as 55357 and 56832 for U+1F600.
  // Neither half converts to UTF-8 alone, so units are collected until something else follows.
  std::u16string pendingUnits;  // numeric references, surrogate halves included
  Shown style;

  const auto addText = [&](std::string_view text) {
    for (const char c : text) AddChar(lines.back(), style, c);
  };
  const auto flushUnits = [&] {
    if (!pendingUnits.empty()) addText(vantrel::base::Utf16ToUtf8(pendingUnits));
    pendingUnits.clear();
  };
  // Rebuilds the style from nothing out of all open tags, outermost first. An inner tag therefore
  // overrides an outer one, and closing it brings the outer value back.
  const auto restyle = [&] {
    style = Shown{};
    for (const auto& tag : open) {
      if (tag.name == "b") style.bold = true;
      if (const auto colour = attribute(tag.attributes, "color=\""); !colour.empty())
        style.colour = colour;
      if (const auto size = attribute(tag.attributes, "size=\""); !size.empty()) {
        const auto known = kFontSizes.find(size);
        if (known == kFontSizes.end())
          ADD_FAILURE() << "font size " << size;
        else
          style.points = known->second;
      }
      if (const auto points = attribute(tag.attributes, "font-size:"); !points.empty())
        style.points = std::stoi(points);
    }
  };

  // Starts after the six characters of "<body>". Branches that consume a whole tag or entity set i
  // to its last character, and the loop's increment steps past it.
  for (std::size_t i = bodyStart + 6; i < bodyEnd; ++i) {
    const char c = html[i];
    if (c == '&' && html[i + 1] == '#') {
      const auto end = html.find(';', i);
      pendingUnits += static_cast<char16_t>(std::stoi(html.substr(i + 2, end - i - 2)));
      i = end;
      continue;
    }
    // Must come before the tag is handled: the collected characters belong to the style in force
    // when they were read.
    flushUnits();
    if (c == '<') {
      const auto end = html.find('>', i);
      const std::string tag = html.substr(i + 1, end - i - 1);
      i = end;
      if (tag == "br") {
        lines.emplace_back();
      } else if (tag.starts_with('/')) {
        // Closes the innermost open tag of that name and leaves the others open; a closing tag
        // without a partner changes nothing. std::next(it).base() is the forward iterator to the
        // element that the reverse iterator points at.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
          if (it->name == tag.substr(1)) {
            open.erase(std::next(it).base());
            break;
          }
        }
      } else {
        const auto space = tag.find(' ');
        open.push_back({tag.substr(0, space), space == std::string::npos ? "" : tag.substr(space)});
      }
      restyle();
    } else if (c == '&') {
      const auto end = html.find(';', i);
      const auto entity = kEntities.find(html.substr(i + 1, end - i - 1));
      if (entity == kEntities.end())
        ADD_FAILURE() << "entity " << html.substr(i, end - i + 1);
      else
        addText(std::string(1, entity->second));
      i = end;
    } else if (c != '\n') {
      addText(std::string(1, c));
    }
  }
  // References directly before </body> have nothing after them to trigger the flush.
  flushUnits();
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<ShownLine> SaveAndReadBack(const ConsoleLog& console, const TempDir& dir) {
  const fs::path path = dir / "log.rtf";
  const vantrel::base::Result<void> result = WriteRtfFile(path, console.Snapshot());
  EXPECT_TRUE(result) << result.error().detail;
  return ReaderLines(ReadBackAsHtml(path, dir));
}

}  // namespace

TEST(RtfReader, SavedLogShowsEachLineInItsColourSizeAndWeight) {
  TempDir dir;
  ConsoleLog console;
  ShowNotice(console);
  console.Append("USB Connected.\r\n", kGreen);
  console.Append("Your device firmware version is ", kGreen);
  console.Append("0006\r\n", kCyan, true);
  console.Append("Upgrade Program will not terminated.\r\n", kYellow, true, kLargeHeight);
  console.Append("Error,Can not enter application mode.\r\n", kRed, true, kLargeHeight);
  console.Append("Firmware reloaded.\r\n", kRed, true, kHugeHeight);
  console.Append("Firmware version = V0.0.6.0,Hard Version \r\n", kLightCyan);
  console.Append("Please re-plug your USB cable.\r\n", kWhite);
  // Braces and the backslash are syntax in RTF, and the angle brackets and ampersand are syntax in
  // HTML. The rest covers two Chinese characters and one that needs a surrogate pair.
  console.Append("{braces} back\\slash <tag> & \xe6\x96\x87\xe4\xbb\xb6 \xf0\x9f\x98\x80\r\n",
                 kWhite);

  const std::vector<ShownLine> expected = ConsoleLines(console.Snapshot());
  // Nine appends make eight lines, because the version number continues the line begun before it.
  ASSERT_EQ(expected.size(), 18u);  // the banner's ten and eight more
  const std::vector<ShownLine> shown = SaveAndReadBack(console, dir);
  // Stops here on a mismatch, as the loop indexes both lists by the same i.
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(shown[i], expected[i]) << "line " << i;
}

// A missing or failing reader can't pass as an empty log: output without </body> is itself
// reported as a failure.
TEST(RtfReader, EmptyConsoleReadsBackAsNoText) {
  TempDir dir;
  EXPECT_TRUE(SaveAndReadBack(ConsoleLog{}, dir).empty());
}

TEST(RtfReader, SavingOverAnExistingFileReplacesItsContent) {
  TempDir dir;
  const fs::path path = dir / "log.rtf";
  ConsoleLog console;
  ShowNotice(console);
  ASSERT_TRUE(WriteRtfFile(path, console.Snapshot()).ok());

  console.Clear();
  // Much shorter than the notice saved before, so any old content left in the file would show up
  // in the comparisons below.
  console.Append("short\r\n", kRed);
  ASSERT_TRUE(WriteRtfFile(path, console.Snapshot()).ok());
  EXPECT_EQ(ReadFile(path), WriteRtf(console.Snapshot()));
  const auto shown = ReaderLines(ReadBackAsHtml(path, dir));
  EXPECT_EQ(shown, (std::vector<ShownLine>{{Shown{"short", "#ff0000", 10, false}}}));
}

TEST(RtfReader, UnwritablePathFailsWithTheCause) {
  TempDir dir;
  // The directory "missing" is never created, so opening the file fails, and the writer is
  // expected not to create the path itself.
  const fs::path path = dir / "missing" / "log.rtf";
  const vantrel::base::Result<void> result = WriteRtfFile(path, {});
  EXPECT_EQ(result.error().kind, vantrel::base::Error::Kind::kNotFound);
  EXPECT_EQ(result.error().detail, "Can not write " + path.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(path));
}
