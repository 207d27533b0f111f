#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/workflow_runner.h"
#include "base/clock.h"
#include "upgrade/workflow_context.h"

namespace vantrel::app {

// How long a job has run and, while it can be told, how long it still
// takes.
struct JobTime {
  base::Clock::Duration elapsed{0};
  // Empty when nothing can be told: before a job, after its end, or while
  // a programming pass of an unknown size lies ahead.
  std::optional<base::Clock::Duration> left;
  bool ended = false;
};

// "0:42", "12:05", "1:02:09": a duration in whole seconds, cut down.
std::string DurationText(base::Clock::Duration duration);
// "0:42 elapsed, about 1:10 left", or "1:52 elapsed" with no estimate.
std::string JobTimeText(const JobTime& time);

// What a page of a programming pass is reckoned to take before the pass has
// measured its own pages: a report out and its answer back.
inline constexpr std::chrono::milliseconds kPageGuess{20};

// Times the running job on a base::Clock and estimates what is left of it:
// the known pauses of the stages still ahead (the mode phases' pauses
// before each connect attempt, the pause before the programming pass's end
// command), and the pages left of the programming pass at the rate the pass
// has shown so far (kPageGuess before its first page). Time a stage takes
// beyond its pauses (retries, exchanges) is not foreseen: the estimate is
// the least the job still needs. Fed by the frame (Start, End) and the
// job's stage and progress events, from any thread.
class JobTimer {
 public:
  explicit JobTimer(base::Clock& clock) : clock_(clock) {}

  // A job of `workflow` starts now; `pages`: the pages of the image it would
  // program, 0 when not known.
  void Start(Workflow workflow, int pages);
  void Phase(upgrade::JobPhase phase);
  void Progress(int done, int total);
  // The job ended (or stopped): the elapsed time stays, nothing is left.
  void End();

  JobTime Now() const;
  // Between Start and End.
  bool Running() const {
    std::lock_guard lock(mutex_);
    return started_ && !ended_;
  }

 private:
  base::Clock::Duration StageLeft(upgrade::JobPhase phase, base::Clock::TimePoint now) const;
  base::Clock::Duration PassLeft(int pagesLeft, base::Clock::TimePoint now) const;

  base::Clock& clock_;
  mutable std::mutex mutex_;
  bool started_ = false;
  bool ended_ = false;
  base::Clock::TimePoint start_{0};
  base::Clock::TimePoint end_{0};
  // The stages the job surely goes through that it has not entered yet.
  std::vector<upgrade::JobPhase> ahead_;
  std::optional<upgrade::JobPhase> phase_;
  base::Clock::TimePoint phaseStart_{0};
  int pages_ = 0;  // of the pass, as the image or the pass says
  int done_ = 0;
};

}  // namespace vantrel::app
