// Speed of the programming pass over the USB guest's real stack: hidapi,
// hidraw, usbhid, dummy_hcd, the HID gadget, vantrel-devsim's bridge and the
// emulated boot loader. guest-tests.sh runs it inside the guest against a
// vantrel-devsim in boot loader mode, with VANTREL_DEVSIM_CONTROL naming the
// devsim's control pipe; the host's benchmarks do not.
//
// - BM_ExchangeOverUsb: one report out and its reply back, for a report the
//   boot loader answers at once: the floor of one exchange on this wire.
// - BM_ProgrammingPassOverUsb: the programming pass of the embedded image,
//   324 exchanges (one begin, two halves for each of 161 pages, one end),
//   per pass and per exchange, against 324 times the floor measured just
//   before. The pass's own 100 ms pause before the end command runs on a
//   virtual clock, so only the exchanges count.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "console/console_log.h"
#include "device/device_identity.h"
#include "device/device_link.h"
#include "platform/linux/hidapi_bus.h"
#include "sim/sim_device.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/program_firmware.h"
#include "usb-guest/guest_hotplug.h"

namespace {

using namespace vantrel;
using namespace std::chrono_literals;
using guest::SteadyClock;

constexpr int kExchangesPerPass = 324;
// Generous: the guest runs under emulation, and the device re-enumerates.
constexpr auto kAppearLimit = 20s;

struct Guest {
  platform::linux::HidapiBus bus;
  guest::Hotplug hotplug;
};

Guest& TheGuest() {
  static Guest guest;
  return guest;
}

std::unique_ptr<device::HidDevice> WaitForBootloader() {
  Guest& g = TheGuest();
  return guest::WaitForDevice(g.bus, g.hotplug, device::kBootloaderProduct,
                              SteadyClock::now() + kAppearLimit);
}

// One exchange of a report that is no boot loader line; true when the
// boot loader's "unknown" reply came back.
bool Exchange(device::HidDevice& device) {
  device::Report out{};
  device::Report in{};
  return device.write(out) && device.read(in, 1000ms) == device::ReadStatus::kOk &&
         in[1] == sim::kReplyUnknown;
}

// The mean time of `count` exchanges, in microseconds: comparable with the
// pass's mean time per exchange, stalls of the emulated machine included.
double FloorMicros(device::HidDevice& device, int count) {
  const auto start = SteadyClock::now();
  for (int i = 0; i < count; ++i)
    if (!Exchange(device)) return 0;
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count() / count;
}

void BM_ExchangeOverUsb(benchmark::State& state) {
  const std::unique_ptr<device::HidDevice> device = WaitForBootloader();
  if (!device) {
    state.SkipWithError("the boot loader did not appear");
    return;
  }
  for (auto _ : state) {
    if (!Exchange(*device)) {
      state.SkipWithError("an exchange got no reply");
      break;
    }
  }
}
BENCHMARK(BM_ExchangeOverUsb)->Unit(benchmark::kMicrosecond)->Iterations(1000)->Repetitions(3);

// Asks vantrel-devsim to restart in boot loader mode.
bool SwitchToBootloader() {
  const char* path = std::getenv("VANTREL_DEVSIM_CONTROL");
  if (path == nullptr) return false;
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr char kCommand[] = "bootloader\n";
  const bool written = ::write(fd, kCommand, sizeof kCommand - 1) == sizeof kCommand - 1;
  ::close(fd);
  return written;
}

void BM_ProgrammingPassOverUsb(benchmark::State& state) {
  Guest& g = TheGuest();
  device::DeviceLink link(g.bus);
  console::ConsoleLog console;
  base::VirtualClock pauses;
  const upgrade::WorkflowContext ctx{link, console, pauses, {}, {}};
  const upgrade::EmbeddedFirmware firmware;
  double floorMicros = 0;
  double passSeconds = 0;
  for (auto _ : state) {
    std::unique_ptr<device::HidDevice> device = WaitForBootloader();
    if (!device) {
      state.SkipWithError("the boot loader did not appear");
      break;
    }
    if (floorMicros == 0) floorMicros = FloorMicros(*device, 200);
    device.reset();
    if (!link.ConnectBootloader()) {
      state.SkipWithError("the link did not find the boot loader");
      break;
    }
    const auto start = SteadyClock::now();
    const upgrade::ProgrammingOutcome outcome = upgrade::ProgramFirmware(ctx, firmware);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    state.SetIterationTime(seconds);
    passSeconds += seconds;
    if (!outcome.Confirmed()) {
      const std::string why = "the device did not confirm the pass: begin " +
                              std::to_string(outcome.beginAcknowledged) + ", pages " +
                              std::to_string(outcome.pagesConfirmed) + " of " +
                              std::to_string(outcome.pages) + ", end " +
                              std::to_string(outcome.endAcknowledged);
      state.SkipWithError(why.c_str());
      break;
    }
    // The pass ended with the device restarting its new application; it
    // goes back to the boot loader for the next pass, and its application
    // must be seen to leave first.
    link.Disconnect();
    console.Clear();
    if (!SwitchToBootloader()) {
      state.SkipWithError("cannot write to VANTREL_DEVSIM_CONTROL");
      break;
    }
    g.hotplug.waitFor(device::HotplugEvent::Kind::kRemoval, {}, SteadyClock::now() + kAppearLimit);
  }
  const double exchanges = static_cast<double>(state.iterations()) * kExchangesPerPass;
  if (exchanges == 0 || floorMicros == 0) return;
  const double perExchange = passSeconds * 1e6 / exchanges;
  state.counters["per_exchange_us"] = perExchange;
  state.counters["floor_us"] = floorMicros;
  state.counters["vs_floor"] = perExchange / floorMicros;
}
BENCHMARK(BM_ProgrammingPassOverUsb)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
