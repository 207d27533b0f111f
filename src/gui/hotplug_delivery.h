#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "device/hid_bus.h"

class QSocketNotifier;

namespace vantrel::device {
class UdevMonitor;
}

namespace vantrel::gui {

// Brings the arrivals and removals of HID interfaces to the event thread:
// from the bus itself when it reports them (the emulated bus, whose reports
// come on whichever thread changed it and are carried over with a queued
// call), otherwise from the udev monitor, read when its descriptor becomes
// readable in the event loop.
class HotplugDelivery final : public QObject {
 public:
  using Deliver = std::function<void(const device::HotplugEvent&)>;

  // `deliver` runs on the thread of this object.
  HotplugDelivery(device::HidBus& bus, Deliver deliver, QObject* parent = nullptr);
  ~HotplugDelivery() override;

  // Starts the delivery; false, with the reason in `error`, when neither the
  // bus nor udev can report device events.
  bool start(std::string* error = nullptr);
  // Stops it: no event is delivered after this returns.
  void stop();

 private:
  struct Mailbox;

  void readMonitor();

  device::HidBus& bus_;
  Deliver deliver_;
  std::shared_ptr<Mailbox> mailbox_;
  bool busReports_ = false;
  std::unique_ptr<device::UdevMonitor> monitor_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vantrel::gui
