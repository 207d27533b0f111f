#include "cli/terminal_output.h"

#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "console/palette.h"
#include "platform/platform.h"

namespace vantrel::cli {

TerminalOutput::TerminalOutput(std::FILE* out, bool colour, std::FILE* progressOut)
    : out_(out),
      colour_(colour),
      progressOut_(progressOut != nullptr && platform::PrepareTerminal(progressOut) ? progressOut
                                                                               : nullptr) {}

bool TerminalOutput::WantsColour(std::FILE* out, bool noColorOption) {
  const char* noColor = std::getenv("NO_COLOR");
  return !noColorOption && (noColor == nullptr || *noColor == '\0') &&
         platform::PrepareTerminal(out);
}

void TerminalOutput::ClearProgress() {
  if (drawnLines_ == 0) return;
  std::string clear = "\r\x1b[2K";
  for (int line = 1; line < drawnLines_; ++line) clear += "\x1b[1A\x1b[2K";
  std::fputs(clear.c_str(), progressOut_);
  std::fflush(progressOut_);
  drawnLines_ = 0;
}

void TerminalOutput::DrawProgress() {
  std::string text;
  for (const Bar& bar : bars_) {
    if (bar.text.empty()) continue;
    text += drawnLines_++ == 0 ? "\r" : "\n";
    if (!bar.port.empty()) text += "[" + base::EscapeControls(bar.port) + "] ";
    text += bar.text;
  }
  if (text.empty()) return;
  std::fputs(text.c_str(), progressOut_);
  std::fflush(progressOut_);
}

std::string TerminalOutput::Coloured(const console::TextRun& run) const {
  std::string text;
  text.reserve(run.text.size() + 32);
  std::string start;
  if (colour_) {
    const auto c = run.format.colour;
    start = "\x1b[";
    if (run.format.bold) start += "1;";
    start += "38;2;" + std::to_string(console::RedOf(c)) + ";" +
             std::to_string(console::GreenOf(c)) + ";" + std::to_string(console::BlueOf(c)) + "m";
  }
  // Colour each stretch between line ends, so that a newline never carries
  // a colour into the next line of the terminal.
  bool open = false;
  for (std::size_t i = 0; i < run.text.size(); ++i) {
    const char c = run.text[i];
    if (c == '\r' || c == '\n') {
      if (open && colour_) text += "\x1b[0m";
      open = false;
      if (c == '\n' || i + 1 >= run.text.size() || run.text[i + 1] != '\n') text += '\n';
      continue;
    }
    if (!open && colour_) text += start;
    open = true;
    text += c;
  }
  if (open && colour_) text += "\x1b[0m";
  return text;
}

void TerminalOutput::Emit(const std::string& text) {
  ClearProgress();
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  if (progressOut_ != nullptr) DrawProgress();
}

void TerminalOutput::Write(const console::TextRun& run, const std::string& port) {
  const std::string text = Coloured(run);
  std::lock_guard lock(mutex_);
  if (port.empty()) return Emit(text);
  // Whole lines only, each with its port in front; the port is the
  // operator's text, shown and not acted on.
  std::string& partial = partialLines_[port];
  partial += text;
  const std::string prefix = "[" + base::EscapeControls(port) + "] ";
  std::string lines;
  for (std::size_t end; (end = partial.find('\n')) != std::string::npos;
       partial.erase(0, end + 1))
    lines += prefix + partial.substr(0, end + 1);
  if (!lines.empty()) Emit(lines);
}

TerminalOutput::Bar& TerminalOutput::BarOf(const std::string& port) {
  const auto it =
      std::find_if(bars_.begin(), bars_.end(), [&](const Bar& bar) { return bar.port == port; });
  if (it != bars_.end()) return *it;
  bars_.push_back({port, {}, {}});
  return bars_.back();
}

void TerminalOutput::Phase(const std::string& name, const std::string& port) {
  if (progressOut_ == nullptr) return;
  std::lock_guard lock(mutex_);
  ClearProgress();
  Bar& bar = BarOf(port);
  bar.phase = name;
  bar.text = name + "...";
  DrawProgress();
}

void TerminalOutput::Progress(int done, int total, const std::string& port) {
  if (progressOut_ == nullptr || total <= 0) return;
  constexpr int kWidth = 40;
  const int filled = done * kWidth / total;
  std::lock_guard lock(mutex_);
  ClearProgress();
  Bar& bar = BarOf(port);
  bar.text = (bar.phase.empty() ? std::string("Programming") : bar.phase) + " [" +
             std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
             std::to_string(done) + " of " + std::to_string(total) + " pages";
  DrawProgress();
}

void TerminalOutput::EndProgress(const std::string& port) {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(bars_.begin(), bars_.end(), [&](const Bar& bar) { return bar.port == port; });
  if (it == bars_.end() || it->text.empty()) return;
  ClearProgress();
  it->text.clear();  // the stage stays for the next bar
  DrawProgress();
}

void TerminalOutput::EndAllProgress() {
  std::lock_guard lock(mutex_);
  ClearProgress();
  for (Bar& bar : bars_) bar.text.clear();
}

}  // namespace vantrel::cli
