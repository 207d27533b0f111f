/*
 * Builds simulated bus interfaces as plain values: the mouse has ids of its own, while the others
 * start from one shared copy of the device's identity and then change just the part they are meant
 * to vary.
 */
#include "sim/sim_interfaces.h"

#include "base/text.h"
#include "device/device_identity.h"

namespace vantrel::sim {

namespace {

SimInterface PelionIdentity() {
  SimInterface interface;
  interface.attributes = {device::kVendorId, device::kProductId, 0x0100};
  interface.manufacturer = base::Utf8ToUtf16(device::kManufacturer);
  interface.product = base::Utf8ToUtf16(device::kApplicationProduct);
  return interface;
}

}  // namespace

SimInterface MouseInterface() {
  SimInterface interface;
  interface.attributes = {0x046D, 0xC077, 0x7200};
  interface.manufacturer = u"Generic";
  interface.product = u"Optical USB Mouse";
  return interface;
}

SimInterface LookalikeInterface(std::u16string manufacturer, std::u16string product) {
  SimInterface interface = PelionIdentity();
  interface.manufacturer = std::move(manufacturer);
  interface.product = std::move(product);
  return interface;
}

SimInterface StringFailingInterface(bool productFails) {
  SimInterface interface = PelionIdentity();
  // The two flags are opposites, so exactly one string fails to read and the other still gives the
  // device's own value.
  interface.manufacturerReadFails = !productFails;
  interface.productReadFails = productFails;
  return interface;
}

SimInterface UnopenableInterface(base::Error::Kind why) {
  SimInterface interface = PelionIdentity();
  interface.openError = why;
  return interface;
}

}  // namespace vantrel::sim
