#include "app/presence_watcher.h"

#include <cstdio>
#include <utility>

#include "app/release.h"
#include "console/notice.h"
#include "console/palette.h"
#include "device/find_hid_device.h"

namespace vantrel::app {

namespace {

using console::kGreen;
using console::kLightCyan;
using console::kWhite;
using console::kYellow;

}  // namespace

DeviceChange DeviceChangeOf(const device::HotplugEvent& event) {
  return event.kind == device::HotplugEvent::Kind::kArrival ? DeviceChange::kArrival
                                                            : DeviceChange::kRemoval;
}

PresenceWatcher::PresenceWatcher(device::HidBus& bus, device::DeviceLink& link,
                                 console::ConsoleLog& console, DialogView& view,
                                 std::string applicationName,
                                 std::function<void()> afterEventLines,
                                 std::function<void(DeviceChange)> unitChanged)
    : bus_(bus),
      link_(link),
      console_(console),
      view_(view),
      applicationName_(std::move(applicationName)),
      afterEventLines_(std::move(afterEventLines)),
      unitChanged_(std::move(unitChanged)) {}

void PresenceWatcher::RegisterHidNotification() {
  if (!view_.RegisterDeviceNotifications())
    view_.ShowMessage("RegisterDeviceNotification   failed", "", MessageIcon::kWarning);
}

void PresenceWatcher::AppendVersionLine() {
  char line[64];
  std::snprintf(line, sizeof line, "Firmware version = V%01X.%01X.%01X.%01X,%s \r\n", kRelease[0],
                kRelease[1], kRelease[2], kRelease[3], "Hard Version");
  console_.Append(line, kLightCyan);
}

void PresenceWatcher::StartUp() {
  RegisterHidNotification();
  const Found found = link_.ConnectAny();
  if (found == Found::kApplication) {
    view_.SetTitle(kTitleConnected);
    console_.Clear();
    console::ShowNotice(console_);
    console_.Append("USB Connected.\r\n", kGreen);
    console_.Append("Get ready to upgrade your device..........\r\n", kYellow);
    AppendVersionLine();
  } else if (found == Found::kBootloader) {
    view_.SetTitle(kTitleBootloader);
    console_.Append("USB Bootloader Mode Connected.\r\n", kYellow);
    console_.Append(
        "Please re-plug your USB cable enter Application Mode or Press Bootloader Mode Button to "
        "upgrade your device.\r\n",
        kWhite);
    AppendVersionLine();
  } else {
    view_.SetTitle(kTitleDisconnected);
  }
}

void PresenceWatcher::OnDeviceChange(DeviceChange change) {
  switch (change) {
    case DeviceChange::kOemArrival:
    case DeviceChange::kOemRemoval:
      view_.ShowMessage("DBT_DEVTYP_OEM", applicationName_, MessageIcon::kNone);
      return;
    case DeviceChange::kRemoval: {
      // The link keeps its handle: the next connect replaces it.
      view_.SetTitle(kTitleDisconnected);
      bool frameOpen;
      {
        std::lock_guard events(eventsMutex_);
        frameOpen = frameOpen_;
      }
      if (!frameOpen && unitChanged_) unitChanged_(change);
      return;
    }
    case DeviceChange::kArrival:
      Redetect();
      return;
    case DeviceChange::kOther:
      return;
  }
}

PresenceWatcher::Found PresenceWatcher::Search(bool& jobLines, bool& frameOpen) {
  // While a frame is open the search stores nothing and the frame connects
  // again as it closes. Otherwise both connects run under one hold of the
  // link's lock, so no exchange can slip in between them on an empty link.
  // No frame opens before the search is over. The event thread waits for a
  // running exchange at most one read timeout.
  std::lock_guard events(eventsMutex_);
  jobLines = jobLinesShown_;
  frameOpen = frameOpen_;
  std::unique_lock<std::recursive_timed_mutex> lock;
  if (frameOpen_)
    connectOwed_ = true;
  else
    lock = link_.TryLock(link_.Settings().readTimeout);
  if (lock.owns_lock()) return link_.ConnectAny();
  return device::FindPersonality(bus_);
}

void PresenceWatcher::Redetect() {
  bool jobLines = false;
  bool frameOpen = false;
  switch (Search(jobLines, frameOpen)) {
    case Found::kApplication:
      view_.SetTitle(kTitleConnected);
      // A job's lines stay until the next job starts: the unit's return
      // after programming, or another unit, is written below them.
      if (!jobLines) console_.Clear();
      console::ShowNotice(console_);
      console_.Append("USB Connected.\r\n", kGreen);
      console_.Append("Get ready to upgrade your device..........\r\n", kYellow);
      break;
    case Found::kBootloader:
      view_.SetTitle(kTitleBootloader);
      console_.Append("USB Connected.\r\n", kGreen);
      console_.Append("Press Bootloader Mode Button to upgrade your device..........\r\n", kYellow);
      break;
    case Found::kNothing:
      view_.SetTitle(kTitleDisconnected);
      break;
  }
  AppendVersionLine();
  if (afterEventLines_) afterEventLines_();
  if (!frameOpen && unitChanged_) unitChanged_(DeviceChange::kArrival);
}

void PresenceWatcher::FrameOpened() {
  std::lock_guard events(eventsMutex_);
  frameOpen_ = true;
  jobLinesShown_ = true;
}

void PresenceWatcher::FrameClosed() {
  bool owed;
  {
    std::lock_guard events(eventsMutex_);
    frameOpen_ = false;
    owed = std::exchange(connectOwed_, false);
  }
  // A device came or went while the frame was open, and the link may still
  // hold an interface that is gone: it takes what is there now, as the
  // event's search would have, silently (the event logged its own lines).
  if (!owed) return;
  const auto lock = link_.Lock();
  link_.ConnectAny();
}

}  // namespace vantrel::app
