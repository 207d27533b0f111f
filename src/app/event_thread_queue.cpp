#include "win32/event_thread_queue.h"

#include <utility>

namespace vantrel::win32 {

void EventThreadQueue::Attach(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
  posted_ = !tasks_.empty() && ::PostMessageW(window_, message_, 0, 0);
}

void EventThreadQueue::Detach() {
  std::lock_guard lock(mutex_);
  window_ = nullptr;
  posted_ = false;
  tasks_.clear();
}

void EventThreadQueue::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // A null window would post to the calling thread's own queue instead.
  if (posted_ || window_ == nullptr) return;
  posted_ = ::PostMessageW(window_, message_, 0, 0) != FALSE;
}

void EventThreadQueue::Drain() {
  {
    std::lock_guard lock(mutex_);
    posted_ = false;
  }
  // One task at a time, without the lock: a task may queue more, or run a
  // modal loop (a message box) that drains the queue meanwhile; either way
  // the tasks run in the order they came.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || window_ == nullptr) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    ++running_;
    task();
    --running_;
  }
}

void EventThreadQueue::RunInTurn(const std::function<void()>& action) {
  if (running_ == 0) Drain();
  action();
}

}  // namespace vantrel::win32
