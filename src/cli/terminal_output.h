#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/ccx_rich_edit_ctrl.h"

namespace vantrel::cli {

// Writes the console's lines to a terminal or a pipe as they are appended:
// "\r\n" as a newline, colours and bold as terminal colours when asked for.
// Progress bars can share the terminal (on standard error): they are
// cleared before a line is written and drawn again after.
//
// Jobs that run side by side, one per device, each pass their port: their
// lines are then written whole, each prefixed with "[PORT] ", so that the
// lines of two devices never mix, and each has a bar of its own, one under
// the other. Without a port, runs are written as they come and there is
// one bar.
class TerminalOutput {
 public:
  TerminalOutput(std::FILE* out, bool colour, std::FILE* progressOut);

  void Write(const console::TextRun& run, const std::string& port = {});
  // The stage of the job and the programming progress, on the job's status
  // line; drawn only when it goes to a terminal.
  void Phase(const std::string& name, const std::string& port = {});
  void Progress(int done, int total, const std::string& port = {});
  // Ends the job's progress bar.
  void EndProgress(const std::string& port = {});
  // Ends every progress bar.
  void EndAllProgress();

  // Whether colours suit `out`: a terminal, with neither --no-color nor
  // NO_COLOR set.
  static bool WantsColour(std::FILE* out, bool noColorOption);

 private:
  struct Bar {
    std::string port;
    std::string phase;
    std::string text;  // empty: not drawn
  };

  std::string Coloured(const console::TextRun& run) const;
  Bar& BarOf(const std::string& port);
  // With mutex_ held.
  void ClearProgress();
  void DrawProgress();
  void Emit(const std::string& text);

  std::mutex mutex_;
  std::FILE* out_;
  const bool colour_;
  std::FILE* progressOut_;  // null: no bar
  std::vector<Bar> bars_;  // in the order the jobs first showed one
  int drawnLines_ = 0;
  std::map<std::string, std::string> partialLines_;  // by port
};

}  // namespace vantrel::cli
