#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "console/ccx_rich_edit_ctrl.h"

namespace vantrel::cli {

// Writes the console's lines to a terminal or a pipe as they are appended:
// "\r\n" as a newline, colours and bold as terminal colours when asked for.
// A one-line progress bar can share the terminal (on standard error): it is
// cleared before a line is written and drawn again after.
class TerminalOutput {
 public:
  TerminalOutput(std::FILE* out, bool colour, std::FILE* progressOut);

  void Write(const console::TextRun& run);
  // The stage of the job and the programming progress, on one status line;
  // drawn only when it goes to a terminal.
  void Phase(const std::string& name);
  void Progress(int done, int total);
  // Ends the progress bar's line.
  void EndProgress();

  // Whether colours suit `out`: a terminal, with neither --no-color nor
  // NO_COLOR set.
  static bool WantsColour(std::FILE* out, bool noColorOption);

 private:
  void ClearProgress();

  std::mutex mutex_;
  std::FILE* out_;
  const bool colour_;
  std::FILE* progressOut_;  // null: no bar
  std::string bar_;
  std::string phase_;
};

}  // namespace vantrel::cli
