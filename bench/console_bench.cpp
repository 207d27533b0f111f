// The log console under a long run: the cost of one append into a console
// that already holds a given number of lines, and the export of a large log
// as Rich Text Format.
//
//   cmake --build build -j2 --target console_bench
//   build/bin/console_bench                         # everything
//   build/bin/console_bench --benchmark_filter=Append
//
// BM_AppendLine/existing:N/merging:M times batches of kBatch appends into a
// console refilled to exactly N lines before each batch (untimed), after one
// untimed fill and clear, so that the memory the appends use is warm and the
// length does not drift while it is measured. merging:1 appends lines all in
// one format, so each one joins the previous run (the programming pass's
// page lines); merging:0 cycles through every format the program writes, so
// each line starts a run of its own. Quote per_append's median.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "console/console_log.h"
#include "console/palette.h"
#include "console/rtf_writer.h"

namespace {

using namespace vantrel::console;

struct LineFormat {
  COLORREF colour;
  bool bold;
  int height;
};

// Every colour, weight and height the program writes in.
constexpr std::array<LineFormat, 12> kPalette = {{
    {kGreen, false, kNormalHeight},
    {kGreen, true, kNormalHeight},
    {kYellow, false, kNormalHeight},
    {kYellow, true, kLargeHeight},
    {kRed, false, kNormalHeight},
    {kRed, true, kNormalHeight},
    {kRed, true, kLargeHeight},
    {kRed, true, kHugeHeight},
    {kCyan, true, kNormalHeight},
    {kLightCyan, false, kNormalHeight},
    {kWhite, false, kNormalHeight},
    {kYellowGreen, true, kNormalHeight},
}};

constexpr int kLines = 100'000;

// Texts of the lengths a log holds, from a short heading to a long notice,
// built before any timing starts.
const std::vector<std::string>& LineTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    all.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      switch (i % 4) {
        case 0:
          all.push_back("Page " + std::to_string(i) + " programmed.\r\n");
          break;
        case 1:
          all.push_back(">Try Detecting application mode device.[B]\r\n");
          break;
        case 2:
          all.push_back("Your device firmware version is " + std::to_string(i) + "\r\n");
          break;
        default:
          all.push_back("(4)When the program prompts the need to enter the application mode,\r\n");
      }
    }
    return all;
  }();
  return texts;
}

void AppendLine(ConsoleLog& console, int i, bool merging) {
  const LineFormat& format = merging ? kPalette[2] : kPalette[i % kPalette.size()];
  console.Append(LineTexts()[i % kLines], format.colour, format.bold, format.height);
}

void AppendLine(ConsoleLog& console, int i) { AppendLine(console, i, false); }

constexpr int kBatch = 1'000;

// One append into a console that already holds state.range(0) lines, in
// one format throughout (state.range(1) == 1) or in changing formats. The
// time per append should depend on neither.
void BM_AppendLine(benchmark::State& state) {
  const auto existing = static_cast<int>(state.range(0));
  const bool merging = state.range(1) != 0;
  ConsoleLog console;
  auto refill = [&] {
    console.Clear();
    for (int i = 0; i < existing; ++i) AppendLine(console, i, merging);
  };
  // Once as far as a batch goes, so that every allocation the timed
  // appends make has been made and touched before.
  for (int i = 0; i < existing + kBatch; ++i) AppendLine(console, i, merging);
  for (auto _ : state) {
    refill();
    const auto start = std::chrono::steady_clock::now();
    for (int i = existing; i < existing + kBatch; ++i) AppendLine(console, i, merging);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["per_append"] = benchmark::Counter(
      kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendLine)
    ->ArgNames({"existing", "merging"})
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Saving a log of 100,000 lines: the snapshot of the console and its
// document, as the save command takes them.
void BM_ExportRtf(benchmark::State& state) {
  ConsoleLog console;
  for (int i = 0; i < kLines; ++i) AppendLine(console, i);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string document = WriteRtf(console.Snapshot());
    bytes = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportRtf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
