/*
 * Takes arrivals and removals from the bus if it accepts the listener, and otherwise opens the
 * system's monitor, so one source at most is active.
 */
#include "frontend/hotplug_source.h"

#include <utility>

namespace vantrel::frontend {

bool HotplugSource::Start(device::HotplugListener busListener, std::string* error) {
  // A repeated Start first drops the earlier source.
  Stop();
  busReports_ = bus_.setHotplugListener(std::move(busListener));
  if (busReports_) return true;
  std::string reason;
  monitor_ = platform::HotplugMonitor::Create(reason);
  if (monitor_ == nullptr && error != nullptr) *error = reason;
  return monitor_ != nullptr;
}

void HotplugSource::Stop() {
  if (busReports_) bus_.setHotplugListener({});
  busReports_ = false;
  monitor_.reset();
}

}  // namespace vantrel::frontend
