#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dialog_view.h"
#include "base/files.h"
#include "console/console_log.h"

namespace vantrel::app {

// Where the wall-clock time of each session log line comes from.
using WallClock = std::function<std::chrono::system_clock::time_point()>;


// The file of one day's session log: "session-2026-12-16.log".
std::string SessionLogFileName(std::chrono::system_clock::time_point time);

// A record of everything the console showed, kept across runs and never
// shortened: one file a day, session-YYYY-MM-DD.log, in `directory`, each
// console line written as "TIME TEXT", a header when a job opens and its
// verdict when it ends. Console clears leave it as it is.
//
// Each line goes to the file with one write(2) on a descriptor opened with
// O_APPEND: a crash loses no line that was complete, and two programs that
// log into the same day's file at once never cut into each other's lines.
// Files whose date is more than 90 days before today are removed when the
// log is created.
//
// Safe to use from any thread. Writing never throws and never blocks a
// job: the first failure is kept for TakeFailure, and later lines are
// tried again (and dropped while they fail).
class SessionLog {
 public:
  static constexpr int kKeepDays = 90;

  // `program` ("vantrel-cli 0.0.6.0") heads each job. `linePrefix` goes in
  // front of the text of each line (after its time), so that the lines of
  // jobs that run side by side, one per device, say whose they are.
  SessionLog(std::filesystem::path directory, std::string program, WallClock now = {},
             std::string linePrefix = {});
  // Writes a line that the console left unfinished.
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Hands one console change on: runs are joined into lines, each written
  // when its "\r\n" arrives. Called by the console with its lock held; it
  // calls nothing back.
  void OnConsoleEvent(const console::ConsoleEvent& event);

  // A job's frame opened: `job` ("upgrade"), the device as the link holds
  // it ("application mode"), and the backup directory.
  void BeginJob(std::string_view job, std::string_view device,
                const std::filesystem::path& backupDirectory);
  // The job ended: the device's version and type as the job last read them
  // (the version after programming, else the one before), the failure
  // behind the verdict when one is known ("reason: timeout: ..."), and the
  // verdict.
  void EndJob(const JobVerdict& verdict);

  // The reason of the first write that failed, once; nullopt otherwise and
  // on every later call.
  std::optional<std::string> TakeFailure();

  const std::filesystem::path& Directory() const { return directory_; }

  // Creates `directory` and the missing ones above it, private to this
  // user (base::MakePrivateDirectory); its error when that fails or it is
  // not a directory.
  static base::Result<void> MakeDirectory(const std::filesystem::path& directory);
  // Removes the session logs in `directory` dated more than kKeepDays
  // before the day of `today`; other files stay.
  static void RemoveOldFiles(const std::filesystem::path& directory,
                             std::chrono::system_clock::time_point today);

 private:
  // With mutex_ held.
  void WriteLine(std::string_view text);
  void FlushPartialLine();
  void Fail(std::string reason);

  const std::filesystem::path directory_;
  const std::string program_;
  const WallClock now_;
  const std::string linePrefix_;
  std::mutex mutex_;
  std::string partial_;  // the current console line until its "\r\n"
  std::string fileName_;  // the day's file that fd_ holds open
  base::UniqueFd fd_;
  std::string line_;  // reused for each line written
  bool failed_ = false;
  std::optional<std::string> failure_;
};

}  // namespace vantrel::app
