#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "base/clock.h"
#include "console/console_log.h"
#include "device/device_link.h"

namespace vantrel::upgrade {

// The stages of a job, for a display of where it is.
enum class JobPhase {
  kApplicationMode,  // waiting for the device in application mode
  kBackup,           // reading the version, the type and the configuration
  kBootloaderMode,   // waiting for the device in boot loader mode
  kProgramming,      // the programming pass
  kReturn,           // waiting for the device back in application mode
  kRestore,          // writing the configuration back
};

// "Programming", ... as a status line shows it.
inline const char* PhaseName(JobPhase phase) {
  switch (phase) {
    case JobPhase::kApplicationMode: return "Application mode";
    case JobPhase::kBackup: return "Backup";
    case JobPhase::kBootloaderMode: return "Boot loader mode";
    case JobPhase::kProgramming: return "Programming";
    case JobPhase::kReturn: return "Return to application mode";
    case JobPhase::kRestore: return "Restore";
  }
  return "";
}

// Lets a front-end stop a job while stopping is still safe. A job commits
// before the first step that would leave the device unusable if it were
// left half done (the boot loader request, the programming pass, writing a
// configuration back); from then on a stop request no longer stops it,
// and only a stop at once (the operator asking again) ends it, at its next
// wait or page, wherever it is.
class StopControl {
 public:
  // Returns whether the job will stop (false: it has committed and goes on).
  bool RequestStop() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    return !committed_;
  }
  // Whether a stop was asked for after the job committed: the job was told
  // it goes on, and a stop asked for again is a stop at once.
  bool ToldGoingOn() const {
    std::lock_guard lock(mutex_);
    return requested_ && committed_;
  }
  void StopAtOnce() {
    std::lock_guard lock(mutex_);
    atOnce_ = true;
  }
  // Whether the job is to end at its next chance to (a wait, a page, a
  // commit).
  bool StopRequested() const {
    std::lock_guard lock(mutex_);
    return (requested_ && !committed_) || atOnce_;
  }
  bool StoppedAtOnce() const {
    std::lock_guard lock(mutex_);
    return atOnce_;
  }
  // False when a stop came first: the step must not be taken then.
  bool Commit() {
    std::lock_guard lock(mutex_);
    if ((requested_ && !committed_) || atOnce_) return false;
    committed_ = true;
    return true;
  }
  bool Committed() const {
    std::lock_guard lock(mutex_);
    return committed_;
  }

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  bool committed_ = false;
  bool atOnce_ = false;
};

// What the procedures of an upgrade work with: the device link, the log
// console, the clock for every pause, and the steps that reach the
// operator's screen.
struct WorkflowContext {
  device::DeviceLink& link;
  console::ConsoleLog& console;
  base::Clock& clock;
  // The scroll-to-end step: brings the end of the console into view and
  // releases the focus. May be empty (nothing to scroll).
  std::function<void()> scrollToEnd;
  // Progress of the programming pass: pages the device confirmed so far of
  // all pages (a page sent but not confirmed never counts). May be empty.
  std::function<void(int done, int total)> progress;
  // May be null: the job can not be stopped from outside.
  StopControl* stop = nullptr;
  // Hears each stage as the job enters it. May be empty.
  std::function<void(JobPhase)> phase = nullptr;

  void ScrollToEnd() const {
    if (scrollToEnd) scrollToEnd();
  }
  bool StopRequested() const { return stop != nullptr && stop->StopRequested(); }
  bool StoppedAtOnce() const { return stop != nullptr && stop->StoppedAtOnce(); }
  // Waits `duration` on the clock, looking for a stop every 50 ms of it;
  // false when a stop cut the wait short (or came before it).
  bool Pause(base::Clock::Duration duration) const {
    constexpr base::Clock::Duration kStopLook = std::chrono::milliseconds(50);
    for (base::Clock::Duration left = duration; left > base::Clock::Duration::zero();
         left -= kStopLook) {
      if (StopRequested()) return false;
      clock.sleepFor(std::min(left, kStopLook));
    }
    return !StopRequested();
  }
  bool Commit() const { return stop == nullptr || stop->Commit(); }
  void Phase(JobPhase entered) const {
    if (phase) phase(entered);
  }
};

}  // namespace vantrel::upgrade
