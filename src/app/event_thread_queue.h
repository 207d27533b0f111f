#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace vantrel::app {

// Work handed to a window's event thread from any thread: what a
// DialogView carries over from a worker. Post queues a task; the first task
// queued while none is waiting wakes the event thread once (the window posts
// itself a message or an event, never waiting for its thread), and the
// event thread's handler of that calls Drain, which runs every task queued
// so far, in the order they came.
class EventThreadQueue {
 public:
  // Asks the event thread to call Drain, without waiting for it; false when
  // it could not be asked.
  using Wake = std::function<bool()>;

  // What a task shows. A task that shows the progress of a programming pass,
  // or the job's time, takes the place of one of its kind that waits among
  // the progress and time tasks at the end of the queue: the newer page
  // count or time makes it moot, so a burst of pages costs the event thread
  // one update of each, not one each. (The two show different things, so
  // their order among themselves does not matter.)
  enum class Kind { kOther, kProgress, kTime };

  EventThreadQueue() = default;
  EventThreadQueue(const EventThreadQueue&) = delete;
  EventThreadQueue& operator=(const EventThreadQueue&) = delete;

  // Tasks wake the event thread through `wake` from now on; a task queued
  // before wakes it now.
  void Attach(Wake wake);
  // Nothing wakes the event thread or runs after this returns; the tasks
  // waiting are dropped. For the window's destruction.
  void Detach();

  void Post(std::function<void()> task, Kind kind = Kind::kOther);
  // Runs the tasks waiting. On the event thread.
  void Drain();
  // Runs `action` at once on the event thread, in its turn: after the tasks
  // queued before it (a window message's handler first drains what waits).
  // Called from a task of this queue, the tasks still waiting were queued
  // after that task, so they wait for `action`: a device event's title
  // never lands after the title of the event that followed it.
  void RunInTurn(const std::function<void()>& action);

 private:
  std::mutex mutex_;
  std::deque<std::pair<Kind, std::function<void()>>> tasks_;
  Wake wake_;
  bool woken_ = false;
  // How many tasks are running on the event thread (more than one when a
  // task's modal loop drains the queue); touched on that thread only.
  int running_ = 0;
};

}  // namespace vantrel::app
