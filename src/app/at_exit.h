#pragma once

#include <utility>

namespace vantrel::app {

// Runs `action` when leaving the scope, also by an exception, so that what
// a frame or a count begins always ends.
template <typename F>
class AtExit {
 public:
  explicit AtExit(F action) : action_(std::move(action)) {}
  ~AtExit() { action_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  F action_;
};

}  // namespace vantrel::app
