#include "device/find_hid_device.h"

#include <cstring>
#include <string>

#include "device/device_identity.h"

namespace vantrel::device {

namespace {

// The device strings are plain ASCII; anything outside Latin-1 can never
// match and is narrowed to '?'. A zero unit ends the text.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) {
    if (unit == 0) break;
    out += unit < 256 ? static_cast<char>(unit) : '?';
  }
  return out;
}

}  // namespace

int FindHidDevice(HidBus& bus, std::unique_ptr<HidDevice>& found, std::uint16_t vendorId,
                  const char* manufacturer, std::uint16_t productId, const char* product,
                  std::string_view port) {
  int result = kNotFound;
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    if (!port.empty() && info.port != port) continue;
    // Each rejected candidate is closed when `candidate` goes out of scope,
    // before the next one is opened.
    std::unique_ptr<HidDevice> candidate = bus.open(info.path);
    if (!candidate) continue;
    const auto attributes = candidate->attributes();
    if (!attributes || attributes->vendorId != vendorId || attributes->productId != productId)
      continue;
    result = kNotFound;
    if (manufacturer == nullptr || product == nullptr) {
      found = std::move(candidate);
      return kFound;
    }
    const auto actualManufacturer = candidate->manufacturerString();
    if (!actualManufacturer) {
      result = kStringReadFailed;
      continue;
    }
    if (Narrow(*actualManufacturer) != manufacturer) continue;
    const auto actualProduct = candidate->productString();
    if (!actualProduct) {
      result = kStringReadFailed;
      continue;
    }
    if (Narrow(*actualProduct) != product) continue;
    found = std::move(candidate);
    return kFound;
  }
  return result;
}

std::unique_ptr<HidDevice> OpenDevice(HidBus& bus, const char* product, std::string_view port) {
  std::unique_ptr<HidDevice> found;
  if (FindHidDevice(bus, found, kVendorId, kManufacturer, kProductId, product, port) != kFound)
    return nullptr;
  return found;
}

}  // namespace vantrel::device
