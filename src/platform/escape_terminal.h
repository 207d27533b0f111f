#pragma once

#include <cstdio>

#include "platform/platform.h"

namespace vantrel::platform {

// A terminal that takes escape sequences (ECMA-48, as xterm and the Windows
// console in virtual terminal mode do): 24-bit colours, the cursor moved up
// and the screen erased below it. A full row keeps the cursor at its end
// until the next character, so a line fills exactly the rows its text
// needs. The screen's size is the system's to tell.
class EscapeTerminal : public Terminal {
 public:
  explicit EscapeTerminal(std::FILE* file) : file_(file) {}

  void Write(std::string_view text) override;
  void WriteColoured(std::string_view text, std::uint32_t colour, bool bold) override;
  void EraseBelow(int rowsUp) override;
  int LineRows(int width) override;
  void Flush() override;

 protected:
  std::FILE* const file_;
};

}  // namespace vantrel::platform
