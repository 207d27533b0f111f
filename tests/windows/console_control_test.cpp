// The console's control events: interrupts for the main thread, and the
// console's closing held until the job says it is over. The handler's
// threads are the test's own; each ConsoleControl here waits without a
// bound unless the case says otherwise, so a wait that should not happen
// hangs the test instead of passing unseen.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/windows/console_control.h"

using vantrel::platform::windows::ConsoleControl;

namespace {

constexpr std::chrono::milliseconds kNoBound{INFINITE - 1};
// Long enough never to run out on a loaded machine; each wait here ends on
// an event long before.
constexpr std::chrono::milliseconds kPatience{60000};

TEST(ConsoleControl, CtrlCAndBreakAreInterruptsTakenOneEach) {
  ConsoleControl control(kNoBound);
  EXPECT_FALSE(control.WaitForInterrupt(std::chrono::milliseconds(0)));
  EXPECT_TRUE(control.OnEvent(CTRL_C_EVENT));
  EXPECT_TRUE(control.OnEvent(CTRL_BREAK_EVENT));
  EXPECT_FALSE(control.OnEvent(7));  // no event of the console's
  EXPECT_TRUE(control.WaitForInterrupt(std::chrono::milliseconds(0)));
  EXPECT_TRUE(control.WaitForInterrupt(std::chrono::milliseconds(0)));
  EXPECT_FALSE(control.WaitForInterrupt(std::chrono::milliseconds(0)));
}

TEST(ConsoleControl, ClosingInterruptsAndWaitsUntilTheJobEnded) {
  for (const DWORD type : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(type);
    ConsoleControl control(kNoBound);
    std::atomic<bool> returned{false};
    bool taken = false;
    std::thread handler([&] {
      taken = control.OnEvent(type);
      returned = true;
    });
    ASSERT_TRUE(control.WaitForInterrupt(kPatience));
    // The interrupt is there; the handler holds the process until the job
    // has stopped.
    EXPECT_FALSE(returned);
    control.JobEnded();
    handler.join();
    EXPECT_TRUE(taken);
  }
}

TEST(ConsoleControl, ClosingAfterTheJobEndedOrPastTheBoundReturnsAtOnce) {
  ConsoleControl ended(kNoBound);
  ended.JobEnded();
  EXPECT_TRUE(ended.OnEvent(CTRL_CLOSE_EVENT));
  EXPECT_TRUE(ended.WaitForInterrupt(std::chrono::milliseconds(0)));

  // The bound is what keeps the handler below the system's own limit.
  ConsoleControl bounded(std::chrono::milliseconds(0));
  EXPECT_TRUE(bounded.OnEvent(CTRL_CLOSE_EVENT));
  EXPECT_TRUE(bounded.WaitForInterrupt(std::chrono::milliseconds(0)));
}

}  // namespace
