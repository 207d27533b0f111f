#pragma once

#include <functional>

#include "base/clock.h"
#include "console/ccx_rich_edit_ctrl.h"
#include "device/cusb_hardware.h"

namespace vantrel::upgrade {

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
  // Progress of the programming pass: pages handled so far of all pages.
  // May be empty.
  std::function<void(int done, int total)> progress;

  void ScrollToEnd() const {
    if (scrollToEnd) scrollToEnd();
  }
};

}  // namespace vantrel::upgrade
