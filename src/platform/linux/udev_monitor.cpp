#include "platform/linux/udev_monitor.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/errno_error.h"

namespace vantrel::platform::linux {

using device::HotplugEvent;

namespace {

struct UdevUnref {
  void operator()(udev* handle) const { udev_unref(handle); }
};
struct MonitorUnref {
  void operator()(udev_monitor* handle) const { udev_monitor_unref(handle); }
};
struct DeviceUnref {
  void operator()(udev_device* handle) const { udev_device_unref(handle); }
};

// The udev daemon creates this socket while it runs; without a daemon
// nobody re-broadcasts the kernel's events on the "udev" source.
constexpr char kUdevControl[] = "/run/udev/control";

using base::ErrnoError;

}  // namespace

// Members are destroyed in reverse order, so the monitor is released before the context it was
// made from; keep them in this order.
struct UdevMonitor::Handles {
  std::unique_ptr<udev, UdevUnref> context;
  std::unique_ptr<udev_monitor, MonitorUnref> monitor;
};

UdevMonitor::UdevMonitor(std::unique_ptr<Handles> handles, std::string source)
    : handles_(std::move(handles)), source_(std::move(source)) {}

// Defaulted here, where Handles is complete: the unique_ptr could not delete it from the header.
UdevMonitor::~UdevMonitor() = default;

base::Result<std::unique_ptr<UdevMonitor>> UdevMonitor::Create() {
  auto handles = std::make_unique<Handles>();
  errno = 0;
  handles->context.reset(udev_new());
  if (!handles->context) return ErrnoError("cannot start udev", errno);
  std::string source = ::access(kUdevControl, F_OK) == 0 ? "udev" : "kernel";
  errno = 0;
  handles->monitor.reset(udev_monitor_new_from_netlink(handles->context.get(), source.c_str()));
  if (!handles->monitor) return ErrnoError("cannot open the " + source + " event socket", errno);
  errno = 0;
  if (udev_monitor_filter_add_match_subsystem_devtype(handles->monitor.get(), "hidraw", nullptr) < 0)
    return ErrnoError("cannot select hidraw events", errno);
  errno = 0;
  if (udev_monitor_enable_receiving(handles->monitor.get()) < 0)
    return ErrnoError("cannot listen for " + source + " events", errno);
  // readEvents must never block; the socket is made non-blocking here rather
  // than relying on how libudev happens to create it.
  const int fd = udev_monitor_get_fd(handles->monitor.get());
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return ErrnoError("cannot set up the " + source + " event socket", fd < 0 ? 0 : errno);
  return std::unique_ptr<UdevMonitor>(new UdevMonitor(std::move(handles), std::move(source)));
}

int UdevMonitor::fd() const { return udev_monitor_get_fd(handles_->monitor.get()); }

const std::string& UdevMonitor::source() const { return source_; }

std::vector<HotplugEvent> UdevMonitor::readEvents() {
  std::vector<HotplugEvent> events;
  // Each call takes one message off the socket (skipping those that do not
  // pass the filter) and gives null once none is left or on an error.
  while (true) {
    const std::unique_ptr<udev_device, DeviceUnref> device(
        udev_monitor_receive_device(handles_->monitor.get()));
    if (!device) break;
    // The action and node strings belong to the device, which is released at the end of each
    // round; the event holds its own copy of the path.
    if (auto event = EventFrom(udev_device_get_action(device.get()),
                               udev_device_get_devnode(device.get())))
      events.push_back(std::move(*event));
  }
  return events;
}

std::optional<HotplugEvent> UdevMonitor::EventFrom(const char* action, const char* devnode) {
  // Checked before the string_view is made, as building one from null is undefined.
  if (action == nullptr || devnode == nullptr || *devnode == '\0') return std::nullopt;
  HotplugEvent event;
  const std::string_view kind = action;
  if (kind == "add") {
    event.kind = HotplugEvent::Kind::kArrival;
  } else if (kind == "remove") {
    event.kind = HotplugEvent::Kind::kRemoval;
  } else {
    return std::nullopt;
  }
  event.path = devnode;
  return event;
}

}  // namespace vantrel::platform::linux
