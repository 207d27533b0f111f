#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/console_log.h"
#include "platform/platform.h"

namespace vantrel::cli {

// Writes the console's lines to a terminal or a pipe as they are appended:
// "\r\n" as a newline, colours when the output is a terminal (or console)
// and they are not turned off.
//
// Status lines (the stage of each job and its programming progress) are
// drawn below the log, each on a row of its own and never wider than the
// terminal, so that they can be erased and drawn again: on the log's own
// terminal, or, when the log goes to a pipe or a file, on `statusOut`'s.
// Log text always goes above them: when a job's status changes while a log
// line is still unfinished (a label waiting for its value), the status
// lines go on the rows under that line, and as the log goes on they are
// erased and the unfinished line is drawn again where it stood, so that no
// line of the log is ever erased or split.
//
// Jobs that run side by side, one per device, each pass their port: their
// lines are then written whole, each prefixed with "[PORT] ", so that the
// lines of two devices never mix, and each has a status line of its own,
// one under the other. Without a port, runs are written as they come and
// there is one status line.
class TerminalOutput {
 public:
  // Colours unless `noColour` or NO_COLOR is set.
  TerminalOutput(std::FILE* out, std::FILE* statusOut, bool noColour);
  // Log and status lines both on `terminal`.
  TerminalOutput(std::unique_ptr<platform::Terminal> terminal, bool colour);
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  void Write(const console::TextRun& run, const std::string& port = {});
  // The stage of the job and the programming progress, on the job's status
  // line; drawn only when there is a terminal for it.
  void Phase(const std::string& name, const std::string& port = {});
  void Progress(int done, int total, const std::string& port = {});
  // The job's time ("0:42 elapsed, about 1:10 left"), after its stage or
  // its count on its status line.
  void Time(const std::string& text, const std::string& port = {});
  // Ends the job's progress bar.
  void EndProgress(const std::string& port = {});
  // Ends every progress bar.
  void EndAllProgress();

 private:
  struct Segment {
    std::string text;  // "\n" alone: a line end
    std::uint32_t colour = 0;
    bool bold = false;
    bool coloured = false;
  };
  static Segment Plain(std::string text) {
    Segment segment;
    segment.text = std::move(text);
    return segment;
  }
  struct Bar {
    std::string port;
    std::string phase;
    bool shown = false;
    int done = 0;
    int total = 0;  // 0: the stage alone, no progress yet
    std::string time;  // empty: none to show
  };

  Bar& BarOf(const std::string& port);
  // With mutex_ held.
  void Put(const Segment& segment);
  void Emit(const std::vector<Segment>& segments);
  void ClearStatus();
  void DrawStatus();
  void FlushLog();

  std::mutex mutex_;
  std::FILE* const out_;
  std::unique_ptr<platform::Terminal> outTerminal_;  // null: out_ is no terminal
  std::unique_ptr<platform::Terminal> statusTerminal_;  // when it is not outTerminal_
  platform::Terminal* status_ = nullptr;  // where status lines go; null: nowhere
  bool colour_ = false;
  std::vector<Bar> bars_;  // in the order the jobs first showed one
  int drawnRows_ = 0;      // status rows on the screen now
  // The log's unfinished last line, when the status lines share its
  // terminal: what to draw again after them.
  std::vector<Segment> partial_;
  int partialWidth_ = 0;
  std::map<std::string, std::vector<Segment>> partialLines_;  // by port
};

}  // namespace vantrel::cli
