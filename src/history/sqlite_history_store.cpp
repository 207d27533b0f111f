#include "history/sqlite_history_store.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/local_time.h"

namespace vantrel::history {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Kind = base::Error::Kind;

void DatabaseCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

namespace {

// The steps from one layout to the next: step N turns version N into
// version N + 1 and says so in the file's header, in the transaction that
// makes the change.
constexpr const char* kMigrations[] = {
    // Version 1: one row per job.
    "CREATE TABLE jobs ("
    " id INTEGER PRIMARY KEY,"
    " started_at INTEGER NOT NULL,"  // milliseconds since 1970-01-01 UTC
    " ended_at INTEGER NOT NULL,"
    " host TEXT,"
    " port TEXT,"
    " job TEXT NOT NULL,"
    " device_type TEXT,"
    " version_before TEXT,"
    " version_after TEXT,"
    " outcome TEXT NOT NULL,"
    " reason_kind TEXT,"
    " reason TEXT,"
    " reason_detail TEXT,"
    " pages INTEGER,"
    " pages_confirmed INTEGER,"
    " duration_ms INTEGER NOT NULL,"
    " program TEXT NOT NULL);"
    "PRAGMA user_version = 1;",
    // Version 2: the configuration a job saved, and the indexes of the
    // listings by time and by port.
    "ALTER TABLE jobs ADD COLUMN configuration BLOB;"
    "ALTER TABLE jobs ADD COLUMN configuration_sha256 TEXT;"
    "CREATE INDEX jobs_started_at ON jobs (started_at);"
    "CREATE INDEX jobs_port ON jobs (port, started_at);"
    "PRAGMA user_version = 2;",
};
static_assert(std::size(kMigrations) == SqliteHistoryStore::kSchemaVersion);

constexpr char kInsert[] =
    "INSERT INTO jobs (started_at, ended_at, host, port, job, device_type, version_before,"
    " version_after, configuration, configuration_sha256, outcome, reason_kind, reason,"
    " reason_detail, pages, pages_confirmed, duration_ms, program)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The same columns in the same order, in place of one row's.
constexpr char kReplace[] =
    "UPDATE jobs SET (started_at, ended_at, host, port, job, device_type, version_before,"
    " version_after, configuration, configuration_sha256, outcome, reason_kind, reason,"
    " reason_detail, pages, pages_confirmed, duration_ms, program)"
    " = (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) WHERE id = ?";

// The columns of a listing, in the order ReadRow takes them; the
// configuration's place is filled by ListStatement.
constexpr char kColumnsBefore[] =
    "SELECT id, started_at, ended_at, host, port, job, device_type, version_before,"
    " version_after, ";
constexpr char kColumnsAfter[] =
    ", configuration_sha256, outcome, reason_kind, reason, reason_detail, pages,"
    " pages_confirmed, duration_ms, program FROM jobs WHERE 1";
// The texts the text filter looks in, each matched with the one pattern.
constexpr char kTextFilter[] =
    " AND (port LIKE :text ESCAPE '\\' OR job LIKE :text ESCAPE '\\'"
    " OR device_type LIKE :text ESCAPE '\\' OR version_before LIKE :text ESCAPE '\\'"
    " OR version_after LIKE :text ESCAPE '\\' OR outcome LIKE :text ESCAPE '\\'"
    " OR reason_kind LIKE :text ESCAPE '\\' OR reason LIKE :text ESCAPE '\\'"
    " OR reason_detail LIKE :text ESCAPE '\\' OR host LIKE :text ESCAPE '\\'"
    " OR program LIKE :text ESCAPE '\\' OR configuration_sha256 LIKE :text ESCAPE '\\')";

std::int64_t Milliseconds(TimePoint time) {
  return std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
}

TimePoint TimeOf(std::int64_t ms) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(milliseconds(ms)));
}

// An empty text is kept as NULL: not read, not known.
int BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  if (text.empty()) return sqlite3_bind_null(statement, index);
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_STATIC);
}

int BindNumber(sqlite3_stmt* statement, int index, const std::optional<int>& number) {
  if (!number) return sqlite3_bind_null(statement, index);
  return sqlite3_bind_int(statement, index, *number);
}

std::string TextAt(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::optional<int> NumberAt(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int(statement, column);
}

JobRecord ReadRow(sqlite3_stmt* statement) {
  JobRecord row;
  int column = 0;
  row.id = sqlite3_column_int64(statement, column++);
  row.started = TimeOf(sqlite3_column_int64(statement, column++));
  row.ended = TimeOf(sqlite3_column_int64(statement, column++));
  row.host = TextAt(statement, column++);
  row.port = TextAt(statement, column++);
  row.job = TextAt(statement, column++);
  row.deviceType = TextAt(statement, column++);
  row.versionBefore = TextAt(statement, column++);
  row.versionAfter = TextAt(statement, column++);
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
  row.configuration.assign(bytes, bytes + sqlite3_column_bytes(statement, column));
  ++column;
  row.configurationSha256 = TextAt(statement, column++);
  row.outcome = TextAt(statement, column++);
  row.reasonKind = TextAt(statement, column++);
  row.reason = TextAt(statement, column++);
  row.reasonDetail = TextAt(statement, column++);
  row.pages = NumberAt(statement, column++);
  row.pagesConfirmed = NumberAt(statement, column++);
  row.duration = milliseconds(sqlite3_column_int64(statement, column++));
  row.program = TextAt(statement, column++);
  return row;
}

// `text` as a LIKE pattern that finds it anywhere, with its own per cent
// signs, underscores and backslashes escaped.
std::string ContainsPattern(const std::string& text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

bool Missing(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

fs::path WithSuffix(const fs::path& path, const char* suffix) {
  return fs::path(path.string() + suffix);
}

}  // namespace

SqliteHistoryStore::SqliteHistoryStore(fs::path file, HistoryOptions options)
    : file_(std::move(file)), options_(options) {}

SqliteHistoryStore::~SqliteHistoryStore() { Disconnect(); }

base::Error SqliteHistoryStore::Failure(int code, bool& damaged) const {
  const int primary = code & 0xFF;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) damaged = true;
  Kind kind = Kind::kIo;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) kind = Kind::kBusy;
  if (primary == SQLITE_PERM || primary == SQLITE_READONLY || primary == SQLITE_AUTH)
    kind = Kind::kPermissionDenied;
  const char* message = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code);
  return {kind, file_.string() + ": " + message};
}

void SqliteHistoryStore::Disconnect() {
  insert_.reset();
  replace_.reset();
  db_.reset();
}

base::Result<void> SqliteHistoryStore::Connect(bool& damaged) {
  if (db_) return {};
  if (file_.has_parent_path()) {
    if (const base::Result<void> made = base::MakePrivateDirectory(file_.parent_path()); !made)
      return base::Error{Kind::kIo, made.error().detail};
  }
  // Made here, private, before the library opens it: its log and index
  // files take its mode.
  if (Missing(file_)) {
    if (const base::Result<base::UniqueFd> made = base::OpenForAppend(file_); !made)
      return base::Error{Kind::kIo, file_.string() + ": " + made.error().detail};
  }
  sqlite3* opened = nullptr;
  const int code = sqlite3_open_v2(file_.string().c_str(), &opened,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Closed again on every way out, also when the open failed.
  Database db(opened);
  if (code != SQLITE_OK)
    return base::Error{Kind::kIo,
                       file_.string() + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(code))};
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), static_cast<int>(options_.busyTimeout.count()));
  db_ = std::move(db);
  base::Result<void> migrated = Migrate(damaged);
  if (!migrated) Disconnect();
  return migrated;
}

base::Result<void> SqliteHistoryStore::Migrate(bool& damaged) {
  sqlite3* db = db_.get();
  // Write-ahead logging lets programs write at once and read while another
  // writes; a commit is then flushed to the disk at each checkpoint, not
  // at each row. The mode stays with the file. Two programs that open a new
  // file at once both ask for it, and the one that would have to wait for
  // the other is told busy at once rather than wait: the other one is
  // making the change, and the rows go in either way.
  if (const int code = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
      code != SQLITE_OK && (code & 0xFF) != SQLITE_BUSY)
    return Failure(code, damaged);
  if (const int code = sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
      code != SQLITE_OK)
    return Failure(code, damaged);
  const auto version = [&](int& value) {
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
    const Statement statement(raw);
    if (code == SQLITE_OK) code = sqlite3_step(raw);
    if (code != SQLITE_ROW) return code;
    value = sqlite3_column_int(raw, 0);
    return SQLITE_OK;
  };
  int current = 0;
  if (const int code = version(current); code != SQLITE_OK) return Failure(code, damaged);
  const auto newer = [&] {
    return base::Error{Kind::kRefused, file_.string() + " has a newer layout (" +
                                           std::to_string(current) +
                                           ") than this program knows; it is left as it is"};
  };
  if (current > kSchemaVersion) return newer();
  if (current == kSchemaVersion) return {};
  // One program brings the layout up to date; another that waited for it
  // finds it done.
  if (const int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      code != SQLITE_OK)
    return Failure(code, damaged);
  int code = version(current);
  if (code == SQLITE_OK && current > kSchemaVersion) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return newer();
  }
  for (int step = current; code == SQLITE_OK && step < kSchemaVersion; ++step)
    code = sqlite3_exec(db, kMigrations[step], nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return {};
  const base::Error failure = Failure(code, damaged);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return failure;
}

base::Result<fs::path> SqliteHistoryStore::SetAside() {
  const std::tm local = base::LocalTime(std::chrono::system_clock::now());
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = file_.stem().string() + "-damaged-" + stamp;
  const std::string extension = file_.extension().string();
  fs::path aside = file_.parent_path() / (base + extension);
  for (int n = 2; !Missing(aside); ++n)
    aside = file_.parent_path() / (base + "-" + std::to_string(n) + extension);
  std::error_code error;
  fs::rename(file_, aside, error);
  if (error)
    return base::Error{Kind::kIo, file_.string() + " is damaged and can not be renamed aside: " +
                                      error.message()};
  // Its log goes with it; the index of the log is made again from nothing.
  if (!Missing(WithSuffix(file_, "-wal")))
    fs::rename(WithSuffix(file_, "-wal"), WithSuffix(aside, "-wal"), error);
  fs::remove(WithSuffix(file_, "-shm"), error);
  return aside;
}

template <typename Operation>
base::Result<void> SqliteHistoryStore::WithDatabase(Operation operation) {
  bool damaged = false;
  base::Result<void> result = Connect(damaged);
  if (result) result = operation(damaged);
  if (!damaged) return result;
  Disconnect();
  const base::Result<fs::path> aside = SetAside();
  if (!aside) return aside.error();
  notice_ = "The history file " + file_.string() + " was damaged; it is kept as " +
            aside->filename().string() + " and a new one was started.";
  damaged = false;
  result = Connect(damaged);
  if (result) result = operation(damaged);
  if (damaged) Disconnect();
  return result;
}

base::Result<sqlite3_stmt*> SqliteHistoryStore::Prepared(Statement& statement, const char* sql,
                                                         bool& damaged) {
  if (!statement) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr);
    statement.reset(raw);
    if (code != SQLITE_OK) return Failure(code, damaged);
  }
  sqlite3_stmt* s = statement.get();
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return s;
}

namespace {

// Binds the columns of kInsert and kReplace, from 1 on; the index after them.
int BindRecord(sqlite3_stmt* s, const JobRecord& r) {
  int index = 1;
  sqlite3_bind_int64(s, index++, Milliseconds(r.started));
  sqlite3_bind_int64(s, index++, Milliseconds(r.ended));
  BindText(s, index++, r.host);
  BindText(s, index++, r.port);
  BindText(s, index++, r.job);
  BindText(s, index++, r.deviceType);
  BindText(s, index++, r.versionBefore);
  BindText(s, index++, r.versionAfter);
  if (r.configuration.empty())
    sqlite3_bind_null(s, index++);
  else
    sqlite3_bind_blob(s, index++, r.configuration.data(), static_cast<int>(r.configuration.size()),
                      SQLITE_STATIC);
  BindText(s, index++, r.configurationSha256);
  BindText(s, index++, r.outcome);
  BindText(s, index++, r.reasonKind);
  BindText(s, index++, r.reason);
  BindText(s, index++, r.reasonDetail);
  BindNumber(s, index++, r.pages);
  BindNumber(s, index++, r.pagesConfirmed);
  sqlite3_bind_int64(s, index++, r.duration.count());
  BindText(s, index++, r.program);
  return index;
}

// Runs a bound statement to its end; nothing of the record is held after.
int Step(sqlite3_stmt* s) {
  const int code = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return code;
}

}  // namespace

base::Result<void> SqliteHistoryStore::Insert(const JobRecord& r, bool& damaged, std::int64_t& id) {
  // A row recorded while the job ran is replaced; when it is gone (the
  // file was set aside since), the record becomes a new row.
  if (r.id > 0) {
    const base::Result<sqlite3_stmt*> replace = Prepared(replace_, kReplace, damaged);
    if (!replace) return replace.error();
    sqlite3_bind_int64(replace.value(), BindRecord(replace.value(), r), r.id);
    if (const int code = Step(replace.value()); code != SQLITE_DONE) return Failure(code, damaged);
    if (sqlite3_changes(db_.get()) == 1) {
      id = r.id;
      return {};
    }
  }
  const base::Result<sqlite3_stmt*> insert = Prepared(insert_, kInsert, damaged);
  if (!insert) return insert.error();
  BindRecord(insert.value(), r);
  if (const int code = Step(insert.value()); code != SQLITE_DONE) return Failure(code, damaged);
  id = sqlite3_last_insert_rowid(db_.get());
  return {};
}

base::Result<void> SqliteHistoryStore::Open() {
  std::lock_guard lock(mutex_);
  return WithDatabase([](bool&) { return base::Result<void>(); });
}

base::Result<std::int64_t> SqliteHistoryStore::Record(const JobRecord& record) {
  std::lock_guard lock(mutex_);
  std::int64_t id = 0;
  const base::Result<void> recorded =
      WithDatabase([&](bool& damaged) { return Insert(record, damaged, id); });
  if (!recorded) return recorded.error();
  return id;
}

base::Result<void> SqliteHistoryStore::List(const HistoryFilter& filter, const RowVisitor& visit) {
  std::string sql = kColumnsBefore;
  sql += filter.withConfiguration ? "configuration" : "NULL";
  sql += kColumnsAfter;
  if (!filter.ports.empty()) {
    sql += " AND port IN (?";
    for (std::size_t i = 1; i < filter.ports.size(); ++i) sql += ", ?";
    sql += ")";
  }
  if (filter.since) sql += " AND started_at >= ?";
  if (filter.id) sql += " AND id = ?";
  if (!filter.text.empty()) sql += kTextFilter;
  // In the order of their start, which the index on it gives without a
  // sort (also when only the rows since a date are wanted).
  sql += filter.newestFirst ? " ORDER BY started_at DESC, id DESC" : " ORDER BY started_at, id";
  if (filter.limit) sql += " LIMIT ?";
  const std::string pattern = ContainsPattern(filter.text);

  std::lock_guard lock(mutex_);
  return WithDatabase([&](bool& damaged) -> base::Result<void> {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
    const Statement statement(raw);
    if (prepared != SQLITE_OK) return Failure(prepared, damaged);
    int index = 1;
    for (const std::string& port : filter.ports) BindText(raw, index++, port);
    if (filter.since) sqlite3_bind_int64(raw, index++, Milliseconds(*filter.since));
    if (filter.id) sqlite3_bind_int64(raw, index++, *filter.id);
    if (!filter.text.empty()) {
      index = sqlite3_bind_parameter_index(raw, ":text");
      sqlite3_bind_text(raw, index++, pattern.data(), static_cast<int>(pattern.size()),
                        SQLITE_STATIC);
    }
    if (filter.limit)
      sqlite3_bind_int64(raw, index++, static_cast<sqlite3_int64>(*filter.limit));
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) visit(ReadRow(raw));
    if (code != SQLITE_DONE) return Failure(code, damaged);
    return {};
  });
}

base::Result<std::vector<std::string>> SqliteHistoryStore::Ports() {
  std::vector<std::string> ports;
  std::lock_guard lock(mutex_);
  const base::Result<void> listed = WithDatabase([&](bool& damaged) -> base::Result<void> {
    ports.clear();
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(
        db_.get(), "SELECT DISTINCT port FROM jobs WHERE port IS NOT NULL ORDER BY port", -1, &raw,
        nullptr);
    const Statement statement(raw);
    if (prepared != SQLITE_OK) return Failure(prepared, damaged);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) ports.push_back(TextAt(raw, 0));
    if (code != SQLITE_DONE) return Failure(code, damaged);
    return {};
  });
  if (!listed) return listed.error();
  return ports;
}

std::optional<std::string> SqliteHistoryStore::TakeNotice() {
  std::lock_guard lock(mutex_);
  return std::exchange(notice_, std::nullopt);
}

}  // namespace vantrel::history
