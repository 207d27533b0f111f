// The Windows side of platform/platform.h: the HID class library, device
// notifications through a message-only window, console control events
// (windows/console_control.h) and the console (windows/console_terminal.h).

#include <windows.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/windows/console_control.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/device_notification.h"
#include "platform/windows/handles.h"
#include "platform/windows/win_hid_bus.h"

namespace vantrel::platform {

std::unique_ptr<device::HidBus> CreateHidBus() { return std::make_unique<windows::WinHidBus>(); }

// Every user may open a HID interface that no program holds exclusively;
// there is no permission to be missing.
std::string UnopenableAdvice() {
  return "Close the program that holds the device, or plug the device in again.";
}

base::Result<std::unique_ptr<HotplugMonitor>> HotplugMonitor::Create() {
  base::Result<std::unique_ptr<windows::MessageWindowMonitor>> monitor =
      windows::MessageWindowMonitor::Create();
  if (!monitor) return monitor.error();
  return std::unique_ptr<HotplugMonitor>(std::move(monitor).value());
}

namespace {

// The process's one handler state; never destroyed, as the system may still
// call the handler while the process ends.
windows::ConsoleControl& Control() {
  static auto* const control = new windows::ConsoleControl(windows::kCloseWait);
  return *control;
}

BOOL WINAPI OnControlEvent(DWORD type) { return Control().OnEvent(type) ? TRUE : FALSE; }

}  // namespace

void TakeOverInterrupts() {
  Control();
  ::SetConsoleCtrlHandler(&OnControlEvent, TRUE);
}

bool WaitForInterrupt(std::chrono::milliseconds wait) { return Control().WaitForInterrupt(wait); }

void JobEnded() { Control().JobEnded(); }

std::unique_ptr<Terminal> OpenTerminal(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return nullptr;
  return windows::OpenConsoleTerminal(handle, file);
}

}  // namespace vantrel::platform
