/*
 * Turns a job's result into a history row and writes it through the store, at most one open job at
 * a time. JobStarted fills open_, JobUnderway may write a provisional row and keep its id there,
 * and JobEnded writes the final row under that id and empties open_. Without an open job the last
 * two do nothing. The mutex is held across the store calls, so these steps never interleave
 * between threads.
 */
#include "app/job_history.h"

#include <utility>

#include "base/result.h"
#include "base/sha256.h"
#include "upgrade/device_reports.h"

namespace vantrel::app {

namespace {

std::string VersionOrEmpty(const std::optional<std::uint16_t>& version) {
  return version ? upgrade::VersionText(*version) : std::string();
}

}  // namespace

history::JobRecord HistoryRecordOf(const FinishedJob& job) {
  const upgrade::WorkflowResult& r = job.result;
  history::JobRecord record;
  record.started = job.started;
  record.ended = job.ended;
  record.host = job.host;
  record.port = job.port;
  record.job = JobName(job.workflow);
  record.deviceType = r.deviceType.value_or("");
  record.versionBefore = VersionOrEmpty(r.versionBefore);
  record.versionAfter = VersionOrEmpty(r.versionAfter);
  record.configuration = r.savedConfiguration;
  // With no saved configuration the hash field stays unset, so a row never carries the hash of
  // empty data.
  if (!r.savedConfiguration.empty())
    record.configurationSha256 = base::Sha256Hex(r.savedConfiguration);
  record.outcome = job.outcome.value_or(upgrade::OutcomeName(r.outcome));
  if (r.cause.failed()) {
    record.reasonKind = base::KindCode(r.cause.kind);
    record.reasonDetail = r.cause.detail;
  }
  record.reason = r.reason;
  if (r.programming) {
    record.pages = r.programming->pages;
    record.pagesConfirmed = r.programming->pagesConfirmed;
  }
  // The cast drops fractions of a millisecond: 1999.9 ms is stored as 1999.
  record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(job.duration);
  record.program = job.program;
  return record;
}

JobHistory::JobHistory(std::shared_ptr<history::HistoryStore> store, std::string program,
                       WallClock now, base::Clock& clock)
    : store_(std::move(store)),
      program_(std::move(program)),
      host_(history::HostName()),
      now_(now ? std::move(now) : WallClock([] { return std::chrono::system_clock::now(); })),
      clock_(clock) {}

void JobHistory::JobStarted(Workflow workflow, std::string port) {
  std::lock_guard lock(mutex_);
  // The file is opened as the job starts, so that its end, which a program
  // ending at once may cut short, costs only the row. A failure here is
  // said when the row is not recorded.
  (void)store_->Open();
  // Replaces a job still open; the row id starts again at 0, so the new job can not overwrite the
  // earlier one's row.
  open_ = Started{workflow, now_(), clock_.now(), std::move(port)};
}

// Dereferences open_ unchecked: the caller holds mutex_ and has made sure that a job is open.
history::JobRecord JobHistory::RecordOfOpenJob(const upgrade::WorkflowResult& result,
                                               std::optional<std::string> outcome) const {
  FinishedJob job;
  job.workflow = open_->workflow;
  job.started = open_->wall;
  job.ended = now_();
  job.duration = clock_.now() - open_->clock;
  job.host = host_;
  job.port = open_->port;
  job.program = program_;
  job.result = result;
  job.outcome = std::move(outcome);
  history::JobRecord record = HistoryRecordOf(job);
  record.id = open_->row;
  return record;
}

void JobHistory::JobUnderway(const upgrade::WorkflowResult& result) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  const base::Result<std::int64_t> recorded = store_->Record(RecordOfOpenJob(result, "unfinished"));
  // After a failed write the id stays as it was, and JobEnded tries again with it.
  if (recorded) open_->row = recorded.value();
}

std::vector<std::string> JobHistory::JobEnded(const upgrade::WorkflowResult& result,
                                              std::optional<std::string> outcome) {
  std::lock_guard lock(mutex_);
  if (!open_) return {};
  const history::JobRecord record = RecordOfOpenJob(result, std::move(outcome));
  // Emptied only after the record is built from it, and before the write: a second JobEnded finds
  // no job and adds no row, even if this write fails.
  open_.reset();
  const base::Result<std::int64_t> recorded = store_->Record(record);
  std::vector<std::string> lines;
  if (auto notice = store_->TakeNotice()) lines.push_back(std::move(*notice));
  // An id above 0 means JobUnderway's write succeeded: with id 7 the unfinished row remains, with
  // 0 there is none.
  if (!recorded)
    lines.push_back("The history can not be written (" + recorded.error().detail + "); this job is " +
                    (record.id > 0 ? "in it as unfinished." : "not in it."));
  return lines;
}

}  // namespace vantrel::app
