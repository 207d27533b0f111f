#include "app/event_thread_queue.h"

namespace vantrel::app {

void EventThreadQueue::Attach(Wake wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  woken_ = !tasks_.empty() && wake_();
}

void EventThreadQueue::Detach() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
  woken_ = false;
  tasks_.clear();
}

void EventThreadQueue::Post(std::function<void()> task, Kind kind) {
  std::lock_guard lock(mutex_);
  auto same = tasks_.rbegin();
  if (kind != Kind::kOther)
    while (same != tasks_.rend() && same->first != Kind::kOther && same->first != kind) ++same;
  if (kind != Kind::kOther && same != tasks_.rend() && same->first == kind)
    same->second = std::move(task);
  else
    tasks_.emplace_back(kind, std::move(task));
  if (woken_ || !wake_) return;
  woken_ = wake_();
}

void EventThreadQueue::Drain() {
  {
    std::lock_guard lock(mutex_);
    woken_ = false;
  }
  // One task at a time, without the lock: a task may queue more, or run a
  // modal loop (a message box) that drains the queue meanwhile; either way
  // the tasks run in the order they came.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || !wake_) return;
      task = std::move(tasks_.front().second);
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

}  // namespace vantrel::app
