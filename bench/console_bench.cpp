// The log console under a long run: the cost of one append as the console
// grows, and the export of a large log as Rich Text Format.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "console/ccx_rich_edit_ctrl.h"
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

void AppendLine(CCXRichEditCtrl& console, int i) {
  const LineFormat& format = kPalette[i % kPalette.size()];
  console.Append(LineTexts()[i % kLines], format.colour, format.bold, format.height);
}

// One append into a console that already holds state.range(0) lines. The
// time per append should not depend on that number.
void BM_AppendLine(benchmark::State& state) {
  CCXRichEditCtrl console;
  const auto existing = static_cast<int>(state.range(0));
  for (int i = 0; i < existing; ++i) AppendLine(console, i);
  int i = 0;
  for (auto _ : state) AppendLine(console, i++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLine)->Arg(0)->Arg(100'000)->Arg(1'000'000)->Iterations(kLines);

// Saving a log of 100,000 lines: the snapshot of the console and its
// document, as the save command takes them.
void BM_ExportRtf(benchmark::State& state) {
  CCXRichEditCtrl console;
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
