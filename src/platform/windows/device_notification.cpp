/*
 * Turns Windows device-change messages into hotplug events, for a window the caller owns or for a
 * hidden one made here. A registration asks the system to tell a window about HID interfaces, and
 * EventFrom decodes what then arrives. The window procedure appends decoded events to a queue in
 * the monitor, which it finds through the window's user data. WaitForEvents pumps the messages and
 * empties that queue; both run on the thread that created the window, so the queue has no lock.
 */
#include "platform/windows/device_notification.h"

#include <windows.h>
#include <dbt.h>

#include "platform/windows/hid_class.h"

#include <utility>

#include "platform/windows/handles.h"

namespace vantrel::platform::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"VantrelDeviceEvents";

base::Error NoWindow(DWORD code) {
  return {base::Error::Kind::kIo, "can not create a window for device events: " + ErrorText(code)};
}

}  // namespace

base::Result<std::unique_ptr<HidDeviceNotification>> HidDeviceNotification::Register(
    HWND window) {
  // The class GUID narrows the notices to HID interfaces; the name field plays no part in a
  // registration and stays zero.
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  ::HidD_GetHidGuid(&filter.dbcc_classguid);
  const HDEVNOTIFY handle =
      ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (handle == nullptr)
    return base::Error{base::Error::Kind::kIo,
                       "can not register for device events: " + ErrorText(::GetLastError())};
  return std::unique_ptr<HidDeviceNotification>(new HidDeviceNotification(handle));
}

HidDeviceNotification::~HidDeviceNotification() { ::UnregisterDeviceNotification(handle_); }

std::optional<device::HotplugEvent> HidDeviceNotification::EventFrom(WPARAM type, LPARAM record) {
  // The type is tested before the record is read, since other types may carry no record or one of
  // another kind.
  if (type != DBT_DEVICEARRIVAL && type != DBT_DEVICEREMOVECOMPLETE) return std::nullopt;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
  // The size test also keeps the subtraction below from wrapping round.
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
    return std::nullopt;
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
  // The name runs to its terminating zero, inside the record's size.
  const std::size_t room =
      (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
  // The name starts 28 bytes in, so a record of 128 bytes has room for 50 characters, and wcsnlen
  // looks no further.
  const std::wstring_view name(broadcast->dbcc_name, wcsnlen(broadcast->dbcc_name, room));
  device::HotplugEvent event;
  event.kind = type == DBT_DEVICEARRIVAL ? device::HotplugEvent::Kind::kArrival
                                         : device::HotplugEvent::Kind::kRemoval;
  event.path = Narrow(name);
  return event;
}

base::Result<std::unique_ptr<MessageWindowMonitor>> MessageWindowMonitor::Create() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &MessageWindowMonitor::WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  // A second monitor in the process finds the class there already.
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return NoWindow(::GetLastError());
  // Owned from here on, so that each early return below destroys whatever exists by then.
  std::unique_ptr<MessageWindowMonitor> monitor(new MessageWindowMonitor);
  // A message-only window gets no broadcasts, so its device events depend on the registration
  // below.
  monitor->window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, instance, nullptr);
  if (monitor->window_ == nullptr) return NoWindow(::GetLastError());
  ::SetWindowLongPtrW(monitor->window_, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(monitor.get()));
  // Registered only after the user data is set, so the first event already finds its monitor.
  base::Result<std::unique_ptr<HidDeviceNotification>> registered =
      HidDeviceNotification::Register(monitor->window_);
  if (!registered) return registered.error();
  monitor->notification_ = std::move(registered).value();
  return monitor;
}

MessageWindowMonitor::~MessageWindowMonitor() {
  // Unregistered while its window still exists; left to member destruction, this would come after
  // DestroyWindow.
  notification_.reset();
  if (window_ != nullptr) ::DestroyWindow(window_);
}

std::vector<device::HotplugEvent> MessageWindowMonitor::WaitForEvents(
    std::chrono::milliseconds wait) {
  // The system sends WM_DEVICECHANGE from another thread; such a message is
  // handed to the window procedure while this thread looks at its queue.
  const auto pump = [this] {
    MSG message;
    while (::PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  };
  pump();
  // Events already collected are returned without waiting. Other input can end the wait early, so
  // the result may be empty before the time is up.
  if (pending_.empty()) {
    // A negative wait becomes 0, and the upper bound stays one below INFINITE, which would wait
    // for ever.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INFINITE - 1);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms), QS_ALLINPUT);
    pump();
  }
  return std::exchange(pending_, {});
}

LRESULT CALLBACK MessageWindowMonitor::WindowProcedure(HWND window, UINT message, WPARAM w,
                                                       LPARAM l) {
  if (message == WM_DEVICECHANGE) {
    auto* monitor =
        reinterpret_cast<MessageWindowMonitor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (monitor != nullptr)
      if (auto event = HidDeviceNotification::EventFrom(w, l))
        monitor->pending_.push_back(std::move(*event));
    return TRUE;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace vantrel::platform::windows
