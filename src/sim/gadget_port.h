#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "sim/gadget_device.h"

namespace vantrel::sim {

// The USB side of a GadgetBridge: shows one device to the host and moves
// its reports, without waiting except in flush().
class GadgetPort {
 public:
  virtual ~GadgetPort() = default;

  // Shows the device with `identity`: the host sees an arrival. Or why it
  // cannot.
  virtual base::Result<void> attach(const GadgetIdentity& identity) = 0;
  // Takes the device away: the host sees a removal.
  virtual base::Result<void> detach() = 0;
  // Readable when an output report waits, writable when an input report
  // can be sent; -1 while detached.
  virtual int fd() const = 0;
  // As GadgetDevice's: how the transfer went, or why it failed.
  virtual base::Result<GadgetTransfer> receive(GadgetReport& report) = 0;
  virtual base::Result<GadgetTransfer> offer(
      std::span<const std::uint8_t, device::kPayloadSize> report) = 0;
  // Waits up to `timeout` until the host has collected the last input
  // report; true when it has or nothing waits.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
};

// The port of a real USB gadget of this machine (GadgetDevice). The gadget
// is made at the first attach and removed when the port is destroyed; a
// later attach with only another product string re-binds the same gadget,
// one with another identity makes a new one.
class UsbGadgetPort final : public GadgetPort {
 public:
  explicit UsbGadgetPort(GadgetPaths paths = {}) : paths_(std::move(paths)) {}

  base::Result<void> attach(const GadgetIdentity& identity) override;
  base::Result<void> detach() override;
  int fd() const override { return gadget_ ? gadget_->fd() : -1; }
  base::Result<GadgetTransfer> receive(GadgetReport& report) override;
  base::Result<GadgetTransfer> offer(
      std::span<const std::uint8_t, device::kPayloadSize> report) override;
  bool flush(std::chrono::milliseconds timeout) override;

  // The device controller of the gadget; empty before the first attach.
  std::string controller() const { return gadget_ ? gadget_->controller() : std::string(); }

 private:
  GadgetPaths paths_;
  std::unique_ptr<GadgetDevice> gadget_;
};

}  // namespace vantrel::sim
