#include "platform/linux/unopenable_devices.h"

#include <unistd.h>

#include <cerrno>

#include "device/device_identity.h"

namespace vantrel::device {

std::vector<std::string> UnopenableDevices(HidBus& bus) {
  std::vector<std::string> denied;
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    if (info.vendorId != kVendorId || info.productId != kProductId) continue;
    // Enumeration reads ids from the system's device records, not from the
    // node, so it lists nodes that this user cannot open. Only a refusal for
    // lack of permission counts; a node that vanished meanwhile does not.
    if (::access(info.path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) continue;
    denied.push_back(info.path);
  }
  return denied;
}

}  // namespace vantrel::device
