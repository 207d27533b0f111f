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

std::optional<std::uint64_t> ExitAt(const LaunchOptions& options) {
  std::optional<std::uint64_t> transfer;
  for (const SimFault& fault : options.simFaults)
    if (fault.kind == "exit-at") transfer = static_cast<std::uint64_t>(*fault.value);
  return transfer;
}

// Where the device at `port` keeps its state: the --sim-state file of the
// one device, or a file named after its port in the --sim-state directory.
std::string StateFileOf(const LaunchOptions& options, const std::string& port) {
  if (options.simStateFile.empty() || options.simDevices == 1) return options.simStateFile;
  return (std::filesystem::path(options.simStateFile) / (port + ".state")).string();
}

}  // namespace

std::unique_ptr<Simulation> Simulation::Create(const LaunchOptions& options, base::Clock& clock,
                                               const device::BootloaderKey& key,
                                               std::string& error) {
  std::unique_ptr<Simulation> simulation(new Simulation(clock));
  if (!options.simBench.empty()) {
    if (!simulation->AddBench(options, key, error)) return nullptr;
    return simulation;
  }
  if (!options.simStateFile.empty() && options.simDevices > 1) {
    std::error_code code;
    std::filesystem::create_directories(options.simStateFile, code);
    if (code) {
      error = "Can not make the state directory " + base::ShownPath(options.simStateFile) + " (" +
              code.message() + ").";
      return nullptr;
    }
  }
  for (int index = 0; index < options.simDevices; ++index)
    if (!simulation->AddDevice(options, index, key, error)) return nullptr;
  if (const std::optional<std::uint64_t> exitAt = ExitAt(options))
    simulation->bus_.setTransferListener([last = *exitAt](std::uint64_t transfer) {
      if (transfer == last) std::_Exit(Status(ExitCode::kKilled));
    });
  return simulation;
}

bool Simulation::AddDevice(const LaunchOptions& options, int index,
                           const device::BootloaderKey& key, std::string& error) {
  const std::string port = SimPort(index);
  const std::string stateFile = StateFileOf(options, port);
  bool fromState = false;
  if (!stateFile.empty()) {
    std::error_code code;
    fromState = std::filesystem::exists(stateFile, code);
    if (code) {
      error = "Can not examine the state file " + base::ShownPath(stateFile) + " (" + code.message() + ").";
      return false;
    }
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
    if (!added.loadState(stateFile, error)) return false;
    if (options.simMode == LaunchOptions::SimMode::kAbsent) added.unplug();
  }
  added.setFaults(SimFaultsOf(options.simFaults, options.readTimeout, port));
  if (stateFile.empty()) return true;
  if (!fromState && !added.saveState(stateFile, error)) return false;
  added.setStateListener(
      [this, stateFile](const sim::DeviceState& state) { KeepState(stateFile, state); });
  return true;
}

bool Simulation::AddBench(const LaunchOptions& options, const device::BootloaderKey& key,
                          std::string& error) {
  if (options.simDevices > 1) {
    error = "--sim-bench and --sim-devices can not be used together.";
    return false;
  }
  constexpr std::size_t kMaxBenchFile = 16 << 20;
  const base::PrivateFileRead read = base::ReadRegularFile(options.simBench, kMaxBenchFile);
  if (read.status != base::PrivateFileRead::Status::kOk) {
    error = "Can not read the bench file " + base::ShownPath(options.simBench) + " (" +
            (read.status == base::PrivateFileRead::Status::kMissing ? "there is no such file"
                                                                     : read.error) +
            ").";
    return false;
  }
  const std::string text(read.content.begin(), read.content.end());
  std::string reason;
  std::optional<std::vector<BenchEvent>> events = ParseBench(text, reason);
  if (!events) {
    error = "The bench file " + base::ShownPath(options.simBench) + " is refused: " + reason + ".";
    return false;
  }
  BenchDefaults defaults;
  defaults.version = options.simVersion;
  if (options.simType) defaults.type = *options.simType;
  if (options.simReenumMs) defaults.reenumerationDelay = std::chrono::milliseconds(*options.simReenumMs);
  defaults.bootloaderKey = key;
  defaults.readTimeout = options.readTimeout;
  bench_ = std::make_unique<SimBench>(bus_, bus_.clock(), std::move(*events), defaults);
  // With --sim-state, a directory: unit-N.plugged.state as unit N is
  // plugged in, unit-N.state as it is unplugged or the program ends.
  if (!options.simStateFile.empty()) {
    const std::filesystem::path directory(options.simStateFile);
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) {
      error = "Can not make the state directory " + base::ShownPath(directory) + " (" +
              code.message() + ").";
      return false;
    }
    bench_->SetUnitListener([this, directory](int unit, bool plugged, const sim::DeviceState& state) {
      const std::string name =
          "unit-" + std::to_string(unit) + (plugged ? ".plugged.state" : ".state");
      KeepState((directory / name).string(), state);
    });
  }
  bench_->Start();
  return true;
}

Simulation::~Simulation() {
  // The bench's events end, then each device leaves the bus and waits for
  // its clock tasks.
  bench_.reset();
  devices_.clear();
}

void Simulation::KeepState(const std::string& file, const sim::DeviceState& state) {
  std::string error;
  if (sim::SaveDeviceState(file, state, error)) return;
  std::lock_guard lock(keepMutex_);
  if (keepError_.empty()) keepError_ = error;
}

bool Simulation::SaveState(std::string& error) const {
  if (bench_) bench_->Finish();
  for (const Emulated& emulated : devices_)
    if (!emulated.stateFile.empty() && !emulated.device->saveState(emulated.stateFile, error))
      return false;
  std::lock_guard lock(keepMutex_);
  error = keepError_;
  return keepError_.empty();
}

}  // namespace vantrel::frontend
