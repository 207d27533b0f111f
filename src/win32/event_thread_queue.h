#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace vantrel::win32 {

// Work handed to a window's thread from any thread. Post queues a task; the
// first task queued while none is waiting posts one private message to the
// window (PostMessageW, never SendMessageW: a worker must not wait for the
// window's thread), and the window's handler of that message calls Drain,
// which runs every task queued so far, in the order they came.
class EventThreadQueue {
 public:
  // `message`: the private message (WM_APP + n) the window handles with
  // Drain.
  explicit EventThreadQueue(UINT message) : message_(message) {}
  EventThreadQueue(const EventThreadQueue&) = delete;
  EventThreadQueue& operator=(const EventThreadQueue&) = delete;

  // Tasks go to `window` from now on; a task queued before is posted now.
  void Attach(HWND window);
  // No task is posted or run after this returns; the ones waiting are
  // dropped. For the window's destruction.
  void Detach();

  void Post(std::function<void()> task);
  // Runs the tasks waiting. On the window's thread.
  void Drain();

  UINT Message() const { return message_; }

 private:
  const UINT message_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  HWND window_ = nullptr;
  bool posted_ = false;
};

}  // namespace vantrel::win32
