#include "platform/windows/console_terminal.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/escape_terminal.h"
#include "platform/windows/handles.h"

namespace vantrel::platform::windows {

namespace {

bool ScreenInfo(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO& info) {
  return ::GetConsoleScreenBufferInfo(handle, &info) != 0;
}

int ColumnsOf(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return ScreenInfo(handle, info) && info.dwSize.X > 0 ? info.dwSize.X : 80;
}

int RowsOf(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return ScreenInfo(handle, info) && info.srWindow.Bottom >= info.srWindow.Top
             ? info.srWindow.Bottom - info.srWindow.Top + 1
             : 25;
}

// A screen buffer of the process's console that is never shown: what the
// console makes of a sequence or of a full row is tried there, out of the
// operator's sight.
UniqueHandle ScratchBuffer(bool escapes) {
  UniqueHandle buffer(::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  CONSOLE_TEXTMODE_BUFFER, nullptr));
  DWORD mode = 0;
  if (!buffer.Valid() || !::GetConsoleMode(buffer.Get(), &mode)) return {};
  mode = escapes ? mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING
                 : mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  if (!::SetConsoleMode(buffer.Get(), mode)) return {};
  return buffer;
}

// Where the cursor is after `text` (with `fullRow`: a row of the buffer's
// width and a line end) was written to a fresh scratch buffer.
std::optional<COORD> CursorAfter(const wchar_t* text, std::size_t length, bool escapes,
                                 bool fullRow) {
  const UniqueHandle buffer = ScratchBuffer(escapes);
  if (!buffer.Valid()) return std::nullopt;
  std::wstring written(text, length);
  if (fullRow) written.assign(static_cast<std::size_t>(ColumnsOf(buffer.Get())), L'x') += L'\n';
  DWORD done = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::WriteConsoleW(buffer.Get(), written.data(), static_cast<DWORD>(written.size()), &done,
                       nullptr) ||
      !ScreenInfo(buffer.Get(), info))
    return std::nullopt;
  return info.dwCursorPosition;
}

// Whether a line that fills a row exactly takes two rows with its line end:
// the Windows console writing text moves on to the next row as soon as one
// is full, and the line end then moves on once more; a terminal, and Wine's
// console, keep the cursor at the full row's end until what comes next.
bool FullRowMovesOn(bool escapes) {
  const std::optional<COORD> cursor = CursorAfter(nullptr, 0, escapes, true);
  return cursor && cursor->Y == 2;
}

int LineRowsOn(int width, int columns, bool fullRowMovesOn) {
  columns = std::max(1, columns);
  return fullRowMovesOn ? width / columns + 1 : std::max(1, (width + columns - 1) / columns);
}

// A console in virtual terminal mode; its size is the screen buffer's.
class VtConsoleTerminal final : public EscapeTerminal {
 public:
  VtConsoleTerminal(HANDLE handle, std::FILE* file)
      : EscapeTerminal(file), handle_(handle), fullRowMovesOn_(FullRowMovesOn(true)) {}
  int Columns() override { return ColumnsOf(handle_); }
  int Rows() override { return RowsOf(handle_); }
  int LineRows(int width) override { return LineRowsOn(width, Columns(), fullRowMovesOn_); }

 private:
  const HANDLE handle_;
  const bool fullRowMovesOn_;
};

class AttributeTerminal final : public Terminal {
 public:
  AttributeTerminal(HANDLE handle, std::FILE* file)
      : handle_(handle), file_(file), fullRowMovesOn_(FullRowMovesOn(false)) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    plain_ = ScreenInfo(handle, info) ? info.wAttributes
                                      : FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  }

  void Write(std::string_view text) override {
    if (file_ != nullptr) std::fflush(file_);
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    ::WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  }

  void WriteColoured(std::string_view text, std::uint32_t colour, bool) override {
    if (file_ != nullptr) std::fflush(file_);
    // The foreground alone: the background stays the console's own.
    ::SetConsoleTextAttribute(handle_, (plain_ & 0xFFF0) | ConsoleAttributeOf(colour));
    Write(text);
    ::SetConsoleTextAttribute(handle_, plain_);
  }

  void EraseBelow(int rowsUp) override {
    if (file_ != nullptr) std::fflush(file_);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!ScreenInfo(handle_, info)) return;
    const COORD top{0, static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - rowsUp))};
    const int last = std::max<int>(info.dwCursorPosition.Y, info.srWindow.Bottom);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(last - top.Y + 1);
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(handle_, L' ', cells, top, &done);
    ::FillConsoleOutputAttribute(handle_, plain_, cells, top, &done);
    ::SetConsoleCursorPosition(handle_, top);
  }

  int Columns() override { return ColumnsOf(handle_); }
  int Rows() override { return RowsOf(handle_); }
  int LineRows(int width) override { return LineRowsOn(width, Columns(), fullRowMovesOn_); }
  void Flush() override {}

 private:
  const HANDLE handle_;
  std::FILE* const file_;
  const bool fullRowMovesOn_;
  WORD plain_;
};

}  // namespace

WORD ConsoleAttributeOf(std::uint32_t colour) {
  const int red = colour & 0xFF;
  const int green = (colour >> 8) & 0xFF;
  const int blue = (colour >> 16) & 0xFF;
  WORD best = 0;
  int bestDistance = 0;
  for (WORD attribute = 0; attribute < 16; ++attribute) {
    // The console's own palette: 128 for a dim colour, 255 for a bright
    // one; dim white is light grey (192) and bright black dark grey (128).
    const bool bright = (attribute & FOREGROUND_INTENSITY) != 0;
    const bool grey = (attribute & 7) == 7;
    const int on = bright ? 255 : grey ? 192 : 128;
    const int off = attribute == FOREGROUND_INTENSITY ? 128 : 0;
    const int r = (attribute & FOREGROUND_RED) ? on : off;
    const int g = (attribute & FOREGROUND_GREEN) ? on : off;
    const int b = (attribute & FOREGROUND_BLUE) ? on : off;
    const int distance =
        (r - red) * (r - red) + (g - green) * (g - green) + (b - blue) * (b - blue);
    if (attribute == 0 || distance < bestDistance) {
      best = attribute;
      bestDistance = distance;
    }
  }
  return best;
}

bool ShowsEscapeSequences(HANDLE handle) {
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return false;
  // "Default colours", which moves no cursor where it is understood.
  static constexpr wchar_t kProbe[] = L"\x1b[0m";
  const std::optional<COORD> cursor = CursorAfter(kProbe, 4, true, false);
  if (!cursor || cursor->X != 0 || cursor->Y != 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::unique_ptr<Terminal> AttributeConsoleTerminal(HANDLE handle, std::FILE* file) {
  return std::make_unique<AttributeTerminal>(handle, file);
}

std::unique_ptr<Terminal> OpenConsoleTerminal(HANDLE handle, std::FILE* file) {
  // The console's texts are UTF-8, as all of ours.
  ::SetConsoleOutputCP(CP_UTF8);
  if (ShowsEscapeSequences(handle)) return std::make_unique<VtConsoleTerminal>(handle, file);
  return AttributeConsoleTerminal(handle, file);
}

}  // namespace vantrel::platform::windows
