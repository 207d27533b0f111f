#include "cli/terminal_output.h"

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace vantrel::cli {

namespace {

// The widest progress gauge, in characters between its brackets.
constexpr int kGaugeWidth = 40;
// A gauge is made narrower for a narrow terminal, but never below this.
constexpr int kNarrowestGauge = 10;

// The start of `text` that fits in `columns` columns.
std::string FitColumns(const std::string& text, int columns) {
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    base::NextCodePoint(text, pos);
    used += base::DisplayColumns(std::string_view(text).substr(start, pos - start));
    if (used > static_cast<std::size_t>(columns)) return text.substr(0, start);
  }
  return text;
}

int Columns(const std::string& text) { return static_cast<int>(base::DisplayColumns(text)); }

}  // namespace

TerminalOutput::TerminalOutput(std::FILE* out, std::FILE* statusOut, bool noColour)
    : out_(out), outTerminal_(platform::OpenTerminal(out)) {
  const char* noColor = std::getenv("NO_COLOR");
  colour_ = outTerminal_ != nullptr && !noColour && (noColor == nullptr || *noColor == '\0');
  if (outTerminal_ != nullptr) {
    status_ = outTerminal_.get();
  } else if (statusOut != nullptr) {
    statusTerminal_ = platform::OpenTerminal(statusOut);
    status_ = statusTerminal_.get();
  }
}

TerminalOutput::TerminalOutput(std::unique_ptr<platform::Terminal> terminal, bool colour)
    : out_(nullptr), outTerminal_(std::move(terminal)), status_(outTerminal_.get()),
      colour_(colour) {}

TerminalOutput::~TerminalOutput() {
  std::lock_guard lock(mutex_);
  ClearStatus();
}

void TerminalOutput::Put(const Segment& segment) {
  if (outTerminal_ == nullptr) {
    std::fwrite(segment.text.data(), 1, segment.text.size(), out_);
  } else if (segment.coloured && colour_) {
    outTerminal_->WriteColoured(segment.text, segment.colour, segment.bold);
  } else {
    outTerminal_->Write(segment.text);
  }
}

void TerminalOutput::FlushLog() {
  if (outTerminal_ != nullptr)
    outTerminal_->Flush();
  else
    std::fflush(out_);
}

void TerminalOutput::ClearStatus() {
  if (drawnRows_ == 0) return;
  // The status lines stand under the log's unfinished line, when there is
  // one on the same terminal: that line is erased with them and drawn
  // again, so that the log goes on where it stopped.
  const bool redraw = status_ == outTerminal_.get() && !partial_.empty();
  status_->EraseBelow(drawnRows_ - 1 + (redraw ? status_->LineRows(partialWidth_) : 0));
  drawnRows_ = 0;
  if (redraw)
    for (const Segment& segment : partial_) Put(segment);
  status_->Flush();
}

void TerminalOutput::DrawStatus() {
  if (status_ == nullptr) return;
  const bool underPartial = status_ == outTerminal_.get() && !partial_.empty();
  const int columns = std::max(2, status_->Columns());
  // A row is left free at the right edge: a console moves to the next row
  // as soon as one is full.
  const int width = columns - 1;
  std::vector<std::string> lines;
  for (const Bar& bar : bars_) {
    if (!bar.shown) continue;
    const std::string prefix =
        bar.port.empty() ? std::string() : "[" + base::EscapeControls(bar.port) + "] ";
    const std::string time = bar.time.empty() ? std::string() : ", " + bar.time;
    if (bar.total <= 0) {
      lines.push_back(prefix + bar.phase + "..." + (bar.time.empty() ? "" : " " + bar.time));
      continue;
    }
    const std::string start = prefix + (bar.phase.empty() ? "Programming" : bar.phase) + " [";
    // The pages the device confirmed, of all pages of the pass; short, so
    // that the count stays whole on a narrow terminal.
    const std::string count = "] " + std::to_string(bar.done) + " of " +
                              std::to_string(bar.total) + " confirmed";
    // The time only where the narrowest gauge and the whole count leave it
    // room.
    const bool timeFits =
        width - Columns(start) - Columns(count) - Columns(time) >= kNarrowestGauge;
    const std::string end = count + (timeFits ? time : "");
    const int gauge =
        std::clamp(width - Columns(start) - Columns(end), kNarrowestGauge, kGaugeWidth);
    const int filled = std::clamp(bar.done, 0, bar.total) * gauge / bar.total;
    lines.push_back(start + std::string(filled, '#') + std::string(gauge - filled, '.') + end);
  }
  if (lines.empty()) return;
  // All of it must stay on the screen to be erased again.
  const int room = std::max(
      1, status_->Rows() - 1 - (underPartial ? status_->LineRows(partialWidth_) : 0));
  if (static_cast<int>(lines.size()) > room) lines.resize(room);
  std::string text = underPartial ? "\n" : "";
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += (i == 0 ? "" : "\n") + FitColumns(lines[i], width);
  status_->Write(text);
  status_->Flush();
  drawnRows_ = static_cast<int>(lines.size());
}

void TerminalOutput::Emit(const std::vector<Segment>& segments) {
  ClearStatus();
  const bool tracked = status_ != nullptr && status_ == outTerminal_.get();
  for (const Segment& segment : segments) {
    Put(segment);
    if (!tracked) continue;
    if (segment.text == "\n") {
      partial_.clear();
      partialWidth_ = 0;
    } else {
      partial_.push_back(segment);
      partialWidth_ += Columns(segment.text);
    }
  }
  FlushLog();
  DrawStatus();
}

void TerminalOutput::Write(const console::TextRun& run, const std::string& port) {
  // The run's text between line ends, in its colour; "\r\n" and a lone
  // "\r" or "\n" each end a line.
  std::vector<Segment> segments;
  Segment piece;
  piece.colour = run.format.colour;
  piece.bold = run.format.bold;
  piece.coloured = true;
  const auto endPiece = [&] {
    if (!piece.text.empty()) segments.push_back(piece);
    piece.text.clear();
  };
  for (std::size_t i = 0; i < run.text.size(); ++i) {
    const char c = run.text[i];
    if (c == '\r' && i + 1 < run.text.size() && run.text[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n') {
      endPiece();
      segments.push_back(Plain("\n"));
      continue;
    }
    piece.text += c;
  }
  endPiece();

  std::lock_guard lock(mutex_);
  if (port.empty()) return Emit(segments);
  // Whole lines only, each with its port in front.
  std::vector<Segment>& pending = partialLines_[port];
  std::vector<Segment> lines;
  for (Segment& segment : segments) {
    if (segment.text != "\n") {
      pending.push_back(std::move(segment));
      continue;
    }
    lines.push_back(Plain("[" + base::EscapeControls(port) + "] "));
    lines.insert(lines.end(), pending.begin(), pending.end());
    lines.push_back(Plain("\n"));
    pending.clear();
  }
  if (!lines.empty()) Emit(lines);
}

TerminalOutput::Bar& TerminalOutput::BarOf(const std::string& port) {
  const auto it =
      std::find_if(bars_.begin(), bars_.end(), [&](const Bar& bar) { return bar.port == port; });
  if (it != bars_.end()) return *it;
  Bar& bar = bars_.emplace_back();
  bar.port = port;
  return bar;
}

void TerminalOutput::Phase(const std::string& name, const std::string& port) {
  std::lock_guard lock(mutex_);
  if (status_ == nullptr) return;
  ClearStatus();
  Bar& bar = BarOf(port);
  bar.phase = name;
  bar.shown = true;
  bar.total = 0;
  DrawStatus();
}

void TerminalOutput::Progress(int done, int total, const std::string& port) {
  std::lock_guard lock(mutex_);
  if (status_ == nullptr || total <= 0) return;
  ClearStatus();
  Bar& bar = BarOf(port);
  bar.shown = true;
  bar.done = done;
  bar.total = total;
  DrawStatus();
}

void TerminalOutput::Time(const std::string& text, const std::string& port) {
  std::lock_guard lock(mutex_);
  if (status_ == nullptr) return;
  Bar& bar = BarOf(port);
  if (bar.time == text) return;
  if (!bar.shown) {
    bar.time = text;
    return;
  }
  ClearStatus();
  bar.time = text;
  DrawStatus();
}

void TerminalOutput::EndProgress(const std::string& port) {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(bars_.begin(), bars_.end(), [&](const Bar& bar) { return bar.port == port; });
  if (it == bars_.end() || !it->shown) return;
  ClearStatus();
  it->shown = false;  // the stage stays for the next bar
  it->total = 0;
  DrawStatus();
}

void TerminalOutput::EndAllProgress() {
  std::lock_guard lock(mutex_);
  ClearStatus();
  for (Bar& bar : bars_) {
    bar.shown = false;
    bar.total = 0;
  }
}

}  // namespace vantrel::cli
