#include "frontend/hotplug_source.h"

#include <utility>

namespace vantrel::frontend {

bool HotplugSource::Start(device::HotplugListener busListener, std::string* error) {
  if (FollowBus(std::move(busListener))) return true;
  std::string reason;
  monitor_ = platform::HotplugMonitor::Create(reason);
  if (monitor_ == nullptr && error != nullptr) *error = reason;
  return monitor_ != nullptr;
}

bool HotplugSource::FollowBus(device::HotplugListener busListener) {
  Stop();
  busReports_ = bus_.setHotplugListener(std::move(busListener));
  return busReports_;
}

void HotplugSource::Stop() {
  if (busReports_) bus_.setHotplugListener({});
  busReports_ = false;
  monitor_.reset();
}

}  // namespace vantrel::frontend
