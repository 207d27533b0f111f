// The history: what recording one job costs, and what `vantrel-cli history
// --since DATE` costs over a history of 100,000 jobs.
//
// Goals: a row per job under 1 ms; a listing since a date over 100,000 rows
// under 100 ms. The files live in the temporary directory (TMPDIR) and are
// removed at the end; the 100,000-row history is made once per run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "history/history_text.h"
#include "history/sqlite_history_store.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kLongHistory = 100000;
const history::TimePoint kFirst = history::TimePoint(std::chrono::seconds(1797418800));

// A scratch directory of this run's own, removed when the program ends.
struct Scratch {
  Scratch() : path(fs::temp_directory_path() / ("vantrel-history-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};
Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// An upgrade as a station records it: every field set, the 448 bytes of a
// configuration among them.
history::JobRecord UpgradeRow(int n) {
  history::JobRecord r;
  r.started = kFirst + std::chrono::seconds(n);
  r.ended = r.started + 10s;
  r.host = "station-3";
  r.port = "1-1." + std::to_string(1 + n % 8);
  r.job = "upgrade";
  r.deviceType = "PV4-STANDARD";
  r.versionBefore = "0.0.1.5";
  r.versionAfter = "0.0.6.0";
  r.configuration.resize(448);
  for (std::size_t i = 0; i < r.configuration.size(); ++i)
    r.configuration[i] = static_cast<std::uint8_t>(n + static_cast<int>(i));
  r.configurationSha256 = base::Sha256Hex(r.configuration);
  r.outcome = n % 50 == 0 ? "failed" : "completed";
  if (n % 50 == 0) {
    r.reasonKind = "bad_reply";
    r.reason = "Not every page was confirmed, 160 of 161 pages confirmed.";
  }
  r.pages = 161;
  r.pagesConfirmed = n % 50 == 0 ? 160 : 161;
  r.duration = 10100ms;
  r.program = "vantrel-cli 0.0.6.0";
  return r;
}

// One job's row into a history that is open already (a window, or the jobs
// of several devices after the first).
void BM_RecordJob(benchmark::State& state) {
  const fs::path file = TheScratch().path / "record.sqlite3";
  fs::remove(file);
  history::SqliteHistoryStore store(file);
  if (!store.Open()) state.SkipWithError("the history can not be opened");
  int n = 0;
  for (auto _ : state)
    if (!store.Record(UpgradeRow(n++))) state.SkipWithError("a row was not recorded");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordJob)->Unit(benchmark::kMicrosecond);

// What one `vantrel-cli upgrade` pays: the file opened (it exists), then
// the row.
void BM_OpenAndRecordJob(benchmark::State& state) {
  const fs::path file = TheScratch().path / "open-record.sqlite3";
  fs::remove(file);
  { history::SqliteHistoryStore(file).Open(); }
  int n = 0;
  for (auto _ : state) {
    history::SqliteHistoryStore store(file);
    if (!store.Record(UpgradeRow(n++))) state.SkipWithError("a row was not recorded");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenAndRecordJob)->Unit(benchmark::kMicrosecond);

// The 100,000-row history, made once.
const fs::path& LongHistory() {
  static const fs::path file = [] {
    const fs::path made = TheScratch().path / "long.sqlite3";
    history::SqliteHistoryStore store(made);
    for (int n = 0; n < kLongHistory; ++n) store.Record(UpgradeRow(n));
    return made;
  }();
  return file;
}

// `vantrel-cli history --since DATE` over 100,000 rows, as its table (or
// with `--json`, every field): a new store on the file, the rows since the
// date read and written as text. Argument 0: how many of the rows started
// since the date; argument 1: 1 for JSON lines.
void BM_HistorySince(benchmark::State& state) {
  const fs::path& file = LongHistory();
  const auto matched = static_cast<int>(state.range(0));
  const bool json = state.range(1) != 0;
  history::HistoryFilter filter;
  filter.since = kFirst + std::chrono::seconds(kLongHistory - matched);
  filter.withConfiguration = json;
  std::size_t rows = 0;
  for (auto _ : state) {
    history::SqliteHistoryStore store(file);
    std::string out = json ? std::string() : history::TableHeader();
    rows = 0;
    const auto listed = store.List(filter, [&](const history::JobRecord& row) {
      out += json ? history::JsonLine(row) : history::TableLine(row);
      ++rows;
      // The program writes in pieces of 64 KiB; here they are dropped.
      if (out.size() >= 1 << 16) {
        benchmark::DoNotOptimize(out.data());
        out.clear();
      }
    });
    if (!listed) state.SkipWithError("the history can not be read");
    benchmark::DoNotOptimize(out.data());
  }
  if (rows != static_cast<std::size_t>(matched)) state.SkipWithError("not the rows since the date");
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_HistorySince)
    ->ArgsProduct({{1000, kLongHistory}, {0, 1}})
    ->ArgNames({"since_rows", "json"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
