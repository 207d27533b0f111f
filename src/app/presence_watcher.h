#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/dialog_view.h"
#include "console/console_log.h"
#include "device/device_link.h"
#include "device/hid_bus.h"

namespace vantrel::app {

inline constexpr char kTitleConnected[] = "USB Connected";
inline constexpr char kTitleBootloader[] = "USB Bootloader Mode Connected";
inline constexpr char kTitleDisconnected[] = "Disconnected";

// A change of the devices present, as the front-end's system reports it.
// A front-end translates its own notifications into these at its edge.
enum class DeviceChange {
  kArrival,     // a HID interface arrived
  kRemoval,     // a HID interface went away
  kOemArrival,  // a device of the vendor-defined (OEM) type arrived
  kOemRemoval,  // a device of the vendor-defined (OEM) type went away
  kOther,       // anything else: a query before a removal, a volume, a port
};

// The change that a hotplug event of a HID interface is.
DeviceChange DeviceChangeOf(const device::HotplugEvent& event);

// Keeps the title and the console in step with the device's presence: the
// start-up detection, the device events, and the connect that a workflow's
// frame owes as it closes when events came while it was open.
//
// Threads: StartUp and OnDeviceChange run on the front-end's event thread,
// FrameOpened and FrameClosed on the worker of the frame. While a frame is
// open its workflow connects as its own phases need; an event must not swap
// the interface under it, so then the event's search stores nothing into
// the link and the frame connects again as it closes.
class PresenceWatcher {
 public:
  // `afterEventLines` runs after the lines of each device event (the
  // dialog's own lines end there); `unitChanged` after each arrival and
  // removal that came while no frame was open (what the strip and the band
  // say about the units present is the dialog's).
  PresenceWatcher(device::HidBus& bus, device::DeviceLink& link,
                  console::ConsoleLog& console, DialogView& view,
                  std::string applicationName, std::function<void()> afterEventLines,
                  std::function<void(DeviceChange)> unitChanged = {});

  // Registers for device events, looks for the device in application mode
  // and then in boot loader mode, sets the title and writes the first lines.
  void StartUp();
  // Handles one device event.
  void OnDeviceChange(DeviceChange change);

  // A workflow's frame opens: no event stores into the link from now on,
  // and the console holds a job's lines, which an arrival no longer clears
  // (they stay until the next job starts).
  void FrameOpened();
  // The frame closes: if an event came meanwhile, the link takes the device
  // that is there now.
  void FrameClosed();

 private:
  using Found = device::Found;

  void RegisterHidNotification();
  void AppendVersionLine();
  void Redetect();
  // Finds the device; says too whether the console holds a job's lines and
  // whether a frame is open, as they were when the search began.
  Found Search(bool& jobLines, bool& frameOpen);

  device::HidBus& bus_;
  device::DeviceLink& link_;
  console::ConsoleLog& console_;
  DialogView& view_;
  const std::string applicationName_;
  const std::function<void()> afterEventLines_;
  const std::function<void(DeviceChange)> unitChanged_;
  // Whether a frame is open, and whether a device event came meanwhile;
  // a search of the event thread holds eventsMutex_ from its decision to
  // its end, so no frame opens under it.
  std::mutex eventsMutex_;
  bool frameOpen_ = false;
  bool connectOwed_ = false;
  // Whether a job has run since start-up: its lines are on the console.
  bool jobLinesShown_ = false;
};

}  // namespace vantrel::app
