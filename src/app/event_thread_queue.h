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
  // Runs `action` at once on the window's thread, in its turn: after the
  // tasks queued before it (a window message's handler first drains what
  // waits). Called from a task of this queue, the tasks still waiting were
  // queued after that task, so they wait for `action`: a device event's
  // title never lands after the title of the event that followed it.
  void RunInTurn(const std::function<void()>& action);

  UINT Message() const { return message_; }

 private:
  const UINT message_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  HWND window_ = nullptr;
  bool posted_ = false;
  // How many tasks are running on the window's thread (more than one when a
  // task's modal loop drains the queue); touched on that thread only.
  int running_ = 0;
};

}  // namespace vantrel::win32
