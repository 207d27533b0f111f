/*
 * Turns coloured text and cursor moves into escape sequences on one C stream, which may hold them
 * until Flush.
 */
#include "platform/escape_terminal.h"

#include <algorithm>
#include <string>

namespace vantrel::platform {

void EscapeTerminal::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), file_);
}

void EscapeTerminal::WriteColoured(std::string_view text, std::uint32_t colour, bool bold) {
  std::string start = "\x1b[";
  if (bold) start += "1;";
  // Red is the lowest byte: 0x0000FF gives 38;2;255;0;0.
  start += "38;2;" + std::to_string(colour & 0xFF) + ";" + std::to_string((colour >> 8) & 0xFF) +
           ";" + std::to_string((colour >> 16) & 0xFF) + "m";
  Write(start);
  Write(text);
  Write("\x1b[0m");
}

void EscapeTerminal::EraseBelow(int rowsUp) {
  std::string text = "\r";
  // Terminals take a count of 0 as 1, so none is sent.
  if (rowsUp > 0) text += "\x1b[" + std::to_string(rowsUp) + "A";
  Write(text + "\x1b[J");
}

int EscapeTerminal::LineRows(int width) {
  const int columns = std::max(1, Columns());
  // Rounds up: at 80 columns, width 81 gives 2 rows, and width 0 still 1.
  return std::max(1, (width + columns - 1) / columns);
}

void EscapeTerminal::Flush() { std::fflush(file_); }

}  // namespace vantrel::platform
