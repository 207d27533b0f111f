#include "gui/hotplug_delivery.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <mutex>

namespace vantrel::gui {

// Where the bus's listener posts to. The listener may run on another thread
// while this object goes away: posting and forgetting the target both
// happen under the lock, so nothing is posted to a destroyed object.
struct HotplugDelivery::Mailbox {
  std::mutex mutex;
  HotplugDelivery* target = nullptr;
};

HotplugDelivery::HotplugDelivery(device::HidBus& bus, Deliver deliver, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)), source_(bus) {}

HotplugDelivery::~HotplugDelivery() { stop(); }

base::Result<void> HotplugDelivery::start() {
  stop();
  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->target = this;
  const base::Result<void> started = source_.Start(
      [mailbox = mailbox_](const device::HotplugEvent& event) {
        std::lock_guard lock(mailbox->mutex);
        if (mailbox->target == nullptr) return;
        QMetaObject::invokeMethod(
            mailbox->target,
            [mailbox, event] {
              // Runs on the event thread, like stop(): an event posted
              // before a stop is dropped.
              if (mailbox->target != nullptr) mailbox->target->deliver_(event);
            },
            Qt::QueuedConnection);
      });
  if (!started || source_.Monitor() == nullptr) return started;
  notifier_ = new QSocketNotifier(source_.Monitor()->PollDescriptor(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readMonitor(); });
  return {};
}

void HotplugDelivery::stop() {
  if (mailbox_) {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->target = nullptr;
  }
  mailbox_.reset();
  delete notifier_;
  notifier_ = nullptr;
  source_.Stop();
}

void HotplugDelivery::readMonitor() {
  for (const device::HotplugEvent& event : source_.Monitor()->WaitForEvents({})) deliver_(event);
}

}  // namespace vantrel::gui
