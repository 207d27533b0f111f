/*
 * Keeps the log as runs of formatted text and tells the listeners of each change. Appends and
 * clears take lineMutex_ and then mutex_, and call the listeners before letting go, so events
 * arrive in the order of the changes; the reading methods take mutex_ alone and return copies.
 */
#include "console/console_log.h"

namespace vantrel::console {

namespace {
constexpr std::size_t kMaxFaceLength = 31;
}

void ConsoleLog::AppendText(std::string text, bool bold, bool italic, bool underline,
                                 COLORREF colour, int height, std::string_view face) {
  if (text.empty()) return;
  // The face is cut before formats are compared, so long names that share their first 31
  // characters count as one.
  TextRun run{std::move(text),
              CharFormat{bold, italic, underline, colour, height,
                         std::string(face.substr(0, kMaxFaceLength))}};
  std::lock_guard line(lineMutex_);
  std::lock_guard lock(mutex_);
  // Copies `run` before it is merged or moved below, so listeners get only the new text, not the
  // whole merged run.
  ConsoleEvent event{ConsoleEvent::Kind::kAppend, run};
  // Neighbouring texts of one format share a run, so a long log of few
  // formats stays compact.
  if (!runs_.empty() && runs_.back().format == run.format)
    runs_.back().text += run.text;
  else
    runs_.push_back(std::move(run));
  for (auto& [id, listener] : listeners_) listener(event);
}

void ConsoleLog::Append(std::string_view text, COLORREF colour, bool bold, int height) {
  AppendText(std::string(text), bold, false, false, colour, height, kFace);
}

void ConsoleLog::Clear() {
  std::lock_guard line(lineMutex_);
  std::lock_guard lock(mutex_);
  runs_.clear();
  const ConsoleEvent event{ConsoleEvent::Kind::kClear, {}};
  for (auto& [id, listener] : listeners_) listener(event);
}

std::unique_lock<std::recursive_mutex> ConsoleLog::HoldLine() {
  return std::unique_lock(lineMutex_);
}

std::vector<TextRun> ConsoleLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {runs_.begin(), runs_.end()};
}

std::string ConsoleLog::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& run : runs_) text += run.text;
  return text;
}

bool ConsoleLog::Empty() const {
  std::lock_guard lock(mutex_);
  return runs_.empty();
}

ConsoleLog::ListenerId ConsoleLog::AddListener(Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

// Waits for a notification under way in another thread; once this returns, the listener is not
// called again.
void ConsoleLog::RemoveListener(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace vantrel::console
