#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/clock.h"

using namespace std::chrono_literals;
using vantrel::base::VirtualClock;

TEST(VirtualClock, SleepAdvancesTimeAtOnceAndRunsDueTasksInOrder) {
  VirtualClock clock;
  std::vector<std::pair<int, std::chrono::nanoseconds>> ran;
  clock.schedule(300ms, [&] { ran.emplace_back(3, clock.now()); });
  clock.schedule(100ms, [&] { ran.emplace_back(1, clock.now()); });
  clock.schedule(2s, [&] { ran.emplace_back(9, clock.now()); });

  clock.sleepFor(1s);

  EXPECT_EQ(clock.now(), 1s);
  ASSERT_EQ(ran.size(), 2u);
  // Each task sees the time it was due at.
  EXPECT_EQ(ran[0], std::make_pair(1, std::chrono::nanoseconds(100ms)));
  EXPECT_EQ(ran[1], std::make_pair(3, std::chrono::nanoseconds(300ms)));
  EXPECT_EQ(clock.pendingTasks(), 1u);
}

TEST(VirtualClock, TaskMayScheduleAnotherThatFallsDueInTheSameSleep) {
  VirtualClock clock;
  int chained = 0;
  clock.schedule(10ms, [&] { clock.schedule(10ms, [&] { chained = 1; }); });
  clock.sleepFor(25ms);
  EXPECT_EQ(chained, 1);
}

// Jobs of several devices share one clock from several threads: a sleep of
// one thread must not carry time past a task another thread is still
// running (a device's arrival), or the sleeper misses what the task does.
TEST(VirtualClock, ASleepWaitsForATaskAnotherThreadIsRunning) {
  VirtualClock clock;
  std::promise<void> taskStarted;
  std::promise<void> sleeperStarted;
  std::atomic<bool> followUpRan{false};
  clock.schedule(10ms, [&] {
    taskStarted.set_value();
    sleeperStarted.get_future().wait();
    // What the task leads to, due just after it: inside the sleeper's sleep.
    clock.schedule(1ms, [&] { followUpRan = true; });
  });
  std::thread runner([&] { clock.sleepFor(10ms); });
  taskStarted.get_future().wait();
  std::thread sleeper([&] {
    sleeperStarted.set_value();
    clock.sleepFor(5s);
    EXPECT_TRUE(followUpRan) << "the sleep ended before the task it passed had finished";
  });
  sleeper.join();
  runner.join();
  EXPECT_EQ(clock.now(), 5s + 10ms);
}

// Member threads (a station's jobs) pause side by side: their pauses
// overlap as on real time, and tasks still run at their time.
TEST(VirtualClock, TheSleepsOfMemberThreadsOverlap) {
  VirtualClock clock;
  std::vector<vantrel::base::Clock::TimePoint> taskTimes;
  clock.schedule(std::chrono::milliseconds(1500), [&] { taskTimes.push_back(clock.now()); });
  std::vector<vantrel::base::Clock::TimePoint> ends(3);
  std::vector<std::thread> members;
  // All three are counted before any starts.
  for (int i = 0; i < 3; ++i) clock.addMember();
  for (int i = 0; i < 3; ++i) {
    members.emplace_back([&clock, &ends, i] {
      const vantrel::base::ClockMember member(clock);
      // 1 s, 2 s and 3 s in steps of 250 ms.
      for (int step = 0; step < 4 * (i + 1); ++step) clock.sleepFor(std::chrono::milliseconds(250));
      ends[i] = clock.now();
    });
  }
  for (std::thread& member : members) member.join();
  EXPECT_EQ(ends, (std::vector<vantrel::base::Clock::TimePoint>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                        std::chrono::seconds(3)}));
  EXPECT_EQ(taskTimes, std::vector<vantrel::base::Clock::TimePoint>{std::chrono::milliseconds(1500)});

}

TEST(VirtualClock, CancelledTaskNeverRuns) {
  VirtualClock clock;
  bool ran = false;
  const auto id = clock.schedule(5ms, [&] { ran = true; });
  EXPECT_TRUE(clock.cancel(id));
  EXPECT_FALSE(clock.cancel(id));
  clock.sleepFor(1s);
  EXPECT_FALSE(ran);
}

TEST(RealClock, ScheduledTaskRunsOnTheTimerThread) {
  vantrel::base::RealClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  clock.schedule(0ms, [&] {
    std::lock_guard lock(m);
    ran = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // Waits on the task, not on the clock: the bound only guards a hang.
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return ran; }));
}
