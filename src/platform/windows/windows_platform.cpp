// The Windows side of platform/platform.h: the HID class library, device
// notifications through a message-only window, console control events and
// the console's virtual terminal mode.

#include <windows.h>
#include <io.h>

#include <atomic>

#include "platform/platform.h"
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

std::unique_ptr<HotplugMonitor> HotplugMonitor::Create(std::string& error) {
  return windows::MessageWindowMonitor::Create(error);
}

namespace {

// Console control events arrive on a thread of their own; they are counted
// and signalled, and the main thread takes them in WaitForInterrupt.
std::atomic<int> pendingInterrupts{0};

HANDLE InterruptEvent() {
  static const windows::UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  return event.Get();
}

BOOL WINAPI OnControlEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      ++pendingInterrupts;
      ::SetEvent(InterruptEvent());
      return TRUE;
    default:
      return FALSE;
  }
}

bool TakePending() {
  for (int pending = pendingInterrupts.load(); pending > 0;)
    if (pendingInterrupts.compare_exchange_weak(pending, pending - 1)) return true;
  return false;
}

}  // namespace

void TakeOverInterrupts() {
  InterruptEvent();
  ::SetConsoleCtrlHandler(&OnControlEvent, TRUE);
}

bool WaitForInterrupt(std::chrono::milliseconds wait) {
  if (TakePending()) return true;
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INFINITE - 1);
  ::WaitForSingleObject(InterruptEvent(), static_cast<DWORD>(ms));
  return TakePending();
}

bool PrepareTerminal(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return false;
  // The console's texts are UTF-8, as all of ours.
  ::SetConsoleOutputCP(CP_UTF8);
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace vantrel::platform
