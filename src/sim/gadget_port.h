#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "sim/gadget_device.h"

namespace vantrel::sim {

// The USB side of a GadgetBridge: shows one device to the host and moves
// its reports, without waiting except in flush().
class GadgetPort {
 public:
  virtual ~GadgetPort() = default;

  // Shows the device with `identity`: the host sees an arrival. False, with
  // the reason in `error`, when it cannot.
  virtual bool attach(const GadgetIdentity& identity, std::string* error) = 0;
  // Takes the device away: the host sees a removal.
  virtual bool detach(std::string* error) = 0;
  // Readable when an output report waits, writable when an input report
  // can be sent; -1 while detached.
  virtual int fd() const = 0;
  virtual GadgetTransfer receive(GadgetReport& report, std::string* error) = 0;
  virtual GadgetTransfer offer(std::span<const std::uint8_t, device::kPayloadSize> report,
                               std::string* error) = 0;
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

  bool attach(const GadgetIdentity& identity, std::string* error) override;
  bool detach(std::string* error) override;
  int fd() const override { return gadget_ ? gadget_->fd() : -1; }
  GadgetTransfer receive(GadgetReport& report, std::string* error) override;
  GadgetTransfer offer(std::span<const std::uint8_t, device::kPayloadSize> report,
                       std::string* error) override;
  bool flush(std::chrono::milliseconds timeout) override;

  // The device controller of the gadget; empty before the first attach.
  std::string controller() const { return gadget_ ? gadget_->controller() : std::string(); }

 private:
  GadgetPaths paths_;
  std::unique_ptr<GadgetDevice> gadget_;
};

}  // namespace vantrel::sim
