#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "device/hid_bus.h"
#include "platform/platform.h"

namespace vantrel::frontend {

// Where a front-end's device arrivals and removals come from: the bus itself
// when it reports them (the emulated bus), otherwise the system's monitor
// (platform::HotplugMonitor) that the front-end watches in its own event
// loop. Stopped when destroyed.
class HotplugSource {
 public:
  explicit HotplugSource(device::HidBus& bus) : bus_(bus) {}
  ~HotplugSource() { Stop(); }
  HotplugSource(const HotplugSource&) = delete;
  HotplugSource& operator=(const HotplugSource&) = delete;

  // Starts following the events. A bus that reports them itself hands each
  // to `busListener`, on whichever thread changed the bus; otherwise the
  // system's monitor is opened (see Monitor). When neither can, why the
  // monitor could not be opened.
  base::Result<void> Start(device::HotplugListener busListener);
  // Only the bus's own reports: hands them to `busListener` when the bus
  // makes them and returns true; false when it does not, and the front-end
  // follows the system's events its own way (a window's device
  // notifications).
  bool FollowBus(device::HotplugListener busListener);
  // No bus report reaches the listener after this returns.
  void Stop();

  // The monitor to watch (its PollDescriptor(), then WaitForEvents()), or null while the
  // bus reports the events itself or nothing has started.
  platform::HotplugMonitor* Monitor() const { return monitor_.get(); }

 private:
  device::HidBus& bus_;
  bool busReports_ = false;
  std::unique_ptr<platform::HotplugMonitor> monitor_;
};

}  // namespace vantrel::frontend
