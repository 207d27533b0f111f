// The station (app::StationCore) against emulated units on virtual time:
//
// - BM_ArrivalToFirstLine: host time from a unit's arrival to the first
//   line its job writes (goal: under 100 ms). On virtual time the pauses
//   cost nothing, so what is measured is the host's own work.
// - BM_EightSockets: units per simulated hour of eight sockets fed
//   together, round after round, against the floor the pauses set: eight
//   units per the simulated time one unit's job takes alone (goal: within
//   5 %).
// - BM_TenThousandUnits: the resident memory the process grew by over
//   10,000 units through eight sockets (one in 50 upgraded, the others up
//   to date), after the first 1,000 (goal: under 5 MB).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/station_core.h"
#include "base/clock.h"
#include "sim/firmware_builder.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/temp_dir.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

constexpr std::uint16_t kOldVersion = 0x0015;
constexpr std::uint16_t kImageVersion = 0x0060;

// Hears the first console text after Arm().
class FirstLineView final : public app::StationView {
 public:
  void Arm() {
    std::lock_guard lock(mutex_);
    seen_ = false;
  }
  void ConsoleText(const std::string&, const console::TextRun&) override {
    std::lock_guard lock(mutex_);
    if (!seen_) {
      seen_ = true;
      at_ = std::chrono::steady_clock::now();
      cv_.notify_all();
    }
  }
  std::chrono::steady_clock::time_point Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return seen_; });
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool seen_ = false;
  std::chrono::steady_clock::time_point at_;
};

// A station on an emulated bus of its own, on virtual time.
struct Bench {
  explicit Bench(app::StationView& view) {
    app::StationSettings settings;
    settings.ports.backupRoot = scratch.path();
    settings.autoStart = true;
    station = std::make_unique<app::StationCore>(bus, clock, settings, view);
    bus.setHotplugListener([this](const device::HotplugEvent& event) { station->OnDeviceEvent(event); });
    station->Begin();
  }
  ~Bench() {
    bus.setHotplugListener({});
    station.reset();
  }
  std::unique_ptr<sim::SimDevice> Unit(const std::string& port, std::uint16_t version) {
    sim::SimDeviceOptions options;
    options.port = port;
    options.version = version;
    options.plugged = false;
    auto unit = std::make_unique<sim::SimDevice>(bus, options);
    sim::Flash flash = unit->flash();
    const sim::Flash own = sim::UnitConfiguration(options.deviceType, ++units);
    for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r) flash[r] = own[r];
    unit->setFlash(flash);
    return unit;
  }

  const vantrel::testing::TempDir scratch{"vantrel-station-bench"};
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::unique_ptr<app::StationCore> station;
  std::uint32_t units = 0;
};

void BM_ArrivalToFirstLine(benchmark::State& state) {
  FirstLineView view;
  Bench bench(view);
  for (auto _ : state) {
    auto unit = bench.Unit("b-1", kOldVersion);
    view.Arm();
    const auto start = std::chrono::steady_clock::now();
    unit->plug();
    const auto first = view.Wait();
    state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    bench.station->Wait();
    unit.reset();
  }
}
BENCHMARK(BM_ArrivalToFirstLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One round: a unit of each of `versions` plugged in together, one a
// socket, and taken out when all their jobs have ended.
void Round(Bench& bench, const std::vector<std::uint16_t>& versions) {
  std::vector<std::unique_ptr<sim::SimDevice>> units;
  for (std::size_t s = 0; s < versions.size(); ++s)
    units.push_back(bench.Unit("b-" + std::to_string(s + 1), versions[s]));
  {
    // Awake, a member holds simulated time still while the units arrive,
    // so their jobs start at one moment.
    bench.clock.addMember();
    const base::ClockMember holding(bench.clock);
    for (auto& unit : units) unit->plug();
  }
  bench.station->Wait();
  units.clear();
  bench.station->Wait();
}

// Simulated seconds of `rounds` rounds of `sockets` units to upgrade.
double RoundsTime(Bench& bench, int sockets, int rounds) {
  const auto start = bench.clock.now();
  for (int round = 0; round < rounds; ++round)
    Round(bench, std::vector<std::uint16_t>(sockets, kOldVersion));
  return std::chrono::duration<double>(bench.clock.now() - start).count();
}

void BM_EightSockets(benchmark::State& state) {
  constexpr int kRounds = 5;
  double perHour = 0;
  double floor = 0;
  for (auto _ : state) {
    app::StationView quiet;
    Bench alone(quiet);
    const double one = RoundsTime(alone, 1, 1);
    Bench eight(quiet);
    const double all = RoundsTime(eight, 8, kRounds);
    floor = 8 * 3600 / one;
    perHour = 8 * kRounds * 3600 / all;
  }
  state.counters["units_per_hour"] = perHour;
  state.counters["floor_per_hour"] = floor;
  state.counters["of_floor"] = perHour / floor;
}
BENCHMARK(BM_EightSockets)->Unit(benchmark::kSecond)->Iterations(1);

long ResidentKilobytes() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_TenThousandUnits(benchmark::State& state) {
  constexpr int kUnits = 10000;
  constexpr int kWarm = 1000;
  long warm = 0;
  long end = 0;
  for (auto _ : state) {
    app::StationView quiet;
    Bench bench(quiet);
    for (int done = 0; done < kUnits; done += 8) {
      if (done == kWarm) warm = ResidentKilobytes();
      std::vector<std::uint16_t> versions;
      for (int s = 0; s < 8; ++s) versions.push_back((done + s) % 50 == 0 ? kOldVersion : kImageVersion);
      Round(bench, versions);
    }
    end = ResidentKilobytes();
    state.counters["units"] = bench.station->Snapshot().counts.units;
  }
  state.counters["rss_growth_kb"] = static_cast<double>(end - warm);
  state.counters["rss_kb"] = static_cast<double>(end);
}
BENCHMARK(BM_TenThousandUnits)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
