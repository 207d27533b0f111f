// The Windows console driven through its text attributes and its cursor,
// read back from a screen buffer of its own: the colours of the text, the
// status rows erased, and where a full row leaves the cursor. The cases that
// need a console are run in a pseudo-terminal by run_wine_tests.sh.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/windows/console_terminal.h"
#include "platform/windows/handles.h"

namespace vantrel::platform::windows {
namespace {

constexpr WORD kRed = FOREGROUND_RED;
constexpr WORD kGreen = FOREGROUND_GREEN;
constexpr WORD kBlue = FOREGROUND_BLUE;
constexpr WORD kBright = FOREGROUND_INTENSITY;

// The console's palette of the log (0x00BBGGRR) and in-between colours, each
// to its nearest of the sixteen.
TEST(ConsoleTerminal, EachColourTakesTheNearestConsoleColour) {
  const struct {
    std::uint32_t colour;
    WORD attribute;
  } cases[] = {
      {0x0000FF00, kGreen | kBright},         // the log's green
      {0x000000FF, kRed | kBright},           // red
      {0x0000FFFF, kRed | kGreen | kBright},  // yellow
      {0x00FFFF00, kGreen | kBlue | kBright}, // cyan
      {0x00FFFFFF, kRed | kGreen | kBlue | kBright},
      {0x00000000, 0},
      {0x00000080, kRed},                     // dark red
      {0x00808080, kBright},                  // dark grey
      {0x00C0C0C0, kRed | kGreen | kBlue},    // light grey
      {0x0014FFC8, kRed | kGreen | kBright},  // yellow-green: yellow
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConsoleAttributeOf(c.colour), c.attribute) << std::hex << c.colour;
}

class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode))
      GTEST_SKIP() << "needs a console: run_wine_tests.sh runs it in a pseudo-terminal";
    buffer_ = UniqueHandle(::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                       CONSOLE_TEXTMODE_BUFFER, nullptr));
    ASSERT_TRUE(buffer_.Valid()) << ErrorText(::GetLastError());
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(buffer_.Get(), &info));
    plain_ = info.wAttributes;
  }

  COORD Cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(buffer_.Get(), &info);
    return info.dwCursorPosition;
  }
  std::wstring Row(SHORT row, DWORD length) {
    std::wstring text(length, L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(buffer_.Get(), text.data(), length, {0, row}, &read);
    return text.substr(0, read);
  }
  WORD AttributeAt(SHORT column, SHORT row) {
    WORD attribute = 0;
    DWORD read = 0;
    ::ReadConsoleOutputAttribute(buffer_.Get(), &attribute, 1, {column, row}, &read);
    return attribute;
  }

  UniqueHandle buffer_;
  WORD plain_ = 0;
};

TEST_F(ConsoleScreen, TextTakesItsColoursAndStatusRowsAreErased) {
  auto terminal = AttributeConsoleTerminal(buffer_.Get(), nullptr);
  terminal->WriteColoured("Your device type is ", 0x0000FF00, false);
  terminal->WriteColoured("PV4", 0x00FFFF00, true);
  terminal->Write("!\n");
  terminal->Write("Programming [##..] 1 of 2 pages\nBackup...");
  terminal->EraseBelow(1);

  EXPECT_EQ(Row(0, 24), L"Your device type is PV4!");
  EXPECT_EQ(AttributeAt(0, 0) & 0x0F, kGreen | kBright);
  EXPECT_EQ(AttributeAt(20, 0) & 0x0F, kGreen | kBlue | kBright);
  EXPECT_EQ(AttributeAt(23, 0), plain_);  // back to the console's own colours
  EXPECT_EQ(Row(1, 31), std::wstring(31, L' '));
  EXPECT_EQ(Row(2, 9), std::wstring(9, L' '));
  EXPECT_EQ(Cursor().X, 0);
  EXPECT_EQ(Cursor().Y, 1);
}

// What LineRows tells is where a line ended by '\n' leaves the cursor, a
// line that fills its rows exactly included.
TEST_F(ConsoleScreen, LineRowsIsWhereTheCursorGoes) {
  auto terminal = AttributeConsoleTerminal(buffer_.Get(), nullptr);
  const int columns = terminal->Columns();
  for (const int width : {1, columns - 1, columns, columns + 1, 2 * columns}) {
    SCOPED_TRACE(width);
    const SHORT before = Cursor().Y;
    terminal->Write(std::string(width, 'x') + "\n");
    EXPECT_EQ(Cursor().Y - before, terminal->LineRows(width));
  }
}

// Finding out whether the console takes escape sequences shows nothing: it
// is tried out of sight. Wine's console takes the mode but not the
// sequences.
TEST_F(ConsoleScreen, TheEscapeSequenceTryShowsNothing) {
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  const bool escapes = ShowsEscapeSequences(buffer_.Get());
  if (wine) {
    EXPECT_FALSE(escapes);
  }
  EXPECT_EQ(Cursor().X, 0);
  EXPECT_EQ(Cursor().Y, 0);
  EXPECT_EQ(Row(0, 8), std::wstring(8, L' '));
}

}  // namespace
}  // namespace vantrel::platform::windows
