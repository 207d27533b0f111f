#pragma once

#include <functional>
#include <mutex>

#include "base/clock.h"
#include "console/ccx_rich_edit_ctrl.h"
#include "device/cusb_hardware.h"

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
// configuration back); from then on a stop request no longer stops it.
class StopControl {
 public:
  // Returns whether the job will stop (false: it has committed and goes on).
  bool RequestStop() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    return !committed_;
  }
  bool StopRequested() const {
    std::lock_guard lock(mutex_);
    return requested_ && !committed_;
  }
  // False when a stop came first: the step must not be taken then.
  bool Commit() {
    std::lock_guard lock(mutex_);
    if (requested_ && !committed_) return false;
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
};

// What the procedures of an upgrade work with: the device link, the log
// console, the clock for every pause, and the steps that reach the
// operator's screen.
struct WorkflowContext {
  device::CUSBHardWare& link;
  console::CCXRichEditCtrl& console;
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
  bool Commit() const { return stop == nullptr || stop->Commit(); }
  void Phase(JobPhase entered) const {
    if (phase) phase(entered);
  }
};

}  // namespace vantrel::upgrade
