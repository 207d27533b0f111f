#pragma once

#include <mutex>
#include <vector>

#include "console/console_log.h"

namespace vantrel::console {

// What a view has yet to show of a console model's changes. The view's
// listener adds each change on the thread that made it; the view's own
// thread takes all that wait at once and shows them in one go. What a clear
// removes is never shown: a batch keeps the last clear and the texts after
// it, neighbouring texts of one format joined into one run, so a burst of
// lines costs the view one insertion per change of format, not one per line.
class PendingChanges {
 public:
  struct Batch {
    bool clear = false;          // empty the view first
    std::vector<TextRun> runs;   // then add these at its end, in order

    friend bool operator==(const Batch&, const Batch&) = default;
  };

  // Keeps `event`. True for the first change after a Take: the caller then
  // hands one Take to the view's thread, which the later changes join.
  bool Add(const ConsoleEvent& event);
  // The changes kept so far; none are kept after it.
  Batch Take();

 private:
  std::mutex mutex_;
  Batch pending_;
  bool waiting_ = false;
};

}  // namespace vantrel::console
