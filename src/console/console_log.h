#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/palette.h"

namespace vantrel::console {

struct CharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  COLORREF colour = kWhite;
  int height = kNormalHeight;
  std::string face = kFace;

  friend bool operator==(const CharFormat&, const CharFormat&) = default;
};

// A stretch of console text in one format. Texts are UTF-8 and carry their
// own "\r\n" line ends.
struct TextRun {
  std::string text;
  CharFormat format;

  friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct ConsoleEvent {
  enum class Kind { kAppend, kClear };
  Kind kind = Kind::kAppend;
  TextRun run;  // kAppend: the text just added with its format
};

// The log console: the text as runs of formatted text. Safe to use from any
// thread; each append and each clear is atomic, and listeners hear of them
// in the order they happened.
class ConsoleLog {
 public:
  using ListenerId = std::uint64_t;
  // Called with the console's lock held: a listener must not call back into
  // the console, and should only hand the event on.
  using Listener = std::function<void(const ConsoleEvent&)>;

  // Adds `text` at the end in its own format; earlier text keeps its format.
  // A text without "\r\n" leaves the next text on the same line. The face
  // is limited to 31 characters.
  void AppendText(std::string text, bool bold, bool italic, bool underline, COLORREF colour,
                  int height, std::string_view face);
  // The usual form of a log line: face "Arial", neither italic nor underlined.
  void Append(std::string_view text, COLORREF colour, bool bold = false,
              int height = kNormalHeight);
  // Makes the whole text empty.
  void Clear();

  // Keeps the appends and clears of other threads waiting until the
  // returned lock is released, so that a line put together from several
  // appends (a label and then its value in another format) is never broken
  // by another thread's text. The holder's own appends go on. The holder
  // must not wait for anything that another thread does while appending:
  // hold a line only around its appends and the scroll steps between them.
  std::unique_lock<std::recursive_mutex> HoldLine();

  std::vector<TextRun> Snapshot() const;
  std::string Text() const;
  bool Empty() const;

  ListenerId AddListener(Listener listener);
  void RemoveListener(ListenerId id);

 private:
  // Taken before mutex_ by every append and clear, and by HoldLine.
  std::recursive_mutex lineMutex_;
  mutable std::mutex mutex_;
  // A deque grows without moving what it holds: an append into a long log
  // never stalls on relocating every earlier run while the lock is held.
  std::deque<TextRun> runs_;
  std::map<ListenerId, Listener> listeners_;
  ListenerId nextListener_ = 1;
};

}  // namespace vantrel::console
