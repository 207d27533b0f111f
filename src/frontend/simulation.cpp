#include "frontend/simulation.h"

#include "base/files.h"
#include "base/text.h"
#include "frontend/exit_code.h"
#include "frontend/sim_bench.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace vantrel::frontend {

namespace {

using namespace std::chrono_literals;

// The last "exit-at" entry counts, whatever port it names.
std::optional<std::uint64_t> ExitAt(const LaunchOptions& options) {
  std::optional<std::uint64_t> transfer;
  for (const SimFault& fault : options.simFaults)
    if (fault.kind == "exit-at") transfer = static_cast<std::uint64_t>(*fault.value);
  return transfer;
}

// Where the device at `port` keeps its state: the --sim-state file of the
// one device, or a file named after its port in the --sim-state directory.
std::string StateFileOf(const LaunchOptions& options, const std::string& port) {
  // An empty name passes through and means that no state is kept. With two devices and the
  // directory "states", "sim-1" gets "sim-1.state" inside it.
  if (options.simStateFile.empty() || options.simDevices == 1) return options.simStateFile;
  return (std::filesystem::path(options.simStateFile) / (port + ".state")).string();
}

}  // namespace

base::Result<std::unique_ptr<Simulation>> Simulation::Create(const LaunchOptions& options,
                                                             base::Clock& clock,
                                                             const device::BootloaderKey& key) {
  std::unique_ptr<Simulation> simulation(new Simulation(clock));
  if (!options.simBench.empty()) {
    if (base::Result<void> added = simulation->AddBench(options, key); !added)
      return added.error();
    return simulation;
  }
  if (!options.simStateFile.empty() && options.simDevices > 1) {
    std::error_code code;
    std::filesystem::create_directories(options.simStateFile, code);
    if (code)
      return base::Error{base::Error::Kind::kIo, "Can not make the state directory " +
                                                     base::ShownPath(options.simStateFile) + " (" +
                                                     code.message() + ")."};
  }
  for (int index = 0; index < options.simDevices; ++index)
    if (base::Result<void> added = simulation->AddDevice(options, index, key); !added)
      return added.error();
  if (const std::optional<std::uint64_t> exitAt = ExitAt(options))
    simulation->bus_.setTransferListener([last = *exitAt](std::uint64_t transfer) {
      if (transfer == last) std::_Exit(Status(ExitCode::kKilled));
    });
  return simulation;
}

base::Result<void> Simulation::AddDevice(const LaunchOptions& options, int index,
                                         const device::BootloaderKey& key) {
  const std::string port = SimPort(index);
  const std::string stateFile = StateFileOf(options, port);
  bool fromState = false;
  if (!stateFile.empty()) {
    std::error_code code;
    fromState = std::filesystem::exists(stateFile, code);
    if (code)
      return base::Error{base::Error::Kind::kIo, "Can not examine the state file " +
                                                     base::ShownPath(stateFile) + " (" +
                                                     code.message() + ")."};
  }

  sim::SimDeviceOptions device;
  device.personality = options.simMode == LaunchOptions::SimMode::kBootloader
                           ? sim::Personality::kBootloader
                           : sim::Personality::kApplication;
  device.version = options.simVersion;
  if (options.simType) device.deviceType = *options.simType;
  if (options.simReenumMs) device.reenumerationDelay = std::chrono::milliseconds(*options.simReenumMs);
  device.bootloaderKey = key;
  device.plugged = options.simMode != LaunchOptions::SimMode::kAbsent && !fromState;
  device.port = port;
  devices_.push_back({std::make_unique<sim::SimDevice>(bus_, device), stateFile});
  sim::SimDevice& added = *devices_.back().device;
  if (fromState) {
    if (base::Result<void> loaded = added.loadState(stateFile); !loaded) return loaded;
    if (options.simMode == LaunchOptions::SimMode::kAbsent) added.unplug();
  }
  added.setFaults(SimFaultsOf(options.simFaults, options.readTimeout, port));
  if (stateFile.empty()) return {};
  if (!fromState) {
    if (base::Result<void> saved = added.saveState(stateFile); !saved) return saved;
  }
  added.setStateListener(
      [this, stateFile](const sim::DeviceState& state) { KeepState(stateFile, state); });
  return {};
}

base::Result<void> Simulation::AddBench(const LaunchOptions& options,
                                        const device::BootloaderKey& key) {
  if (options.simDevices > 1)
    return base::Error{base::Error::Kind::kInvalidInput,
                       "--sim-bench and --sim-devices can not be used together."};
  constexpr std::size_t kMaxBenchFile = 16 << 20;
  const base::PrivateFileRead read = base::ReadRegularFile(options.simBench, kMaxBenchFile);
  if (read.status != base::PrivateFileRead::Status::kOk) {
    return base::Error{base::Error::Kind::kIo,
                       "Can not read the bench file " + base::ShownPath(options.simBench) + " (" +
                           (read.status == base::PrivateFileRead::Status::kMissing
                                ? "there is no such file"
                                : read.error.detail) +
                           ")."};
  }
  const std::string text(read.content.begin(), read.content.end());
  base::Result<std::vector<BenchEvent>> events = ParseBench(text);
  if (!events)
    return base::Error{base::Error::Kind::kInvalidInput, "The bench file " +
                                                             base::ShownPath(options.simBench) +
                                                             " is refused: " +
                                                             events.error().detail + "."};
  BenchDefaults defaults;
  defaults.version = options.simVersion;
  if (options.simType) defaults.type = *options.simType;
  if (options.simReenumMs) defaults.reenumerationDelay = std::chrono::milliseconds(*options.simReenumMs);
  defaults.bootloaderKey = key;
  defaults.readTimeout = options.readTimeout;
  bench_ = std::make_unique<SimBench>(bus_, bus_.clock(), std::move(events).value(), defaults);
  // With --sim-state, a directory: unit-N.plugged.state as unit N is
  // plugged in, unit-N.state as it is unplugged or the program ends.
  if (!options.simStateFile.empty()) {
    const std::filesystem::path directory(options.simStateFile);
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code)
      return base::Error{base::Error::Kind::kIo, "Can not make the state directory " +
                                                     base::ShownPath(directory) + " (" +
                                                     code.message() + ")."};
    bench_->SetUnitListener([this, directory](int unit, bool plugged, const sim::DeviceState& state) {
      const std::string name =
          "unit-" + std::to_string(unit) + (plugged ? ".plugged.state" : ".state");
      KeepState((directory / name).string(), state);
    });
  }
  bench_->Start();
  return {};
}

Simulation::~Simulation() {
  // The bench's events end, then each device leaves the bus and waits for
  // its clock tasks.
  bench_.reset();
  devices_.clear();
}

void Simulation::KeepState(const std::string& file, const sim::DeviceState& state) {
  const base::Result<void> saved = sim::SaveDeviceState(file, state);
  if (saved) return;
  std::lock_guard lock(keepMutex_);
  if (!keepError_.failed()) keepError_ = saved.error();
}

base::Result<void> Simulation::SaveState() const {
  if (bench_) bench_->Finish();
  for (const Emulated& emulated : devices_) {
    if (emulated.stateFile.empty()) continue;
    if (base::Result<void> saved = emulated.device->saveState(emulated.stateFile); !saved)
      return saved;
  }
  std::lock_guard lock(keepMutex_);
  return keepError_;
}

}  // namespace vantrel::frontend
