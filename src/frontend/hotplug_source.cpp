#include "frontend/hotplug_source.h"

#include <utility>

namespace vantrel::frontend {

base::Result<void> HotplugSource::Start(device::HotplugListener busListener) {
  if (FollowBus(std::move(busListener))) return {};
  base::Result<std::unique_ptr<platform::HotplugMonitor>> created = platform::HotplugMonitor::Create();
  if (!created) return created.error();
  monitor_ = std::move(created).value();
  return {};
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
