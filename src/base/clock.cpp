#include "base/clock.h"

#include <algorithm>

namespace vantrel::base {

namespace {

template <typename Tasks>
bool eraseTask(Tasks& tasks, Clock::TaskId id) {
  auto it = std::find_if(tasks.begin(), tasks.end(),
                         [id](const auto& entry) { return entry.second.first == id; });
  if (it == tasks.end()) return false;
  tasks.erase(it);
  return true;
}

}  // namespace

RealClock::RealClock() : start_(std::chrono::steady_clock::now()) {}

RealClock::~RealClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void RealClock::sleepFor(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

Clock::TimePoint RealClock::now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

Clock::TaskId RealClock::schedule(Duration delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!timer_.joinable()) timer_ = std::thread([this] { timerLoop(); });
  const TaskId id = nextId_++;
  tasks_.emplace(now() + std::max(delay, Duration::zero()), std::make_pair(id, std::move(task)));
  wake_.notify_all();
  return id;
}

bool RealClock::cancel(TaskId id) {
  std::lock_guard lock(mutex_);
  return eraseTask(tasks_, id);
}

void RealClock::timerLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const TimePoint due = tasks_.begin()->first;
    if (due > now()) {
      wake_.wait_until(lock, start_ + due);
      continue;
    }
    auto task = std::move(tasks_.begin()->second.second);
    tasks_.erase(tasks_.begin());
    lock.unlock();
    task();
    lock.lock();
  }
}

namespace {
// Tasks of a VirtualClock that this thread is running now (a task may sleep).
thread_local int tasksRunningHere = 0;
// The VirtualClock this thread is a member of, or null.
thread_local const VirtualClock* memberOf = nullptr;
}  // namespace

void VirtualClock::addMember() {
  std::lock_guard lock(mutex_);
  ++members_;
}

void VirtualClock::joinAsMember() { memberOf = this; }

void VirtualClock::removeMember() {
  if (memberOf == this) memberOf = nullptr;
  {
    std::lock_guard lock(mutex_);
    --members_;
  }
  // The others may all sleep now.
  taskDone_.notify_all();
}

void VirtualClock::RunFirstTask(std::unique_lock<std::mutex>& lock) {
  // Due tasks run one by one without the lock held, so that a task may
  // schedule further tasks or read the time.
  auto entry = tasks_.begin();
  now_ = std::max(now_, entry->first);
  auto task = std::move(entry->second.second);
  tasks_.erase(entry);
  ++tasksRunning_;
  ++tasksRunningHere;
  lock.unlock();
  try {
    task();
  } catch (...) {
    lock.lock();
    --tasksRunning_;
    --tasksRunningHere;
    taskDone_.notify_all();
    throw;
  }
  lock.lock();
  --tasksRunning_;
  --tasksRunningHere;
  taskDone_.notify_all();
}

void VirtualClock::memberSleep(Duration d) {
  std::unique_lock lock(mutex_);
  const TimePoint end = now_ + std::max(d, Duration::zero());
  auto mine = memberEnds_.insert(end);
  while (now_ < end) {
    const bool allAsleep =
        tasksRunning_ == 0 && static_cast<int>(memberEnds_.size()) >= members_;
    if (!allAsleep) {
      taskDone_.wait(lock);
      continue;
    }
    const TimePoint next = *memberEnds_.begin();
    if (tasks_.empty() || tasks_.begin()->first > next) {
      if (next > now_) {
        now_ = next;
        taskDone_.notify_all();
      } else {
        // A member whose end has come has yet to wake.
        taskDone_.wait(lock);
      }
      continue;
    }
    // A task falls due first: this thread runs it, awake meanwhile.
    memberEnds_.erase(mine);
    RunFirstTask(lock);
    mine = memberEnds_.insert(end);
  }
  memberEnds_.erase(mine);
}

void VirtualClock::sleepFor(Duration d) {
  if (memberOf == this && tasksRunningHere == 0) {
    memberSleep(d);
    return;
  }
  std::unique_lock lock(mutex_);
  const TimePoint target = now_ + std::max(d, Duration::zero());
  for (;;) {
    // A task that another thread has taken is not done yet: time does not
    // pass it until it is, as its effects (a device's arrival) belong to
    // its moment and not to whenever that thread gets to run.
    taskDone_.wait(lock, [this] { return tasksRunning_ == tasksRunningHere; });
    if (tasks_.empty() || tasks_.begin()->first > target) break;
    RunFirstTask(lock);
  }
  now_ = std::max(now_, target);
  // Members whose sleep ends by now wake.
  if (!memberEnds_.empty()) taskDone_.notify_all();
}

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::TaskId VirtualClock::schedule(Duration delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  const TaskId id = nextId_++;
  tasks_.emplace(now_ + std::max(delay, Duration::zero()), std::make_pair(id, std::move(task)));
  return id;
}

bool VirtualClock::cancel(TaskId id) {
  std::lock_guard lock(mutex_);
  return eraseTask(tasks_, id);
}

std::size_t VirtualClock::pendingTasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace vantrel::base
