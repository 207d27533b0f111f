#pragma once

// Hotplug helpers of the programs that run in the USB test guest.

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "device/find_hid_device.h"
#include "device/hid_bus.h"
#include "platform/linux/udev_monitor.h"

namespace vantrel::guest {

using SteadyClock = std::chrono::steady_clock;
using device::HidBus;
using device::HidDevice;
using device::HotplugEvent;
using device::OpenDevice;
using platform::linux::UdevMonitor;

// Hotplug events in the order they come, with every wait bounded.
class Hotplug {
 public:
  Hotplug() {
    base::Result<std::unique_ptr<UdevMonitor>> created = UdevMonitor::Create();
    if (created)
      monitor_ = std::move(created).value();
    else
      error_ = created.error().detail;
  }

  UdevMonitor* monitor() const { return monitor_.get(); }
  const std::string& error() const { return error_; }

  // The next event, or nullopt when none came before `deadline`.
  std::optional<HotplugEvent> next(SteadyClock::time_point deadline) {
    while (true) {
      for (HotplugEvent& event : monitor_->readEvents()) pending_.push_back(std::move(event));
      if (!pending_.empty()) {
        HotplugEvent event = pending_.front();
        pending_.pop_front();
        return event;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd waiting{monitor_->fd(), POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
    }
  }

  // The next event of `kind` (at `path`, when given), skipping others.
  std::optional<HotplugEvent> waitFor(HotplugEvent::Kind kind, const std::string& path,
                                      SteadyClock::time_point deadline) {
    while (std::optional<HotplugEvent> event = next(deadline)) {
      if (event->kind == kind && (path.empty() || event->path == path)) return event;
    }
    return std::nullopt;
  }

 private:
  std::string error_;
  std::unique_ptr<UdevMonitor> monitor_;
  std::deque<HotplugEvent> pending_;
};

// Opens the device in one personality, waiting for hotplug events until it
// is there or the deadline passed. The monitor must be listening before the
// first try, so that an arrival between a try and the wait is not missed.
inline std::unique_ptr<HidDevice> WaitForDevice(HidBus& bus, Hotplug& hotplug, const char* product,
                                         SteadyClock::time_point deadline) {
  while (true) {
    if (auto found = OpenDevice(bus, product)) return std::move(found.value().device);
    if (hotplug.next(deadline)) continue;
    auto found = OpenDevice(bus, product);
    return found ? std::move(found.value().device) : nullptr;
  }
}

}  // namespace vantrel::guest
