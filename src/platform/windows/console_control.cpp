/*
 * Counts console control events on the handler's thread and hands them out one by one to whoever
 * waits, holding back the handler of an ending event until the job is over or the time runs out.
 */
#include "platform/windows/console_control.h"

#include <algorithm>

namespace vantrel::platform::windows {

namespace {

// A negative wait becomes 0, and a huge one stays just below INFINITE, which would never time out.
DWORD Milliseconds(std::chrono::milliseconds wait) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INFINITE - 1));
}

}  // namespace

ConsoleControl::ConsoleControl(std::chrono::milliseconds closeWait)
    : interrupt_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      jobEnded_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      closeWait_(Milliseconds(closeWait)) {}

bool ConsoleControl::OnEvent(DWORD type) {
  const bool ending =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (!ending && type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return false;
  // Counted before the event is set, so that the woken thread finds it.
  ++pending_;
  ::SetEvent(interrupt_.Get());
  // The system ends the process as soon as an ending event is handled.
  if (ending) ::WaitForSingleObject(jobEnded_.Get(), closeWait_);
  return true;
}

bool ConsoleControl::TakePending() {
  // A failed exchange reloads `pending`, so the count never drops below zero.
  for (int pending = pending_.load(); pending > 0;)
    if (pending_.compare_exchange_weak(pending, pending - 1)) return true;
  return false;
}

bool ConsoleControl::WaitForInterrupt(std::chrono::milliseconds wait) {
  if (TakePending()) return true;
  ::WaitForSingleObject(interrupt_.Get(), Milliseconds(wait));
  return TakePending();
}

void ConsoleControl::JobEnded() { ::SetEvent(jobEnded_.Get()); }

}  // namespace vantrel::platform::windows
