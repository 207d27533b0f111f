// The log and the status lines of vantrel-cli on a terminal's screen: what
// stays on it after the writes, erasures and redraws, for both ways a
// terminal treats a full row.

#include "cli/terminal_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/palette.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kPlain = 0xFF000000;  // no colour of the palette

// A screen of `columns` that grows downwards (it never scrolls, so every row
// written stays to be read), with the colour of each character. A full row
// keeps the cursor at its end until the next character, as xterm does, or,
// with `consoleWrap`, moves it on to the next row at once, as the Windows
// console does without escape sequences.
class ScreenTerminal final : public platform::Terminal {
 public:
  ScreenTerminal(int columns, bool consoleWrap) : columns_(columns), consoleWrap_(consoleWrap) {}

  void Write(std::string_view text) override {
    for (const char c : text) Put(c);
  }
  void WriteColoured(std::string_view text, std::uint32_t colour, bool) override {
    colour_ = colour;
    Write(text);
    colour_ = kPlain;
  }
  void EraseBelow(int rowsUp) override {
    row_ = std::max(0, row_ - rowsUp);
    column_ = 0;
    pendingWrap_ = false;
    cells_.resize(row_);
  }
  int Columns() override { return columns_; }
  int Rows() override { return 24; }
  int LineRows(int width) override {
    return consoleWrap_ ? width / columns_ + 1 : std::max(1, (width + columns_ - 1) / columns_);
  }
  void Flush() override {}

  // The rows, without trailing blanks.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& row : cells_) {
      std::string line;
      for (const Cell& cell : row) line += cell.c;
      lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  std::uint32_t ColourAt(std::size_t row, std::size_t column) const {
    return cells_.at(row).at(column).colour;
  }

 private:
  struct Cell {
    char c = ' ';
    std::uint32_t colour = kPlain;
  };

  void Put(char c) {
    if (c == '\n') {
      ++row_;
      column_ = 0;
      pendingWrap_ = false;
      return;
    }
    if (pendingWrap_) {
      ++row_;
      column_ = 0;
      pendingWrap_ = false;
    }
    if (static_cast<int>(cells_.size()) <= row_) cells_.resize(row_ + 1);
    auto& row = cells_[row_];
    if (static_cast<int>(row.size()) <= column_) row.resize(column_ + 1);
    row[column_] = {c, colour_};
    if (++column_ < columns_) return;
    if (consoleWrap_) {
      ++row_;
      column_ = 0;
    } else {
      column_ = columns_ - 1;
      pendingWrap_ = true;
    }
  }

  const int columns_;
  const bool consoleWrap_;
  std::vector<std::vector<Cell>> cells_;
  int row_ = 0;
  int column_ = 0;
  bool pendingWrap_ = false;
  std::uint32_t colour_ = kPlain;
};

console::TextRun LogRun(const std::string& text, std::uint32_t colour = console::kGreen) {
  console::TextRun run;
  run.text = text;
  run.format.colour = colour;
  return run;
}

struct Screen {
  Screen(int columns, bool consoleWrap, bool colour = true) {
    auto owned = std::make_unique<ScreenTerminal>(columns, consoleWrap);
    terminal = owned.get();
    output = std::make_unique<cli::TerminalOutput>(std::move(owned), colour);
  }
  ScreenTerminal* terminal;
  std::unique_ptr<cli::TerminalOutput> output;
};

class TerminalOutputTest : public ::testing::TestWithParam<bool> {};

// A label waits for its value while the job's stage changes: the status
// line goes under the label, and the label is drawn again, in its colour,
// before its value, so the line is whole.
TEST_P(TerminalOutputTest, AnUnfinishedLineIsNeverErasedByTheStatusLine) {
  Screen screen(80, GetParam());
  cli::TerminalOutput& out = *screen.output;
  out.Phase("Application mode");
  out.Write(LogRun(">Enter application mode device.\r\n"));
  out.Write(LogRun("Your device firmware version is "));
  out.Phase("Backup");
  out.Write(LogRun("0.0.1.5\r\n", console::kCyan));
  EXPECT_EQ(screen.terminal->Lines(),
            (std::vector<std::string>{">Enter application mode device.",
                                      "Your device firmware version is 0.0.1.5", "Backup..."}));
  EXPECT_EQ(screen.terminal->ColourAt(1, 0), console::kGreen);
  EXPECT_EQ(screen.terminal->ColourAt(1, 31), console::kGreen);
  EXPECT_EQ(screen.terminal->ColourAt(1, 32), console::kCyan);
  out.EndAllProgress();
  EXPECT_EQ(screen.terminal->Lines().back(), "Your device firmware version is 0.0.1.5");
}

// An unfinished line that fills its rows exactly: the one case where the
// two ways of wrapping put the status line on different rows.
TEST_P(TerminalOutputTest, AnUnfinishedLineAsWideAsTheScreenIsDrawnAgainWhole) {
  Screen screen(40, GetParam());
  cli::TerminalOutput& out = *screen.output;
  const std::string full(80, 'x');
  out.Write(LogRun(full));
  out.Phase("Programming");
  out.Progress(3, 161);
  out.Write(LogRun("yz\r\n"));
  out.EndProgress();
  EXPECT_EQ(screen.terminal->Lines(),
            (std::vector<std::string>{std::string(40, 'x'), std::string(40, 'x'), "yz"}));
}

// Several jobs: every log line whole with its port, one status line per
// job under them, each narrower than the screen whatever its port and
// count.
TEST_P(TerminalOutputTest, SeveralJobsKeepTheirLinesWholeAndTheirStatusLinesApart) {
  for (const int columns : {40, 60, 80}) {
    SCOPED_TRACE(columns);
    Screen screen(columns, GetParam(), false);
    cli::TerminalOutput& out = *screen.output;
    const std::vector<std::string> ports = {"1-1.4.2.1", "sim-2", "sim-10"};
    for (const std::string& port : ports) out.Phase("Boot loader mode", port);
    out.Write(LogRun("Your device type is "), "sim-2");
    out.Progress(161, 161, "1-1.4.2.1");
    out.Write(LogRun(">Program page.[171] "), "sim-10");
    out.Write(LogRun("PV4-LCD\r\n"), "sim-2");
    out.Progress(37, 161, "sim-10");
    out.Write(LogRun("OK OK\r\n"), "sim-10");
    const std::vector<std::string> lines = screen.terminal->Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[sim-2] Your device type is PV4-LCD");
    EXPECT_EQ(lines[1], "[sim-10] >Program page.[171] OK OK");
    EXPECT_EQ(lines[2].rfind("[1-1.4.2.1] Boot loader mode [#", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "[sim-2] Boot loader mode...");
    EXPECT_EQ(lines[4].rfind("[sim-10] Boot loader mode [", 0), 0u) << lines[4];
    for (std::size_t i = 2; i < lines.size(); ++i)
      EXPECT_LT(lines[i].size(), static_cast<std::size_t>(columns)) << lines[i];
    if (columns >= 60) {
      EXPECT_NE(lines[4].find("] 37 of 161 confirmed"), std::string::npos) << lines[4];
    }
    EXPECT_EQ(screen.terminal->ColourAt(0, 8), kPlain);  // --no-color
    out.EndAllProgress();
    EXPECT_EQ(screen.terminal->Lines().size(), 2u);
  }
}

// The job's time follows its stage, and its count once the pass runs; on
// a narrow screen the count stays whole and the time is left out.
TEST_P(TerminalOutputTest, TheStatusLineShowsTheJobsTime) {
  for (const int columns : {60, 100}) {
    SCOPED_TRACE(columns);
    Screen screen(columns, GetParam(), false);
    cli::TerminalOutput& out = *screen.output;
    out.Time("0:00 elapsed, about 0:13 left");  // before any stage: nothing drawn yet
    EXPECT_TRUE(screen.terminal->Lines().empty());
    out.Phase("Backup");
    out.Time("0:04 elapsed, about 0:09 left");
    std::vector<std::string> lines = screen.terminal->Lines();
    ASSERT_EQ(lines.size(), 1u);
    if (columns >= 100) {
      EXPECT_EQ(lines[0], "Backup... 0:04 elapsed, about 0:09 left");
    }
    out.Phase("Programming");
    out.Progress(37, 161);
    out.Time("0:08 elapsed, about 0:06 left");
    lines = screen.terminal->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), static_cast<std::size_t>(columns)) << lines[0];
    EXPECT_NE(lines[0].find("] 37 of 161 confirmed"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("elapsed") != std::string::npos, columns >= 100) << lines[0];
    if (columns >= 100) {
      EXPECT_NE(lines[0].find("] 37 of 161 confirmed, 0:08 elapsed, about 0:06 left"),
                std::string::npos)
          << lines[0];
    }
    out.EndAllProgress();
    EXPECT_TRUE(screen.terminal->Lines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Wrap, TerminalOutputTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ConsoleWrap" : "DelayedWrap";
                         });

}  // namespace
}  // namespace vantrel
