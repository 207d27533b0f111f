#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>

#include "platform/windows/handles.h"

namespace vantrel::platform::windows {

// What the console's control events do. Ctrl-C and Ctrl-Break are counted
// as interrupts, which the main thread takes when it asks for them. The
// console closing, the user logging off and the system shutting down are
// interrupts too, but the system ends the process as soon as the handler
// returns from one of them (and some 5 seconds after it came in any case):
// so the handler waits, at most `closeWait`, for the program to say that
// its job is over, which gives the job the time to stop at its safe point
// and to write its log.
class ConsoleControl {
 public:
  explicit ConsoleControl(std::chrono::milliseconds closeWait);

  // Handles one control event, on the thread the system calls the handler
  // on; true when the event was taken.
  bool OnEvent(DWORD type);
  // Waits up to `wait` for an interrupt; true when one came.
  bool WaitForInterrupt(std::chrono::milliseconds wait);
  // The job is over: a handler waiting for it returns, and one to come
  // returns at once.
  void JobEnded();

 private:
  bool TakePending();

  std::atomic<int> pending_{0};
  UniqueHandle interrupt_;
  UniqueHandle jobEnded_;
  DWORD closeWait_;
};

// How long the console's closing waits for the job: below the time after
// which the system ends the process anyway.
inline constexpr std::chrono::milliseconds kCloseWait{4000};

}  // namespace vantrel::platform::windows
