#include "frontend/simulation.h"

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

sim::SimFaults Faults(const LaunchOptions& options) {
  sim::SimFaults faults;
  for (const SimFault& fault : options.simFaults) {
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

}  // namespace

std::unique_ptr<Simulation> Simulation::Create(const LaunchOptions& options, base::Clock& clock,
                                               const device::BootloaderKey& key,
                                               std::string& error) {
  std::unique_ptr<Simulation> simulation(new Simulation(clock, options.simStateFile));
  bool fromState = false;
  if (!options.simStateFile.empty()) {
    std::error_code code;
    fromState = std::filesystem::exists(options.simStateFile, code);
    if (code) {
      error = "Can not examine the state file " + options.simStateFile + " (" + code.message() +
              ").";
      return nullptr;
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
  simulation->device_ = std::make_unique<sim::SimDevice>(simulation->bus_, device);
  if (fromState) {
    if (!simulation->device_->loadState(options.simStateFile, error)) return nullptr;
    if (options.simMode == LaunchOptions::SimMode::kAbsent) simulation->device_->unplug();
  }
  simulation->device_->setFaults(Faults(options));
  if (!options.simStateFile.empty()) {
    if (!fromState && !simulation->device_->saveState(options.simStateFile, error))
      return nullptr;
    simulation->device_->setStateListener(
        [target = simulation.get()](const sim::DeviceState& state) { target->KeepState(state); });
  }
  if (const std::optional<std::uint64_t> exitAt = ExitAt(options))
    simulation->bus_.setTransferListener([last = *exitAt](std::uint64_t transfer) {
      if (transfer == last) std::_Exit(Status(ExitCode::kKilled));
    });
  return simulation;
}

Simulation::~Simulation() { device_.reset(); }

void Simulation::KeepState(const sim::DeviceState& state) {
  std::string error;
  if (sim::SaveDeviceState(stateFile_, state, error)) return;
  std::lock_guard lock(keepMutex_);
  if (keepError_.empty()) keepError_ = error;
}

bool Simulation::SaveState(std::string& error) const {
  if (stateFile_.empty()) return true;
  if (!device_->saveState(stateFile_, error)) return false;
  std::lock_guard lock(keepMutex_);
  error = keepError_;
  return keepError_.empty();
}

}  // namespace vantrel::frontend
