/*
 * Merges console changes under one mutex until Take hands them over as a batch.
 */
#include "console/pending_changes.h"

#include <utility>

namespace vantrel::console {

bool PendingChanges::Add(const ConsoleEvent& event) {
  std::lock_guard lock(mutex_);
  if (event.kind == ConsoleEvent::Kind::kClear) {
    pending_.clear = true;
    pending_.runs.clear();
  } else if (!event.run.text.empty()) {
    if (!pending_.runs.empty() && pending_.runs.back().format == event.run.format)
      pending_.runs.back().text += event.run.text;
    else
      pending_.runs.push_back(event.run);
  }
  return !std::exchange(waiting_, true);
}

PendingChanges::Batch PendingChanges::Take() {
  std::lock_guard lock(mutex_);
  // Lowered under the same lock that empties the batch, so a change arriving later asks for a Take
  // of its own.
  waiting_ = false;
  return std::exchange(pending_, {});
}

}  // namespace vantrel::console
