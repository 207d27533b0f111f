// The queue that carries a DialogView's work from the workers to a window's
// event thread, with a wake-up that counts instead of a window.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "app/event_thread_queue.h"

namespace vantrel::app {
namespace {

using Kind = EventThreadQueue::Kind;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_.Attach([this] {
      ++wakes_;
      return true;
    });
  }
  // Posts a task that notes `name` when it runs.
  void Note(char name, Kind kind = Kind::kOther) {
    queue_.Post([this, name] { ran_ += name; }, kind);
  }

  EventThreadQueue queue_;
  std::atomic<int> wakes_ = 0;
  std::string ran_;
};

TEST_F(QueueTest, TasksFromManyThreadsRunInTheirOrderAfterOneWake) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> ran(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue_.Post([&ran, t, i] { ran[t].push_back(i); });
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wakes_, 1) << "one wake-up for all the tasks waiting";
  EXPECT_TRUE(ran[0].empty()) << "nothing runs before the event thread drains";
  queue_.Drain();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(ran[t][i], i) << "thread " << t;
  }
  Note('A');
  EXPECT_EQ(wakes_, 2) << "a task after a drain wakes again";
}

TEST_F(QueueTest, ATaskThatRunsAModalLoopKeepsTheOrder) {
  // A message box drains the queue from inside a task: what came before the
  // box's own task's followers still runs first.
  queue_.Post([&] {
    ran_ += 'A';
    Note('Y');
    queue_.Drain();
  });
  Note('X');
  queue_.Drain();
  EXPECT_EQ(ran_, "AXY");
}

TEST_F(QueueTest, AnActionInTurnRunsAfterWhatCameBeforeItAndBeforeWhatCameAfter) {
  // Two device events queued one after the other, each setting the title
  // in its turn: the first one's title must not land after the second's.
  queue_.Post([&] { queue_.RunInTurn([&] { ran_ += 'A'; }); });
  queue_.Post([&] { queue_.RunInTurn([&] { ran_ += 'B'; }); });
  queue_.Drain();
  EXPECT_EQ(ran_, "AB");
  // From a window message's handler, the tasks waiting come first.
  Note('C');
  queue_.RunInTurn([&] { ran_ += 'D'; });
  EXPECT_EQ(ran_, "ABCD");
}

TEST_F(QueueTest, AProgressOrTimeTaskTakesThePlaceOfItsKindWaitingLastOnly) {
  // Upper case: a progress task; a digit: a time task; lower case: any
  // other. Each string is posted whole, then drained.
  const struct {
    const char* posted;
    const char* ran;
  } cases[] = {
      {"ABC", "C"},        // a burst of pages: the last count alone
      {"AxB", "AxB"},      // a task between them keeps both, in order
      {"xAByCD", "xByD"},  // every burst on its own
      {"xy", "xy"},        // other tasks are never replaced
      {"A1B2", "B2"},      // pages and time interleaved: the last of each
      {"A1xB2", "A1xB2"},  // not across another task
      {"12", "2"},
  };
  for (const auto& c : cases) {
    ran_.clear();
    for (const char* p = c.posted; *p != '\0'; ++p)
      Note(*p, std::isupper(static_cast<unsigned char>(*p))   ? Kind::kProgress
               : std::isdigit(static_cast<unsigned char>(*p)) ? Kind::kTime
                                                              : Kind::kOther);
    queue_.Drain();
    EXPECT_EQ(ran_, c.ran) << c.posted;
  }
}

TEST_F(QueueTest, AfterDetachNothingWakesOrRunsAndAttachWakesForWhatWaits) {
  Note('A');
  queue_.Detach();
  Note('B');
  EXPECT_EQ(wakes_, 1);
  queue_.Drain();
  EXPECT_EQ(ran_, "") << "what waited went with the detach; nothing runs while detached";
  queue_.Attach([this] {
    ++wakes_;
    return true;
  });
  EXPECT_EQ(wakes_, 2) << "B waits: the event thread is woken for it";
  queue_.Drain();
  EXPECT_EQ(ran_, "B");
}

}  // namespace
}  // namespace vantrel::app
