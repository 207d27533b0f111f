#include "cli/terminal_output.h"

#include <cstdlib>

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
  if (bar_.empty()) return;
  std::fputs("\r\x1b[2K", progressOut_);
  std::fflush(progressOut_);
}

void TerminalOutput::Write(const console::TextRun& run) {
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

  std::lock_guard lock(mutex_);
  ClearProgress();
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  if (!bar_.empty()) {
    std::fputs(bar_.c_str(), progressOut_);
    std::fflush(progressOut_);
  }
}

void TerminalOutput::Phase(const std::string& name) {
  if (progressOut_ == nullptr) return;
  std::lock_guard lock(mutex_);
  phase_ = name;
  ClearProgress();
  bar_ = "\r" + phase_ + "...";
  std::fputs(bar_.c_str(), progressOut_);
  std::fflush(progressOut_);
}

void TerminalOutput::Progress(int done, int total) {
  if (progressOut_ == nullptr || total <= 0) return;
  constexpr int kWidth = 40;
  const int filled = done * kWidth / total;
  std::lock_guard lock(mutex_);
  ClearProgress();
  bar_ = "\r" + (phase_.empty() ? std::string("Programming") : phase_) + " [" +
         std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
         std::to_string(done) + " of " + std::to_string(total) + " pages";
  std::fputs(bar_.c_str(), progressOut_);
  std::fflush(progressOut_);
}

void TerminalOutput::EndProgress() {
  std::lock_guard lock(mutex_);
  if (bar_.empty()) return;
  ClearProgress();
  bar_.clear();
}

}  // namespace vantrel::cli
