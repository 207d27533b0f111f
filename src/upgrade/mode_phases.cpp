#include "upgrade/mode_phases.h"

#include <chrono>

#include "console/palette.h"
#include "device/device_identity.h"

namespace vantrel::upgrade {

namespace {

using console::kGreen;
using console::kRed;
using console::kYellow;

enum class Counting { kShared, kPerStage };

struct Stage {
  const char* line;
};

bool Fail(const WorkflowContext& ctx) {
  // A job stopped from outside ends its phase without the failure line:
  // the job says why it ended.
  if (ctx.StopRequested()) {
    ctx.link.Disconnect();
    return false;
  }
  // Usually the last attempt already left the link empty; when the limit
  // ends a stage before its attempt, the device found by an earlier stage
  // is let go as well, so a failed phase always leaves nothing behind.
  ctx.link.Disconnect();
  ctx.console.Append("Error,Can not enter application mode.\r\n", kRed, true,
                     console::kLargeHeight);
  ctx.ScrollToEnd();
  return false;
}

// Runs the three detection stages, each attempt a search of the link for
// the device with `product`.
bool RunStages(const WorkflowContext& ctx, const Stage (&stages)[3], Counting counting,
               const char* product) {
  int attempts = 0;
  for (const Stage& stage : stages) {
    if (counting == Counting::kPerStage) attempts = 0;
    for (;;) {
      if (!ctx.Pause(kAttemptPause)) return false;
      ctx.console.Append(stage.line, kYellow);
      ctx.ScrollToEnd();
      if (++attempts > kAttemptLimit) return false;
      const base::Result<void> found = ctx.link.FindDevice(product);
      if (found) break;
      // Other devices beside one the job's unit can not be told from:
      // waiting would not tell them apart.
      if (found.error().kind == base::Error::Kind::kSeveralDevices) return false;
    }
  }
  return true;
}

}  // namespace

bool EnterApplicationMode(const WorkflowContext& ctx, EntryVariant variant, bool sendRequest) {
  const bool first = variant == EntryVariant::FirstEntry;
  if (sendRequest) ctx.link.RequestApplication();
  if (first && !ctx.Pause(kAttemptPause)) return Fail(ctx);
  ctx.console.Append("Enter application mode:\r\n", kGreen);
  ctx.ScrollToEnd();
  ctx.console.Append(">DO NOT plug USB cable!\r\n", kRed);
  ctx.ScrollToEnd();

  const Stage stages[3] = {
      {first ? ">Try Detecting application mode device.Please re-plug USB cable.[A]\r\n"
             : ">Try Detecting application mode device..Please re-plug USB cable.[A]\r\n"},
      {">Try Detecting application mode device.[B]\r\n"},
      {">Try Detecting application mode device.[C]\r\n"},
  };
  if (!RunStages(ctx, stages, first ? Counting::kShared : Counting::kPerStage,
                 device::kApplicationProduct))
    return Fail(ctx);
  ctx.console.Append(">Enter application mode device.\r\n", kGreen);
  ctx.ScrollToEnd();
  return true;
}

bool EnterBootLoaderMode(const WorkflowContext& ctx, bool sendRequest) {
  ctx.console.Append("Enter boot loader mode:\r\n", kGreen);
  ctx.console.Append(">DO NOT plug USB cable!\r\n", kRed);
  ctx.ScrollToEnd();
  if (sendRequest) ctx.link.RequestBootloader();

  const Stage stages[3] = {
      {">Try Detecting boot loader mode device.[A]\r\n"},
      {">Try Detecting boot loader mode device.[B]\r\n"},
      {">Try Detecting boot loader mode device.[C]\r\n"},
  };
  if (!RunStages(ctx, stages, Counting::kPerStage, device::kBootloaderProduct))
    return Fail(ctx);
  ctx.console.Append(">Enter boot loader mode device.\r\n", kGreen);
  ctx.ScrollToEnd();
  return true;
}

}  // namespace vantrel::upgrade
