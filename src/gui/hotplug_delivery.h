#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "device/hid_bus.h"
#include "frontend/hotplug_source.h"

class QSocketNotifier;

namespace vantrel::gui {

// Brings the arrivals and removals of HID interfaces to the event thread
// from the front-ends' HotplugSource: the bus's own reports (the emulated
// bus, whose reports come on whichever thread changed it) are carried over
// with a queued call; the udev monitor is read when its descriptor becomes
// readable in the event loop.
class HotplugDelivery final : public QObject {
 public:
  using Deliver = std::function<void(const device::HotplugEvent&)>;

  // `deliver` runs on the thread of this object.
  HotplugDelivery(device::HidBus& bus, Deliver deliver, QObject* parent = nullptr);
  ~HotplugDelivery() override;

  // Starts the delivery, or says why neither the bus nor udev can report
  // device events (HotplugSource::Start).
  base::Result<void> start();
  // Stops it: no event is delivered after this returns.
  void stop();

 private:
  struct Mailbox;

  void readMonitor();

  Deliver deliver_;
  std::shared_ptr<Mailbox> mailbox_;
  frontend::HotplugSource source_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vantrel::gui
