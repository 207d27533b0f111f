// The elapsed time and the estimate of what is left of a job, on the
// virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "app/job_time.h"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using upgrade::JobPhase;
using ms = std::chrono::milliseconds;

// The meaning of a and b depends on the kind: milliseconds for kWait, the phase as a number for
// kEnter, pages done and total for kPages, and nothing for kEnd.
struct Step {
  enum What { kWait, kEnter, kPages, kEnd } what;
  int a = 0;
  int b = 0;
};
Step Wait(int millis) { return {Step::kWait, millis}; }
Step Enter(JobPhase phase) { return {Step::kEnter, static_cast<int>(phase)}; }
Step Pages(int done, int total) { return {Step::kPages, done, total}; }
Step End() { return {Step::kEnd}; }

// The steps an upgrade of 161 pages takes up to its programming pass.
std::vector<Step> UpToThePass() {
  // The waits add up to 4000 + 200 + 3000 = 7200 ms, the base of every elapsed time below that
  // starts from these steps. The 200 ms of the backup count as elapsed but are not part of any
  // estimate.
  return {Enter(JobPhase::kApplicationMode), Wait(4000), Enter(JobPhase::kBackup),
          Wait(200), Enter(JobPhase::kBootloaderMode), Wait(3000),
          Enter(JobPhase::kProgramming), Pages(0, 161)};
}
std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
  steps.insert(steps.end(), more);
  return steps;
}

// What is left is the rest of the current stage plus the full length of those to come. In
// mid-pass, 50 pages in 500 ms give 10 ms a page, so 111 pages need 1110 ms, and with 100 and 3000
// that makes 4210 ms. When another 500 ms bring no new page, the rate becomes 1000 / 50 = 20 ms
// and the estimate grows. A stage that overruns its pause counts as 0, never as less: 9000 ms into
// a return of 3000 leaves 0.
TEST(JobTimer, ElapsedAndLeftAsTheJobGoesOn) {
  // The pauses: 4 s for the first wait for application mode, 3 s for boot
  // loader mode and 3 s for the return; the pass 20 ms a page before it has
  // measured its own, and 100 ms before its end command.
  const struct {
    const char* name;
    Workflow workflow;
    // The page count given at the start; 0 means the size is not known, and then there is no
    // estimate at all.
    int pages;
    std::vector<Step> steps;
    int elapsedMs;
    // No value means that no estimate is offered, which differs from 0, where nothing is expected
    // to remain.
    std::optional<int> leftMs;
  } cases[] = {
      {"upgrade before its first stage", Workflow::kUpgrade, 161, {}, 0,
       4000 + 3000 + 161 * 20 + 100 + 3000},
      {"upgrade within its first wait", Workflow::kUpgrade, 161,
       {Enter(JobPhase::kApplicationMode), Wait(1500)}, 1500, 2500 + 3000 + 161 * 20 + 100 + 3000},
      {"before the first page", Workflow::kUpgrade, 161, UpToThePass(), 7200,
       161 * 20 + 100 + 3000},
      {"mid-pass, at the pass's own rate", Workflow::kUpgrade, 161,
       Then(UpToThePass(), {Wait(500), Pages(50, 161)}), 7700, 111 * 10 + 100 + 3000},
      {"a page not confirmed counts no page", Workflow::kUpgrade, 161,
       Then(UpToThePass(), {Wait(500), Pages(50, 161), Wait(500), Pages(50, 161)}), 8200,
       111 * 20 + 100 + 3000},
      {"after programming", Workflow::kUpgrade, 161,
       Then(UpToThePass(), {Wait(1610), Pages(161, 161), Wait(100), Enter(JobPhase::kReturn),
                            Wait(1000)}),
       9910, 2000},
      {"a wait past its pauses", Workflow::kUpgrade, 161,
       Then(UpToThePass(), {Enter(JobPhase::kReturn), Wait(9000)}), 16200, 0},
      {"ended: the time stays, nothing is left", Workflow::kUpgrade, 161,
       Then(UpToThePass(), {Wait(300), End(), Wait(5000)}), 7500, std::nullopt},
      {"stopped in its first wait", Workflow::kUpgrade, 161,
       {Enter(JobPhase::kApplicationMode), Wait(2000), End()}, 2000, std::nullopt},
      {"an image of unknown size ahead", Workflow::kUpgrade, 0,
       {Enter(JobPhase::kApplicationMode)}, 0, std::nullopt},
      {"boot loader mode upgrade", Workflow::kBootloaderUpgrade, 10, {Wait(250)}, 250,
       3000 + 10 * 20 + 100 + 3000},
      {"version query with its device there", Workflow::kVersionQuery, 161, {}, 0, 0},
      {"version query waiting for its device", Workflow::kVersionQuery, 161,
       {Enter(JobPhase::kApplicationMode), Wait(1000)}, 1000, 3000},
  };
  for (const auto& c : cases) {
    base::VirtualClock clock;
    clock.advance(5s);  // a job does not start at the clock's zero
    JobTimer timer(clock);
    timer.Start(c.workflow, c.pages);
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Step::kWait: clock.advance(ms(step.a)); break;
        case Step::kEnter: timer.Phase(static_cast<JobPhase>(step.a)); break;
        case Step::kPages: timer.Progress(step.a, step.b); break;
        case Step::kEnd: timer.End(); break;
      }
    }
    const JobTime time = timer.Now();
    EXPECT_EQ(time.elapsed, ms(c.elapsedMs)) << c.name;
    // Compared on its own, because the check of the value below is passed over when either side
    // has none.
    EXPECT_EQ(time.left.has_value(), c.leftMs.has_value()) << c.name;
    if (time.left && c.leftMs) {
      EXPECT_EQ(*time.left, ms(*c.leftMs)) << c.name;
    }
  }
}

// A second Start needs no reset in between. The 3 s of the ended job and its ended mark are gone,
// and the new estimate is the full one. It does not shrink with the 1 s that passed, because no
// phase has been entered yet.
TEST(JobTimer, NothingBeforeAJobAndAFreshStartForEach) {
  base::VirtualClock clock;
  JobTimer timer(clock);
  EXPECT_EQ(timer.Now().elapsed, 0ns);
  EXPECT_FALSE(timer.Now().left);
  timer.Start(Workflow::kRestore, 161);
  clock.advance(3s);
  timer.End();
  timer.Start(Workflow::kUpgrade, 161);
  clock.advance(1s);
  const JobTime time = timer.Now();
  EXPECT_EQ(time.elapsed, 1s);
  EXPECT_FALSE(time.ended);
  ASSERT_TRUE(time.left);
  EXPECT_EQ(*time.left, ms(4000 + 3000 + 161 * 20 + 100 + 3000));
}

// Parts of a second are cut off, not rounded: 42900 ms reads 0:42. Hours appear only when there
// are some, and the minutes then take two digits: 3729 s is 3600 + 2 * 60 + 9, so 1:02:09. Without
// an estimate the second half of the text is dropped.
TEST(JobTimeText, ElapsedAndLeftInMinutesAndSeconds) {
  const struct {
    std::chrono::nanoseconds elapsed;
    std::optional<std::chrono::nanoseconds> left;
    const char* text;
  } cases[] = {
      {42900ms, 70s, "0:42 elapsed, about 1:10 left"},
      {112s, std::nullopt, "1:52 elapsed"},
      {0s, 0s, "0:00 elapsed, about 0:00 left"},
      {3729s, 599s, "1:02:09 elapsed, about 9:59 left"},
  };
  for (const auto& c : cases) {
    JobTime time;
    time.elapsed = c.elapsed;
    time.left = c.left;
    EXPECT_EQ(JobTimeText(time), c.text);
  }
}

}  // namespace
}  // namespace vantrel::app
