// Host cost of the programming pass: obtaining, splitting and checking the
// embedded image, and the time per exchange of a whole pass against a
// device that answers at once, so that only the program's own work counts.

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "console/ccx_rich_edit_ctrl.h"
#include "device/cusb_hardware.h"
#include "unit/scripted_hid.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/firmware_image.h"
#include "upgrade/program_firmware.h"

namespace {

using namespace vantrel;

// One begin command, 161 pages of two halves, one end command.
constexpr int kExchangesPerPass = 324;

void BM_ReadEmbeddedImage(benchmark::State& state) {
  const upgrade::EmbeddedFirmware firmware;
  for (auto _ : state) {
    auto image = upgrade::ReadFirmwareImage(*firmware.Image());
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_ReadEmbeddedImage)->Unit(benchmark::kMicrosecond);

void BM_ProgramFirmwarePerExchange(benchmark::State& state) {
  fakes::ScriptedHid hid;
  hid.state->record = false;
  device::CUSBHardWare link(hid.bus);
  if (link.ConnectBootloader()) {
    state.SkipWithError("no device");
    return;
  }
  console::CCXRichEditCtrl console;
  base::VirtualClock clock;
  const upgrade::WorkflowContext ctx{link, console, clock, {}, {}};
  const upgrade::EmbeddedFirmware firmware;
  for (auto _ : state) {
    const auto outcome = upgrade::ProgramFirmware(ctx, firmware);
    if (!outcome.Confirmed()) state.SkipWithError("pass not confirmed");
    state.PauseTiming();
    console.Clear();
    state.ResumeTiming();
  }
  // Time per exchange: the inverse of exchanges per second.
  state.counters["per_exchange"] =
      benchmark::Counter(kExchangesPerPass,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProgramFirmwarePerExchange)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
