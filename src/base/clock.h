#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vantrel::base {

// Every wait of the program goes through a Clock, so that tests can run a
// whole upgrade on simulated time while each pause still counts.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  // Time since the clock was created.
  using TimePoint = Duration;
  using TaskId = std::uint64_t;

  virtual ~Clock() = default;

  virtual void sleepFor(Duration d) = 0;
  virtual TimePoint now() const = 0;

  // Runs `task` once `delay` has passed. The emulated device uses this for
  // its re-enumerations. On a RealClock the task runs on the clock's timer
  // thread; on a VirtualClock it runs on whichever thread moves time past it.
  virtual TaskId schedule(Duration delay, std::function<void()> task) = 0;
  // Drops a task that has not run yet; returns whether it was dropped.
  virtual bool cancel(TaskId id) = 0;

  // Threads whose waits run side by side, as the jobs of several units at
  // once do: addMember, on the thread that starts one, counts it before it
  // starts; the thread itself calls joinAsMember first and removeMember as
  // it ends. On a VirtualClock their pauses then overlap as they would on
  // real time: time moves on only while every member sleeps (see there).
  // Nothing to do on a RealClock.
  virtual void addMember() {}
  virtual void joinAsMember() {}
  virtual void removeMember() {}
};

// A member thread of `clock` (Clock::addMember) for the life of this
// object, on the thread that creates it; addMember was called for it.
class ClockMember {
 public:
  explicit ClockMember(Clock& clock) : clock_(clock) { clock_.joinAsMember(); }
  ~ClockMember() { clock_.removeMember(); }
  ClockMember(const ClockMember&) = delete;
  ClockMember& operator=(const ClockMember&) = delete;

 private:
  Clock& clock_;
};

// Wall-clock time: sleeps for real; scheduled tasks run on one timer thread
// that is started on first use and joined on destruction.
class RealClock final : public Clock {
 public:
  RealClock();
  ~RealClock() override;
  RealClock(const RealClock&) = delete;
  RealClock& operator=(const RealClock&) = delete;

  void sleepFor(Duration d) override;
  TimePoint now() const override;
  TaskId schedule(Duration delay, std::function<void()> task) override;
  bool cancel(TaskId id) override;

 private:
  void timerLoop();

  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<TimePoint, std::pair<TaskId, std::function<void()>>> tasks_;
  TaskId nextId_ = 1;
  bool stopping_ = false;
  std::thread timer_;
};

// Simulated time: sleepFor moves time forward at once and runs, in time
// order, every scheduled task that falls due on the way. Threads that sleep
// at the same time each move the one shared time forward; while one of them
// runs a task, the others' sleeps wait for it to end, so that no thread
// sees time pass a task that has not finished.
//
// A member thread (addMember) sleeps otherwise: until time reaches its
// end. While every member sleeps and no task runs, the member whose turn it
// is moves time to the earliest end of their sleeps, running the tasks due
// on the way, so the pauses of the members overlap as on real time; a
// member that is awake holds time still. Another thread's sleep moves time
// forward as before, and wakes the members whose end it passed. A member
// running a task sleeps there as other threads do.
class VirtualClock final : public Clock {
 public:
  void sleepFor(Duration d) override;
  TimePoint now() const override;
  TaskId schedule(Duration delay, std::function<void()> task) override;
  bool cancel(TaskId id) override;

  // Moves time forward like sleepFor; for tests that drive time themselves.
  void advance(Duration d) { sleepFor(d); }
  // Number of tasks still waiting.
  std::size_t pendingTasks() const;

  void addMember() override;
  void joinAsMember() override;
  void removeMember() override;

 private:
  void memberSleep(Duration d);
  // Runs the first task, with mutex_ held by `lock` on entry and on return.
  void RunFirstTask(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable taskDone_;
  int tasksRunning_ = 0;  // taken from tasks_ and not finished yet
  TimePoint now_{0};
  std::multimap<TimePoint, std::pair<TaskId, std::function<void()>>> tasks_;
  TaskId nextId_ = 1;
  // The members counted, and the ends of the sleeps of those that sleep.
  int members_ = 0;
  std::multiset<TimePoint> memberEnds_;
};

}  // namespace vantrel::base
