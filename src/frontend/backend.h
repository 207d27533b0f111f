#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "device/device_link.h"
#include "device/hid_bus.h"
#include "frontend/launch_options.h"
#include "frontend/simulation.h"

namespace vantrel::frontend {

// The device side of a front-end, built from its launch options: the clock
// every wait goes through, the bus on which the device is searched (the
// emulated device's, or this computer's HID interfaces), the link's
// settings with the boot loader entry key, and the backup directory.
class Backend {
 public:
  // The key comes from --bootloader-key-file when given, otherwise from the
  // environment; neither is ever part of an error text. Fails with
  // kInvalidInput when an option or the key is wrong (the operator has to
  // change them), with another kind when the emulated device's saved state
  // can not be loaded or the working or backup directory can not be
  // examined; the error's detail is the sentence to show.
  static base::Result<std::unique_ptr<Backend>> Create(const LaunchOptions& options);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  base::Clock& clock() { return *clock_; }
  device::HidBus& bus() { return *bus_; }
  // The emulated device, or null on real devices.
  Simulation* simulation() { return simulation_.get(); }
  // Saves the emulated device's state to its --sim-state file; ok when
  // that worked or there is nothing to save.
  base::Result<void> SaveSimulation() {
    return simulation_ == nullptr ? base::Result<void>{} : simulation_->SaveState();
  }
  const device::LinkSettings& linkSettings() const { return linkSettings_; }
  // What the operator should hear about although the program goes on (a
  // key file that others may read), one sentence each, for the front-end
  // to show.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Absolute: fixed when the program starts.
  const std::filesystem::path& backupDirectory() const { return backupDirectory_; }

 private:
  Backend() = default;

  // Declared before what runs on them, so they are destroyed after it.
  std::unique_ptr<base::Clock> clock_;
  std::unique_ptr<Simulation> simulation_;
  std::unique_ptr<device::HidBus> realBus_;
  device::HidBus* bus_ = nullptr;
  device::LinkSettings linkSettings_;
  std::filesystem::path backupDirectory_;
  std::vector<std::string> warnings_;
};

}  // namespace vantrel::frontend
