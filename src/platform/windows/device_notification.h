#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "device/hid_bus.h"
#include "platform/platform.h"

namespace vantrel::platform::windows {

// A window's registration for the arrival and removal of HID interfaces:
// while it lives, the window gets WM_DEVICECHANGE for each of them. A
// program's own window registers itself; MessageWindowMonitor registers a
// window of its own.
class HidDeviceNotification {
 public:
  // The registration, or why the system refuses it (kIo).
  static base::Result<std::unique_ptr<HidDeviceNotification>> Register(HWND window);
  ~HidDeviceNotification();
  HidDeviceNotification(const HidDeviceNotification&) = delete;
  HidDeviceNotification& operator=(const HidDeviceNotification&) = delete;

  // The event one WM_DEVICECHANGE message stands for: the arrival or the
  // removal of a device interface, with its path in UTF-8. Other messages
  // (configuration changes, volumes, ports) are no hotplug events.
  static std::optional<device::HotplugEvent> EventFrom(WPARAM type, LPARAM record);

 private:
  explicit HidDeviceNotification(HDEVNOTIFY handle) : handle_(handle) {}
  HDEVNOTIFY handle_;
};

// Device events for a program without a window (vantrel-cli monitor): a
// message-only window (HWND_MESSAGE) registered for HID interfaces, whose
// messages WaitForEvents pumps. Create it and wait on it from one thread.
class MessageWindowMonitor final : public HotplugMonitor {
 public:
  // The monitor, or why its window could not be made or registered (kIo).
  static base::Result<std::unique_ptr<MessageWindowMonitor>> Create();
  ~MessageWindowMonitor() override;

  std::vector<device::HotplugEvent> WaitForEvents(std::chrono::milliseconds wait) override;

  // The window, for tests that post it device messages.
  HWND Window() const { return window_; }

 private:
  MessageWindowMonitor() = default;
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);

  HWND window_ = nullptr;
  std::unique_ptr<HidDeviceNotification> notification_;
  std::vector<device::HotplugEvent> pending_;
};

}  // namespace vantrel::platform::windows
