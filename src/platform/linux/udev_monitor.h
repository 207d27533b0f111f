#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "device/hid_bus.h"

namespace vantrel::platform::linux {

// Reports the arrival and removal of hidraw device nodes on Linux. It does
// no waiting of its own: a front-end watches fd() in its event loop (poll,
// QSocketNotifier) and calls readEvents() when the descriptor is readable.
class UdevMonitor {
 public:
  // Starts listening. Events come from the udev daemon when one runs (the
  // device node then exists with its final permissions), and straight from
  // the kernel otherwise. Or why listening is not possible (no netlink
  // access, for one: kPermissionDenied; otherwise mostly kIo).
  static base::Result<std::unique_ptr<UdevMonitor>> Create();

  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  // Readable when events are pending; non-blocking. Owned by the monitor.
  int fd() const;
  // "udev" or "kernel": where the events come from.
  const std::string& source() const;

  // The events pending now, oldest first; empty at once when there are none.
  std::vector<device::HotplugEvent> readEvents();

  // The event for one udev action on a hidraw node: "add" is an arrival,
  // "remove" a removal, with the node's path (/dev/hidrawN). Other actions,
  // and events without a node, are not hotplug events.
  static std::optional<device::HotplugEvent> EventFrom(const char* action, const char* devnode);

 private:
  struct Handles;
  UdevMonitor(std::unique_ptr<Handles> handles, std::string source);

  std::unique_ptr<Handles> handles_;
  std::string source_;
};

}  // namespace vantrel::platform::linux
