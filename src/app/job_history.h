#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/session_log.h"
#include "app/workflow_runner.h"
#include "base/clock.h"
#include "history/history_store.h"
#include "upgrade/workflows.h"

namespace vantrel::app {

// What the frame knows of a job that has ended.
struct FinishedJob {
  Workflow workflow = Workflow::kUpgrade;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  base::Clock::Duration duration{0};
  std::string host;
  std::string port;
  // "vantrel-cli 0.0.6.0".
  std::string program;
  upgrade::WorkflowResult result;
  // The outcome's name when it is not the result's own ("interrupted" for
  // a job that the program ended before the job's own end).
  std::optional<std::string> outcome;
};

// The history's row of `job`: versions as texts, the failure's kind as a
// machine reads it, the saved configuration with its SHA-256.
history::JobRecord HistoryRecordOf(const FinishedJob& job);

// The listener on the results of one dialog's jobs that keeps each of them
// in the history: the frame says when a job starts and when it ends, and
// the job is recorded once. A row that can not be recorded fails nothing:
// JobEnded hands back what to tell the operator.
//
// Safe to use from any thread: a job's worker ends it, or the program's
// main thread when it ends the program before the job's own end.
class JobHistory {
 public:
  // `now` gives the wall-clock times of the rows (empty: the system's
  // clock); `clock` the job's duration, as the job's own pauses count it.
  JobHistory(std::shared_ptr<history::HistoryStore> store, std::string program, WallClock now,
             base::Clock& clock);

  // A job's frame opened, for the unit at `port` (empty: not known).
  void JobStarted(Workflow workflow, std::string port);
  // The job that started last has found and saved `result` so far (the
  // configuration above all) and is about to change the device: recorded
  // now as "unfinished", so that a program ended at once (killed, the power
  // gone) leaves the configuration in the history; JobEnded replaces the
  // row. A row that can not be recorded now is said when the job ends.
  void JobUnderway(const upgrade::WorkflowResult& result);
  // The job that started last ended with `result` (named `outcome` when
  // that is not the result's own): recorded unless it already was. The
  // lines to show the operator in yellow: why it was not recorded, and the
  // store's own notice; none when all went well.
  std::vector<std::string> JobEnded(const upgrade::WorkflowResult& result,
                                    std::optional<std::string> outcome = std::nullopt);

  history::HistoryStore& Store() { return *store_; }

 private:
  struct Started {
    Workflow workflow;
    std::chrono::system_clock::time_point wall;
    base::Clock::TimePoint clock;
    std::string port;
    // The row recorded while the job ran; 0: none yet.
    std::int64_t row = 0;
  };
  // The row of the open job as it stands, with `result` and `outcome`.
  history::JobRecord RecordOfOpenJob(const upgrade::WorkflowResult& result,
                                     std::optional<std::string> outcome) const;

  const std::shared_ptr<history::HistoryStore> store_;
  const std::string program_;
  const std::string host_;
  const WallClock now_;
  base::Clock& clock_;
  std::mutex mutex_;
  // The job that has started and is not recorded yet.
  std::optional<Started> open_;
};

}  // namespace vantrel::app
