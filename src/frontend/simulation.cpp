#include "frontend/simulation.h"

#include "base/text.h"
#include "frontend/exit_code.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace vantrel::frontend {

namespace {

using namespace std::chrono_literals;

// An emulated unplug is followed by a re-plug after this time, as an
// operator would plug the cable back.
constexpr auto kReplugAfter = 2000ms;

// The faults of the device at `port`: those given for it and those given
// for every device.
sim::SimFaults Faults(const LaunchOptions& options, const std::string& port) {
  sim::SimFaults faults;
  for (const SimFault& fault : options.simFaults) {
    if (!fault.port.empty() && fault.port != port) continue;
    if (fault.kind == "silent") {
      faults.silent = true;
    } else if (fault.kind == "unplug-at-page") {
      faults.vanishAtPage = static_cast<unsigned>(*fault.value);
      faults.replugAfter = kReplugAfter;
    } else if (fault.kind == "page-error") {
      faults.errorPage = static_cast<unsigned>(*fault.value);
    } else if (fault.kind == "ignore-bootloader-request") {
      faults.ignoreBootloaderRequest = true;
    } else if (fault.kind == "no-return") {
      faults.noReturnAfterEnd = true;
    } else if (fault.kind == "reject-begin") {
      faults.rejectBegin = true;
    } else if (fault.kind == "late-reply") {
      faults.lateReplyAt = static_cast<std::uint64_t>(*fault.value);
      // By default one and a half read timeouts: past the exchange that
      // waited for it, into the next one.
      faults.lateReplyBy = fault.milliseconds ? std::chrono::milliseconds(*fault.milliseconds)
                                              : options.readTimeout * 3 / 2;
    }
  }
  return faults;
}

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

base::Result<std::unique_ptr<Simulation>> Simulation::Create(const LaunchOptions& options,
                                                             base::Clock& clock,
                                                             const device::BootloaderKey& key) {
  std::unique_ptr<Simulation> simulation(new Simulation(clock));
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
  added.setFaults(Faults(options, port));
  if (stateFile.empty()) return {};
  if (!fromState) {
    if (base::Result<void> saved = added.saveState(stateFile); !saved) return saved;
  }
  added.setStateListener(
      [this, stateFile](const sim::DeviceState& state) { KeepState(stateFile, state); });
  return {};
}

Simulation::~Simulation() {
  // Each device leaves the bus and waits for its clock tasks.
  devices_.clear();
}

void Simulation::KeepState(const std::string& file, const sim::DeviceState& state) {
  const base::Result<void> saved = sim::SaveDeviceState(file, state);
  if (saved) return;
  std::lock_guard lock(keepMutex_);
  if (!keepError_.failed()) keepError_ = saved.error();
}

base::Result<void> Simulation::SaveState() const {
  for (const Emulated& emulated : devices_) {
    if (emulated.stateFile.empty()) continue;
    if (base::Result<void> saved = emulated.device->saveState(emulated.stateFile); !saved)
      return saved;
  }
  std::lock_guard lock(keepMutex_);
  return keepError_;
}

}  // namespace vantrel::frontend
