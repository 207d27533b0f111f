#include "sim/gadget_port.h"

namespace vantrel::sim {

namespace {

// All fields but the product string must match for attach() to keep the gadget; a different serial
// number alone already forces a new one.
bool SameButProduct(const GadgetIdentity& a, const GadgetIdentity& b) {
  return a.vendorId == b.vendorId && a.productId == b.productId &&
         a.deviceRelease == b.deviceRelease && a.manufacturer == b.manufacturer &&
         a.serialNumber == b.serialNumber;
}

}  // namespace

base::Result<void> UsbGadgetPort::attach(const GadgetIdentity& identity) {
  if (gadget_ && SameButProduct(gadget_->identity(), identity)) return gadget_->attach(identity.product);
  // The old gadget goes first: the controller serves one at a time.
  gadget_.reset();
  base::Result<std::unique_ptr<GadgetDevice>> created = GadgetDevice::Create(identity, paths_);
  if (!created) return created.error();
  gadget_ = std::move(created).value();
  return {};
}

base::Result<void> UsbGadgetPort::detach() {
  if (!gadget_) return {};
  return gadget_->detach();
}

base::Result<GadgetTransfer> UsbGadgetPort::receive(GadgetReport& report) {
  if (!gadget_) return GadgetTransfer::kNotReady;
  return gadget_->receive(report);
}

base::Result<GadgetTransfer> UsbGadgetPort::offer(
    std::span<const std::uint8_t, device::kPayloadSize> report) {
  if (!gadget_)
    return base::Error{base::Error::Kind::kNotFound, "cannot send an input report: no gadget"};
  return gadget_->offer(report);
}

bool UsbGadgetPort::flush(std::chrono::milliseconds timeout) {
  return !gadget_ || gadget_->flush(timeout);
}

}  // namespace vantrel::sim
