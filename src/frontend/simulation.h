#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "device/bootloader_key.h"
#include "frontend/launch_options.h"
#include "frontend/sim_bench.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"

namespace vantrel::frontend {

// The status of a process ended by --sim-fault exit-at=N, the one a shell
// reports for a process killed outright.

// The emulated devices of --simulate, on their own bus: one, or
// --sim-devices of them, each at its port (SimPort: "sim-1", ...) with its
// own state and its own faults (a --sim-fault with a port goes to that
// device alone).
//
// With --sim-state the file holds the device's state at every moment: it is
// written (through a temporary file that replaces it) at start when it does
// not exist yet and then at each change of the state, so that a run that
// ends at any moment leaves the device as it was then. With --sim-fault
// exit-at=N the whole process ends at once (std::_Exit, no clean-up) as the
// host starts its Nth transfer on the bus (SimBus::transfers()), which
// therefore never happens, as a kill or a power cut of the host would; a
// number beyond the end of the run never fires.
class Simulation {
 public:
  // Builds the device from the --sim-* options; loads --sim-state when the
  // file exists. The device wants `key` with the boot loader request, so
  // that it answers to the key the operator set, as a device whose firmware
  // carries that key would. Fails, with the sentence to show as the
  // detail, when the state cannot be loaded or a new state file cannot be
  // written.
  static base::Result<std::unique_ptr<Simulation>> Create(const LaunchOptions& options,
                                                          base::Clock& clock,
                                                          const device::BootloaderKey& key);
  ~Simulation();

  sim::SimBus& Bus() { return bus_; }
  // The bench of --sim-bench, its events under way from the start; null
  // without one (and then no device sits on the bus but the bench's).
  SimBench* Bench() { return bench_.get(); }
  // The first device; the only one without --sim-devices.
  sim::SimDevice& Device() { return *devices_.front().device; }
  std::size_t DeviceCount() const { return devices_.size(); }
  sim::SimDevice& Device(std::size_t index) { return *devices_.at(index).device; }
  // Saves each device to its --sim-state file, if one was given (each
  // bench unit still plugged in to DIR/unit-N.state); fails also when
  // keeping a file current failed at some moment of the run.
  base::Result<void> SaveState() const;

 private:
  struct Emulated {
    std::unique_ptr<sim::SimDevice> device;
    std::string stateFile;  // empty: none
  };

  explicit Simulation(base::Clock& clock) : bus_(clock) {}
  base::Result<void> AddDevice(const LaunchOptions& options, int index,
                               const device::BootloaderKey& key);
  base::Result<void> AddBench(const LaunchOptions& options, const device::BootloaderKey& key);
  // A device's state listener.
  void KeepState(const std::string& file, const sim::DeviceState& state);

  sim::SimBus bus_;
  std::vector<Emulated> devices_;
  std::unique_ptr<SimBench> bench_;
  mutable std::mutex keepMutex_;
  base::Error keepError_;  // the first failure to keep the file current
};

}  // namespace vantrel::frontend
