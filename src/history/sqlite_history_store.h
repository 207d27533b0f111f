#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/history_store.h"

// The database library's handles, named here only as pointers.
struct sqlite3;
struct sqlite3_stmt;

namespace vantrel::history {

// What closes a connection and a statement.
struct DatabaseCloser {
  void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const;
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The history in an SQLite database file, one table of jobs.
//
// The file is opened at the first use and kept open; one that could not be
// opened is tried again at the next. It is in write-ahead-log mode, so
// several programs (and several stores in one program) write to it at once
// and readers never wait for writers; a writer waits for another one at
// most HistoryOptions::busyTimeout. Its layout is numbered by
// `PRAGMA user_version` and brought up to kSchemaVersion, step by step, as
// it is opened; a file of a newer layout is left alone and refused. A
// file that is not a database or is damaged is renamed aside under a dated
// name ("history-damaged-20261216-043012.sqlite3") and a new one started;
// the notice says so once.
//
// The file and the directories made for it are private to this user.
class SqliteHistoryStore final : public HistoryStore {
 public:
  // Version 1: the jobs table. Version 2: the saved configuration and its
  // SHA-256 in each row, and the indexes that --since and --port use.
  static constexpr int kSchemaVersion = 2;

  explicit SqliteHistoryStore(std::filesystem::path file, HistoryOptions options = {});
  ~SqliteHistoryStore() override;
  SqliteHistoryStore(const SqliteHistoryStore&) = delete;
  SqliteHistoryStore& operator=(const SqliteHistoryStore&) = delete;

  base::Result<void> Open() override;
  base::Result<std::int64_t> Record(const JobRecord& record) override;
  base::Result<void> List(const HistoryFilter& filter, const RowVisitor& visit) override;
  base::Result<std::vector<std::string>> Ports() override;
  std::optional<std::string> TakeNotice() override;
  std::filesystem::path Location() const override { return file_; }

 private:
  // All with mutex_ held. Runs `operation` on an open database; when the
  // file turns out to be damaged, sets it aside, starts a new one and runs
  // `operation` once more.
  template <typename Operation>
  base::Result<void> WithDatabase(Operation operation);
  // Opens the file and brings its layout up to date, or says why not;
  // `damaged` tells a file to set aside.
  base::Result<void> Connect(bool& damaged);
  base::Result<void> Migrate(bool& damaged);
  void Disconnect();
  // Renames the damaged file (and its log) aside; the name it got.
  base::Result<std::filesystem::path> SetAside();
  // Writes `record` as a new row, or in place of the row its id names when
  // that is there; `id` becomes the row's.
  base::Result<void> Insert(const JobRecord& record, bool& damaged, std::int64_t& id);
  // The statement of `sql`, prepared once per connection into `statement`.
  base::Result<sqlite3_stmt*> Prepared(Statement& statement, const char* sql, bool& damaged);
  // The failure of the last call on the connection, `code` its result.
  base::Error Failure(int code, bool& damaged) const;

  const std::filesystem::path file_;
  const HistoryOptions options_;
  std::mutex mutex_;
  Database db_;
  Statement insert_;
  Statement replace_;
  std::optional<std::string> notice_;
};

}  // namespace vantrel::history
