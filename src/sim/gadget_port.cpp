/*
 * Holds at most one gadget and forwards calls to it; with none, detach() and flush() succeed at
 * once, receive() reports not ready and offer() fails with a message.
 */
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

bool UsbGadgetPort::attach(const GadgetIdentity& identity, std::string* error) {
  if (gadget_ && SameButProduct(gadget_->identity(), identity))
    return gadget_->attach(identity.product, error);
  // The old gadget goes first: the controller serves one at a time.
  gadget_.reset();
  // A failed creation leaves the pointer null, so the port then acts as it did before its first
  // attach.
  gadget_ = GadgetDevice::Create(identity, error, paths_);
  return gadget_ != nullptr;
}

bool UsbGadgetPort::detach(std::string* error) { return !gadget_ || gadget_->detach(error); }

GadgetTransfer UsbGadgetPort::receive(GadgetReport& report, std::string* error) {
  if (!gadget_) return GadgetTransfer::kNotReady;
  return gadget_->receive(report, error);
}

GadgetTransfer UsbGadgetPort::offer(std::span<const std::uint8_t, device::kPayloadSize> report,
                                    std::string* error) {
  if (!gadget_) {
    if (error != nullptr) *error = "cannot send an input report: no gadget";
    return GadgetTransfer::kFailed;
  }
  return gadget_->offer(report, error);
}

bool UsbGadgetPort::flush(std::chrono::milliseconds timeout) {
  return !gadget_ || gadget_->flush(timeout);
}

}  // namespace vantrel::sim
