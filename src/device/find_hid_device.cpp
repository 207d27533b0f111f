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

// Why a search found nothing, most telling first: an interface that may be
// the device but would not open, then a string that could not be read.
base::Error WhyNotFound(const base::Error& openFailure, bool stringUnreadable,
                        const char* product) {
  if (openFailure.failed()) return openFailure;
  if (stringUnreadable)
    return {base::Error::Kind::kIo, "the device's strings could not be read"};
  return {base::Error::Kind::kNotFound,
          product != nullptr ? std::string("no ") + product + " device" : "no device"};
}

}  // namespace

base::Result<FoundInterface> FindHidDevice(HidBus& bus, std::uint16_t vendorId,
                                           const char* manufacturer, std::uint16_t productId,
                                           const char* product, std::string_view port) {
  // The last id match's strings could not be read.
  bool stringUnreadable = false;
  base::Error openFailure;
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    if (!port.empty() && info.port != port) continue;
    // The enumeration lists each interface's ids: only one listed with the
    // device's ids is opened (a keyboard or another product never is), and
    // its ids are checked again once it is open.
    if (info.vendorId != vendorId || info.productId != productId) continue;
    // Each rejected candidate is closed when `candidate` goes out of scope,
    // before the next one is opened.
    HidBus::OpenResult opened = bus.open(info.path);
    if (!opened) {
      openFailure = opened.error();
      continue;
    }
    std::unique_ptr<HidDevice> candidate = std::move(opened).value();
    const auto attributes = candidate->attributes();
    if (!attributes || attributes->vendorId != vendorId || attributes->productId != productId)
      continue;
    stringUnreadable = false;
    if (manufacturer == nullptr || product == nullptr)
      return FoundInterface{std::move(candidate), info.port};
    const auto actualManufacturer = candidate->manufacturerString();
    if (!actualManufacturer) {
      stringUnreadable = true;
      continue;
    }
    if (Narrow(*actualManufacturer) != manufacturer) continue;
    const auto actualProduct = candidate->productString();
    if (!actualProduct) {
      stringUnreadable = true;
      continue;
    }
    if (Narrow(*actualProduct) != product) continue;
    return FoundInterface{std::move(candidate), info.port};
  }
  return WhyNotFound(openFailure, stringUnreadable, product);
}

std::vector<FoundDevice> FindDevices(HidBus& bus, std::string_view port) {
  std::vector<FoundDevice> found;
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    if (!port.empty() && info.port != port) continue;
    if (info.vendorId != kVendorId || info.productId != kProductId) continue;
    HidBus::OpenResult opened = bus.open(info.path);
    if (!opened) continue;
    HidDevice& candidate = *opened.value();
    const auto attributes = candidate.attributes();
    if (!attributes || attributes->vendorId != kVendorId || attributes->productId != kProductId)
      continue;
    const auto manufacturer = candidate.manufacturerString();
    if (!manufacturer || Narrow(*manufacturer) != kManufacturer) continue;
    const auto product = candidate.productString();
    if (!product) continue;
    const std::string name = Narrow(*product);
    if (name == kApplicationProduct || name == kBootloaderProduct)
      found.push_back({info, name == kBootloaderProduct});
  }
  return found;
}

base::Result<FoundInterface> OpenDevice(HidBus& bus, const char* product, std::string_view port) {
  return FindHidDevice(bus, kVendorId, kManufacturer, kProductId, product, port);
}

Found FindPersonality(HidBus& bus, std::string_view port) {
  if (OpenDevice(bus, kApplicationProduct, port)) return Found::kApplication;
  if (OpenDevice(bus, kBootloaderProduct, port)) return Found::kBootloader;
  return Found::kNothing;
}

}  // namespace vantrel::device
