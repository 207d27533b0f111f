#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "device/bootloader_key.h"
#include "frontend/launch_options.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"

namespace vantrel::frontend {

// The emulated device of --simulate, on its own bus.
class Simulation {
 public:
  // Builds the device from the --sim-* options; loads --sim-state when the
  // file exists. The device wants `key` with the boot loader request, so
  // that it answers to the key the operator set, as a device whose firmware
  // carries that key would. Returns null with `error` set when the state
  // cannot be loaded.
  static std::unique_ptr<Simulation> Create(const LaunchOptions& options, base::Clock& clock,
                                            const device::BootloaderKey& key, std::string& error);
  ~Simulation();

  sim::SimBus& Bus() { return bus_; }
  sim::SimDevice& Device() { return *device_; }
  // Saves the device to --sim-state, if one was given.
  bool SaveState(std::string& error) const;

 private:
  Simulation(base::Clock& clock, std::string stateFile) : bus_(clock), stateFile_(std::move(stateFile)) {}

  sim::SimBus bus_;
  std::unique_ptr<sim::SimDevice> device_;
  const std::string stateFile_;
};

}  // namespace vantrel::frontend
