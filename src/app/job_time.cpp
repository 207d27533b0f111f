#include "app/job_time.h"

#include <algorithm>
#include <cstdio>

#include "upgrade/mode_phases.h"
#include "upgrade/program_firmware.h"

namespace vantrel::app {

namespace {

using upgrade::JobPhase;
using Duration = base::Clock::Duration;

// The stages each job goes through when all goes well. The version query
// waits for the device only when it is not there at once: that stage is
// counted from the moment it is entered.
std::vector<JobPhase> StagesOf(Workflow workflow) {
  switch (workflow) {
    case Workflow::kUpgrade:
      return {JobPhase::kApplicationMode, JobPhase::kBackup, JobPhase::kBootloaderMode,
              JobPhase::kProgramming, JobPhase::kReturn, JobPhase::kRestore};
    case Workflow::kBootloaderUpgrade:
      return {JobPhase::kBootloaderMode, JobPhase::kProgramming, JobPhase::kReturn,
              JobPhase::kRestore};
    case Workflow::kRestore: return {JobPhase::kRestore};
    case Workflow::kVersionQuery:
    case Workflow::kDiscardRecord: break;
  }
  return {};
}

// The pauses of a stage other than the programming pass: three connect
// attempts, each after its pause, and one pause more before the first
// entry's header (the upgrade's and the version query's).
Duration StagePauses(JobPhase phase) {
  switch (phase) {
    case JobPhase::kApplicationMode: return 4 * upgrade::kAttemptPause;
    case JobPhase::kBootloaderMode:
    case JobPhase::kReturn: return 3 * upgrade::kAttemptPause;
    case JobPhase::kBackup:
    case JobPhase::kProgramming:
    case JobPhase::kRestore: break;
  }
  return Duration{0};
}

}  // namespace

std::string DurationText(Duration duration) {
  const long long seconds =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

std::string JobTimeText(const JobTime& time) {
  std::string text = DurationText(time.elapsed) + " elapsed";
  if (time.left) text += ", about " + DurationText(*time.left) + " left";
  return text;
}

void JobTimer::Start(Workflow workflow, int pages) {
  std::lock_guard lock(mutex_);
  started_ = true;
  ended_ = false;
  start_ = phaseStart_ = clock_.now();
  ahead_ = StagesOf(workflow);
  phase_.reset();
  pages_ = std::max(pages, 0);
  done_ = 0;
}

void JobTimer::Phase(JobPhase phase) {
  std::lock_guard lock(mutex_);
  phase_ = phase;
  phaseStart_ = clock_.now();
  // The stages before this one were passed (or skipped, as a job that
  // finds its device at once skips the wait for it).
  if (const auto at = std::find(ahead_.begin(), ahead_.end(), phase); at != ahead_.end())
    ahead_.erase(ahead_.begin(), at + 1);
  if (phase == JobPhase::kProgramming) done_ = 0;
}

void JobTimer::Progress(int done, int total) {
  std::lock_guard lock(mutex_);
  if (total > 0) pages_ = total;
  done_ = std::clamp(done, 0, std::max(total, 0));
}

void JobTimer::End() {
  std::lock_guard lock(mutex_);
  if (!started_ || ended_) return;
  ended_ = true;
  end_ = clock_.now();
}

Duration JobTimer::PassLeft(int pagesLeft, base::Clock::TimePoint now) const {
  // The pass's own rate once it has pages behind it.
  const Duration perPage =
      phase_ == JobPhase::kProgramming && done_ > 0 ? (now - phaseStart_) / done_ : Duration(kPageGuess);
  return perPage * std::max(pagesLeft, 0) + upgrade::kPauseBeforeEnd;
}

Duration JobTimer::StageLeft(JobPhase phase, base::Clock::TimePoint now) const {
  if (phase == JobPhase::kProgramming) return PassLeft(pages_ - done_, now);
  return std::max(Duration{0}, StagePauses(phase) - (now - phaseStart_));
}

JobTime JobTimer::Now() const {
  std::lock_guard lock(mutex_);
  JobTime time;
  if (!started_) return time;
  const base::Clock::TimePoint now = ended_ ? end_ : clock_.now();
  time.elapsed = now - start_;
  time.ended = ended_;
  if (ended_) return time;
  Duration left{0};
  bool passAhead = phase_ == JobPhase::kProgramming;
  if (phase_) left += StageLeft(*phase_, now);
  for (const JobPhase phase : ahead_) {
    if (phase == JobPhase::kProgramming) {
      passAhead = true;
      left += PassLeft(pages_, now);
    } else {
      left += StagePauses(phase);
    }
  }
  if (passAhead && pages_ == 0) return time;
  time.left = left;
  return time;
}

}  // namespace vantrel::app
