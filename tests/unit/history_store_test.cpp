// The history's SQLite store: rows back as they went in, the filters,
// several writers at once (two stores in one process, two processes), a
// damaged file set aside, a locked file, and a file of the earlier layout
// brought up to date.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "history/history_store.h"
#include "history/sqlite_history_store.h"
#include "support/temp_dir.h"

namespace vantrel::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-12-16T11:00:00Z and on.
const TimePoint kMorning = TimePoint(std::chrono::seconds(1797418800));

std::vector<std::uint8_t> Configuration(std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(448);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// A job with every field set; `n` makes it differ from the others.
JobRecord FullRecord(int n, const std::string& port = "1-1.3") {
  JobRecord r;
  r.started = kMorning + std::chrono::minutes(n) + 123ms;
  r.ended = r.started + 10s;
  r.host = "bench-7";
  r.port = port;
  r.job = "upgrade";
  r.deviceType = "PV4-STANDARD";
  r.versionBefore = "0.0.1.5";
  r.versionAfter = "0.0.6.0";
  r.configuration = Configuration(static_cast<std::uint8_t>(n));
  r.configurationSha256 = base::Sha256Hex(r.configuration);
  r.outcome = "failed";
  r.reasonKind = "bad_reply";
  r.reason = "Not every page was confirmed, 160 of 161 pages confirmed.";
  r.reasonDetail = "page 150 answered 0x4F4B";
  r.pages = 161;
  r.pagesConfirmed = 160;
  r.duration = 10050ms;
  r.program = "vantrel-cli 0.0.6.0";
  return r;
}

// A job that found no device: what was not read stays empty.
JobRecord BareRecord(int n) {
  JobRecord r;
  r.started = kMorning + std::chrono::minutes(n);
  r.ended = r.started;
  r.job = "version";
  r.outcome = "no device";
  r.program = "vantrel 0.0.6.0";
  return r;
}

void ExpectSame(const JobRecord& got, const JobRecord& want) {
  EXPECT_EQ(got.started, want.started);
  EXPECT_EQ(got.ended, want.ended);
  EXPECT_EQ(got.host, want.host);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.job, want.job);
  EXPECT_EQ(got.deviceType, want.deviceType);
  EXPECT_EQ(got.versionBefore, want.versionBefore);
  EXPECT_EQ(got.versionAfter, want.versionAfter);
  EXPECT_EQ(got.configuration, want.configuration);
  EXPECT_EQ(got.configurationSha256, want.configurationSha256);
  EXPECT_EQ(got.outcome, want.outcome);
  EXPECT_EQ(got.reasonKind, want.reasonKind);
  EXPECT_EQ(got.reason, want.reason);
  EXPECT_EQ(got.reasonDetail, want.reasonDetail);
  EXPECT_EQ(got.pages, want.pages);
  EXPECT_EQ(got.pagesConfirmed, want.pagesConfirmed);
  EXPECT_EQ(got.duration, want.duration);
  EXPECT_EQ(got.program, want.program);
}

std::vector<JobRecord> All(HistoryStore& store, const HistoryFilter& filter = {}) {
  auto rows = store.ListAll(filter);
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  return rows.ok() ? rows.value() : std::vector<JobRecord>{};
}

HistoryFilter OfPorts(std::vector<std::string> ports) {
  HistoryFilter filter;
  filter.ports = std::move(ports);
  return filter;
}

HistoryFilter Since(TimePoint since) {
  HistoryFilter filter;
  filter.since = since;
  return filter;
}

std::vector<std::int64_t> Ids(const std::vector<JobRecord>& rows) {
  std::vector<std::int64_t> ids;
  for (const JobRecord& row : rows) ids.push_back(row.id);
  return ids;
}

// The test's own connection to a file, for what the store must cope with.
Database OpenRaw(const fs::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  return Database(db);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
}

int UserVersion(const fs::path& file) {
  const Database db = OpenRaw(file);
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &raw, nullptr);
  const Statement statement(raw);
  return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir{"vantrel-history"};
  fs::path file = dir / "state" / "vantrel" / "history.sqlite3";
};

TEST_F(HistoryStoreTest, RowsComeBackAsTheyWentInWithIdsInOrder) {
  SqliteHistoryStore store(file);
  const JobRecord full = FullRecord(1);
  const JobRecord bare = BareRecord(2);
  ASSERT_TRUE(store.Record(full).ok());
  ASSERT_TRUE(store.Record(bare).ok());

  const std::vector<JobRecord> rows = All(store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Ids(rows), (std::vector<std::int64_t>{1, 2}));
  ExpectSame(rows[0], full);
  ExpectSame(rows[1], bare);
  EXPECT_FALSE(rows[1].pages.has_value());
  EXPECT_EQ(store.TakeNotice(), std::nullopt);

  // Another store on the same file (the next run of a program) reads them.
  SqliteHistoryStore later(file);
  ExpectSame(All(later).at(0), full);

  // The file holds configurations: it and the directories made for it are
  // this user's alone.
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// A job is recorded once its configuration is saved, so that a program
// ended at once leaves it in the history; its end then takes that row's
// place. A row that is gone by then (the file was set aside) becomes a new
// one: the end is never lost.
TEST_F(HistoryStoreTest, ARecordWithAnIdTakesThatRowsPlace) {
  SqliteHistoryStore store(file);
  JobRecord running = FullRecord(1);
  running.outcome = "unfinished";
  const auto first = store.Record(running);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(store.Record(BareRecord(2)).ok());
  JobRecord ended = FullRecord(1);
  ended.id = first.value();
  ended.outcome = "failed";
  const auto replaced = store.Record(ended);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced.value(), first.value());
  std::vector<JobRecord> rows = All(store);
  ASSERT_EQ(rows.size(), 2u);
  ExpectSame(rows[0], ended);

  ended.id = 99;
  const auto gone = store.Record(ended);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone.value(), 3);
  EXPECT_EQ(All(store).size(), 3u);
}

TEST_F(HistoryStoreTest, FiltersChooseTheRows) {
  SqliteHistoryStore store(file);
  // Rows 1-6: ports, times a minute apart, one text of its own each.
  const std::vector<std::string> ports = {"1-1.1", "1-1.2", "1-1.1", "sim-1", "1-1.2", "1-1.1"};
  for (int i = 0; i < 6; ++i) {
    JobRecord record = FullRecord(i, ports[static_cast<std::size_t>(i)]);
    record.reason = i == 3 ? "100% of 50_pages" : "page " + std::to_string(i);
    record.deviceType = i == 4 ? "PX-LCD1602" : "PV4-STANDARD";
    ASSERT_TRUE(store.Record(record).ok());
  }
  struct Case {
    const char* what;
    std::function<void(HistoryFilter&)> set;
    std::vector<std::int64_t> ids;
  };
  const auto since = [](int minute) { return kMorning + std::chrono::minutes(minute); };
  const std::vector<Case> cases = {
      {"everything", [](HistoryFilter&) {}, {1, 2, 3, 4, 5, 6}},
      {"one port", [](HistoryFilter& f) { f.ports = {"1-1.1"}; }, {1, 3, 6}},
      {"two ports", [](HistoryFilter& f) { f.ports = {"1-1.2", "sim-1"}; }, {2, 4, 5}},
      {"a port with no jobs", [](HistoryFilter& f) { f.ports = {"9-9"}; }, {}},
      {"one row", [](HistoryFilter& f) { f.id = 4; }, {4}},
      {"one row, at another port", [](HistoryFilter& f) { f.id = 4; f.ports = {"1-1.1"}; }, {}},
      {"since a start, inclusive", [&](HistoryFilter& f) { f.since = since(3) + 123ms; }, {4, 5, 6}},
      {"since, with a port",
       [&](HistoryFilter& f) {
         f.ports = {"1-1.1"};
         f.since = since(1);
       },
       {3, 6}},
      {"text in the type, either case", [](HistoryFilter& f) { f.text = "lcd16"; }, {5}},
      {"% and _ are letters, not wildcards", [](HistoryFilter& f) { f.text = "100% of 50_"; }, {4}},
      {"a wildcard alone finds only itself", [](HistoryFilter& f) { f.text = "_p"; }, {4}},
      {"newest first, at most two",
       [](HistoryFilter& f) {
         f.newestFirst = true;
         f.limit = 2;
       },
       {6, 5}},
  };
  for (const Case& c : cases) {
    HistoryFilter filter;
    c.set(filter);
    EXPECT_EQ(Ids(All(store, filter)), c.ids) << c.what;
  }

  HistoryFilter bare;
  bare.withConfiguration = false;
  const auto rows = All(store, bare);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].configuration.empty());
  EXPECT_FALSE(rows[0].configurationSha256.empty());

  const auto listed = store.Ports();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value(), (std::vector<std::string>{"1-1.1", "1-1.2", "sim-1"}));
}

// Two stores of one program (the jobs of two windows, or of a program and
// a listing) write at once; every row is kept once.
TEST_F(HistoryStoreTest, TwoStoresWriteAtOnce) {
  constexpr int kRows = 100;
  SqliteHistoryStore first(file);
  SqliteHistoryStore second(file);
  ASSERT_TRUE(first.Record(BareRecord(0)).ok());  // the file exists before both write
  const auto write = [](SqliteHistoryStore& store, const std::string& port) {
    for (int i = 0; i < kRows; ++i) EXPECT_TRUE(store.Record(FullRecord(i, port)).ok());
  };
  std::thread a(write, std::ref(first), "a");
  std::thread b(write, std::ref(second), "b");
  a.join();
  b.join();
  EXPECT_EQ(All(first, OfPorts({"a"})).size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(All(second, OfPorts({"b"})).size(), static_cast<std::size_t>(kRows));
  const auto ids = Ids(All(first));
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
}

// Two programs record their jobs in one file at the same moment: each is a
// process of its own, started together.
TEST_F(HistoryStoreTest, TwoProcessesWriteAtOnce) {
  constexpr int kRows = 200;
  constexpr int kProcesses = 2;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char byte;
      if (::read(go[0], &byte, 1) < 0) ::_exit(2);  // until the parent lets all go at once
      SqliteHistoryStore store(file);
      int failed = 0;
      for (int i = 0; i < kRows; ++i) {
        const auto recorded = store.Record(FullRecord(i, "process-" + std::to_string(p)));
        if (!recorded)
          std::fprintf(stderr, "process %d, row %d: %s\n", p, i, recorded.error().text().c_str());
        failed += !recorded.ok();
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);  // all children start writing now
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a row was not recorded";
  }
  SqliteHistoryStore store(file);
  for (int p = 0; p < kProcesses; ++p)
    EXPECT_EQ(All(store, OfPorts({"process-" + std::to_string(p)})).size(),
              static_cast<std::size_t>(kRows));
  EXPECT_EQ(All(store).size(), static_cast<std::size_t>(kRows * kProcesses));
}

// A program that holds the file longer than the store waits: the row is
// not recorded, the store says why, and the next one goes in once the file
// is free.
TEST_F(HistoryStoreTest, ALockedFileFailsTheRowOnlyWhileItIsLocked) {
  {
    SqliteHistoryStore made(file);
    ASSERT_TRUE(made.Record(BareRecord(0)).ok());
  }
  const Database holder = OpenRaw(file);
  Exec(holder.get(), "BEGIN EXCLUSIVE");
  SqliteHistoryStore store(file, {.busyTimeout = 0ms});
  const auto refused = store.Record(BareRecord(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, base::Error::Kind::kBusy);
  EXPECT_NE(refused.error().detail.find("locked"), std::string::npos) << refused.error().detail;
  EXPECT_NE(refused.error().detail.find(file.string()), std::string::npos);
  Exec(holder.get(), "COMMIT");
  EXPECT_TRUE(store.Record(BareRecord(2)).ok());
  EXPECT_EQ(All(store).size(), 2u);
  EXPECT_EQ(store.TakeNotice(), std::nullopt) << "a locked file is not damaged";
}

// A file that is not a database, or whose pages were damaged, is renamed
// aside under a dated name, whole, and a new history started; the notice
// says so once.
TEST_F(HistoryStoreTest, ADamagedFileIsSetAsideAndANewOneStarted) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const auto overwrite = [this](std::streamoff at, const std::string& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(at);
    out << bytes;
  };
  const std::vector<Case> cases = {
      {"not a database", [&] { std::ofstream(file, std::ios::trunc) << "operator notes, not rows"; }},
      {"a page of rows overwritten",
       [&] {
         {
           SqliteHistoryStore store(file);
           for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.Record(FullRecord(i)).ok());
         }
         // The table's first page, the file's second of 4096 bytes.
         overwrite(4096, std::string(4096, '\xA5'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    c.damage();
    std::ifstream in(file, std::ios::binary);
    const std::string damaged((std::istreambuf_iterator<char>(in)), {});

    SqliteHistoryStore store(file);
    // A listing meets the damage as a job's row would.
    ASSERT_TRUE(store.ListAll({}).ok() && store.Record(FullRecord(99)).ok());
    const auto notice = store.TakeNotice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(store.TakeNotice(), std::nullopt) << "the notice comes once";

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      if (const std::string name = entry.path().filename().string();
          name.starts_with("history-damaged-") && name.ends_with(".sqlite3"))
        aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    const std::string name = aside[0].filename().string();
    // history-damaged-YYYYMMDD-HHMMSS.sqlite3
    EXPECT_EQ(name.size(), std::string("history-damaged-20261216-043012.sqlite3").size()) << name;
    EXPECT_NE(notice->find(name), std::string::npos) << *notice;
    std::ifstream kept(aside[0], std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), damaged)
        << "the damaged file is kept as it was";
    const auto rows = All(store);
    ASSERT_EQ(rows.size(), 1u);
    ExpectSame(rows[0], FullRecord(99));
  }
}

// The first layout, as the program wrote it before the configuration was
// kept: its rows stay and gain the new fields, empty.
TEST_F(HistoryStoreTest, AFileOfTheEarlierLayoutIsBroughtUpToDate) {
  fs::create_directories(file.parent_path());
  {
    const Database db = OpenRaw(file);
    Exec(db.get(),
         "PRAGMA journal_mode = WAL;"
         "CREATE TABLE jobs (id INTEGER PRIMARY KEY, started_at INTEGER NOT NULL,"
         " ended_at INTEGER NOT NULL, host TEXT, port TEXT, job TEXT NOT NULL, device_type TEXT,"
         " version_before TEXT, version_after TEXT, outcome TEXT NOT NULL, reason_kind TEXT,"
         " reason TEXT, reason_detail TEXT, pages INTEGER, pages_confirmed INTEGER,"
         " duration_ms INTEGER NOT NULL, program TEXT NOT NULL);"
         "INSERT INTO jobs (started_at, ended_at, host, port, job, device_type, version_before,"
         " version_after, outcome, pages, pages_confirmed, duration_ms, program)"
         " VALUES (1797418800000, 1797418810000, 'bench-7', '1-1.3', 'upgrade', 'PV4-STANDARD',"
         " '0.0.1.5', '0.0.6.0', 'completed', 161, 161, 10000, 'vantrel-cli 0.0.5.0');"
         "PRAGMA user_version = 1;");
  }
  SqliteHistoryStore store(file);
  ASSERT_TRUE(store.Record(FullRecord(5)).ok());
  EXPECT_EQ(UserVersion(file), SqliteHistoryStore::kSchemaVersion);
  const auto rows = All(store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].started, kMorning);
  EXPECT_EQ(rows[0].program, "vantrel-cli 0.0.5.0");
  EXPECT_EQ(rows[0].versionAfter, "0.0.6.0");
  EXPECT_TRUE(rows[0].configuration.empty());
  EXPECT_TRUE(rows[0].configurationSha256.empty());
  ExpectSame(rows[1], FullRecord(5));
  // The new layout's index serves --since.
  EXPECT_EQ(Ids(All(store, Since(kMorning + 1s))), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(store.TakeNotice(), std::nullopt);
}

// A file of a layout newer than this program knows is neither changed nor
// set aside: the next version of the program still has its rows.
TEST_F(HistoryStoreTest, AFileOfANewerLayoutIsLeftAlone) {
  {
    SqliteHistoryStore made(file);
    ASSERT_TRUE(made.Record(BareRecord(0)).ok());
  }
  {
    const Database db = OpenRaw(file);
    Exec(db.get(), "PRAGMA user_version = 9");
  }
  SqliteHistoryStore store(file);
  const auto refused = store.Record(BareRecord(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, base::Error::Kind::kRefused);
  EXPECT_NE(refused.error().detail.find("newer"), std::string::npos) << refused.error().detail;
  EXPECT_FALSE(store.ListAll({}).ok());
  EXPECT_EQ(UserVersion(file), 9);
  EXPECT_EQ(store.TakeNotice(), std::nullopt);
}

TEST_F(HistoryStoreTest, AFileThatCanNotBeMadeFailsEachRowAndIsTriedAgain) {
  // Under a regular file no directory can be made, whoever runs the test.
  std::ofstream(dir / "state") << "not a directory";
  SqliteHistoryStore store(file);
  EXPECT_FALSE(store.Record(BareRecord(0)).ok());
  fs::remove(dir / "state");
  EXPECT_TRUE(store.Record(BareRecord(1)).ok()) << "the next row tries again";
}

TEST(NoHistoryStore, KeepsNothingAndSaysSoOnce) {
  NoHistoryStore store;
  EXPECT_TRUE(store.Record(BareRecord(0)).ok());
  EXPECT_EQ(store.TakeNotice(), std::string(NoHistoryStore::kNotice));
  EXPECT_TRUE(store.Record(BareRecord(1)).ok());
  EXPECT_EQ(store.TakeNotice(), std::nullopt);
  const auto listed = store.ListAll({});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().detail, "no history is kept on this system");
}

}  // namespace
}  // namespace vantrel::history
