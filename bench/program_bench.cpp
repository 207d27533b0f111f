// Host cost of the programming pass, in two parts that add up to what a job
// spends: reading the embedded image (splitting, checking and converting its
// text, once per job), and the exchanges of a whole pass over an image read
// once in the set-up, timed per exchange against a device that answers at
// once, so that only the program's own work counts.
//
//   cmake --build build -j2 --target program_bench
//   build/bin/program_bench                      # all, 10 repetitions each
//   build/bin/program_bench --benchmark_filter=ReadEmbeddedImage
//
// Quote the medians; on a shared machine say its load alongside.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#include "base/clock.h"
#include "console/console_log.h"
#include "device/device_link.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "unit/scripted_hid.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/firmware_image.h"
#include "upgrade/program_firmware.h"

namespace {

using namespace vantrel;

// One begin command, 161 pages of two halves, one end command.
constexpr int kExchangesPerPass = 324;

// The embedded image read once, as every pass below uses it.
const upgrade::FirmwareImage& ParsedImage() {
  static const upgrade::FirmwareImage image = [] {
    auto read = upgrade::ReadFirmwareImage(*upgrade::EmbeddedFirmware().Image());
    if (!read) std::abort();
    return std::move(*read);
  }();
  return image;
}

// Reading the image alone: what ProgramFirmware(ctx, source) adds to the
// passes below.
void BM_ReadEmbeddedImage(benchmark::State& state) {
  const upgrade::EmbeddedFirmware firmware;
  for (auto _ : state) {
    auto image = upgrade::ReadFirmwareImage(*firmware.Image());
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_ReadEmbeddedImage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// A whole pass over the image read once, against the scripted device of the
// unit tests, which answers every report at once: the program's own work
// per exchange (report building, link, log lines), without the image read.
void BM_ProgramFirmwarePerExchange(benchmark::State& state) {
  fakes::ScriptedHid hid;
  hid.state->record = false;
  device::DeviceLink link(hid.bus);
  if (!link.ConnectBootloader()) {
    state.SkipWithError("no device");
    return;
  }
  console::ConsoleLog console;
  base::VirtualClock clock;
  const upgrade::WorkflowContext ctx{link, console, clock, {}, {}};
  const upgrade::FirmwareImage& image = ParsedImage();
  for (auto _ : state) {
    const auto outcome = upgrade::ProgramFirmware(ctx, image);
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

// The same pass against the emulated boot loader with no reply latency: the
// program's work plus the emulated device's checks of every report.
void BM_ProgramEmulatedDevicePerExchange(benchmark::State& state) {
  base::VirtualClock clock;
  sim::SimBus bus(clock);
  sim::SimDeviceOptions options;
  options.personality = sim::Personality::kBootloader;
  options.reenumerationDelay = base::Clock::Duration::zero();
  sim::SimDevice device(bus, options);
  device::DeviceLink link(bus);
  console::ConsoleLog console;
  const upgrade::WorkflowContext ctx{link, console, clock, {}, {}};
  const upgrade::FirmwareImage& image = ParsedImage();
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass ends with the device restarting its new application: send
    // it back to the boot loader before the next one.
    device.switchPersonality(sim::Personality::kBootloader);
    clock.advance(std::chrono::milliseconds(1));
    if (!link.ConnectBootloader()) state.SkipWithError("no boot loader");
    console.Clear();
    state.ResumeTiming();
    const auto outcome = upgrade::ProgramFirmware(ctx, image);
    if (!outcome.Confirmed()) state.SkipWithError("pass not confirmed");
  }
  state.counters["per_exchange"] =
      benchmark::Counter(kExchangesPerPass,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProgramEmulatedDevicePerExchange)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
