#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vantrel::history {

using TimePoint = std::chrono::system_clock::time_point;

// One job of one unit as the history keeps it. Texts that were not read
// (a version, the type) are empty.
struct JobRecord {
  // Given by the store, counting from 1; 0 before the job is recorded.
  std::int64_t id = 0;
  // Wall-clock times, kept to the millisecond.
  TimePoint started;
  TimePoint ended;
  std::string host;
  // The unit's USB port path ("1-1.3"); empty when it is not known.
  std::string port;
  // The command line's word for the job: "upgrade", "bootloader-upgrade",
  // "version", "restore".
  std::string job;
  std::string deviceType;
  std::string versionBefore;  // "0.0.1.5"
  std::string versionAfter;
  // The configuration the job saved before it changed the unit (448
  // bytes), and its SHA-256; both empty when it saved none.
  std::vector<std::uint8_t> configuration;
  std::string configurationSha256;
  // "completed", "failed", "ended early", "no device", "interrupted" (the
  // program ended the job), or "unfinished": recorded while it ran, and the
  // program never got to record its end.
  std::string outcome;
  // Why it did not complete: the failure's kind as a machine reads it
  // ("timeout"), the sentence the operator was shown, and the failure in
  // words; all empty when it completed.
  std::string reasonKind;
  std::string reason;
  std::string reasonDetail;
  // The programming pass: pages sent and those the unit confirmed; unset
  // when the job did not program.
  std::optional<int> pages;
  std::optional<int> pagesConfirmed;
  std::chrono::milliseconds duration{0};
  // The program and its version that ran the job: "vantrel-cli 0.0.6.0".
  std::string program;
};

// Which rows a listing gives, in the order of their start (of their ids
// for jobs that started in the same millisecond).
struct HistoryFilter {
  // Only these ports; empty: every port.
  std::vector<std::string> ports;
  // Only jobs started at or after this time.
  std::optional<TimePoint> since;
  // Only the row with this id.
  std::optional<std::int64_t> id;
  // Only rows where this text appears (letters of either case) in one of
  // the texts: port, job, type, versions, outcome, reason and its kind and
  // detail, host, program, the configuration's SHA-256. Empty: every row.
  std::string text;
  // The newest first, and at most this many.
  bool newestFirst = false;
  std::optional<std::size_t> limit;
  // Whether each row brings its configuration's bytes (a listing for the
  // screen has no use for them).
  bool withConfiguration = true;
};

// The history of every job of every unit: one row per job, kept across
// runs and shared by the programs that run at the same time.
//
// Safe to use from any thread. Nothing it does fails a job: a row that can
// not be recorded is said once by the job that ended, and the job's result
// stands.
class HistoryStore {
 public:
  using RowVisitor = std::function<void(const JobRecord&)>;

  virtual ~HistoryStore() = default;

  // Makes ready now what the first row would (a file opened and brought up
  // to date), so that recording a job later costs only its row; ok, or why
  // not (each later use tries again).
  virtual base::Result<void> Open() { return {}; }
  // Keeps `record` as a new row, its id the store's to give, or, when its id
  // names a row that is there, in that row's place (a job recorded while it
  // runs, then as it ended); the row's id, or why it could not be kept.
  virtual base::Result<std::int64_t> Record(const JobRecord& record) = 0;
  // Hands each row that `filter` lets through to `visit`, one at a time, in
  // order; ok, or why they could not be read (some rows may have been
  // handed on by then).
  virtual base::Result<void> List(const HistoryFilter& filter, const RowVisitor& visit) = 0;
  // The ports that rows name, each once, in order; empty ones left out.
  virtual base::Result<std::vector<std::string>> Ports() = 0;
  // What the operator should be told once about the store itself (a
  // damaged file set aside, no history on this system); nullopt otherwise
  // and on every later call.
  virtual std::optional<std::string> TakeNotice() = 0;
  // Where the rows are kept, for messages; empty when nowhere.
  virtual std::filesystem::path Location() const = 0;

  // The rows of List as one list.
  base::Result<std::vector<JobRecord>> ListAll(const HistoryFilter& filter);
};

// A system without the database library: nothing is kept, which its
// notice says once; a listing fails saying so.
class NoHistoryStore final : public HistoryStore {
 public:
  static constexpr char kNotice[] = "No history of the jobs is kept on this system.";

  base::Result<std::int64_t> Record(const JobRecord& record) override;
  base::Result<void> List(const HistoryFilter& filter, const RowVisitor& visit) override;
  base::Result<std::vector<std::string>> Ports() override;
  std::optional<std::string> TakeNotice() override;
  std::filesystem::path Location() const override { return {}; }

 private:
  std::atomic<bool> noticeTaken_{false};
};

struct HistoryOptions {
  // How long a write waits for another program that holds the database
  // before it gives up (the job is then not recorded).
  std::chrono::milliseconds busyTimeout{2000};
};

// The history kept in `file`, which is made (with the directories above
// it, private to this user) when first written; on a system without the
// database library, a NoHistoryStore. Nothing is opened yet: a file that
// can not be opened says so at its first use.
std::shared_ptr<HistoryStore> OpenHistory(const std::filesystem::path& file,
                                          HistoryOptions options = {});

// This computer's name, for the rows of its jobs; empty when unknown.
std::string HostName();

}  // namespace vantrel::history
