#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "device/hid_bus.h"

namespace vantrel::sim {

// One report as the device side sees it: the 64 payload bytes, without the
// report id that the host adds in front.
using GadgetReport = std::array<std::uint8_t, device::kPayloadSize>;

// What the host learns about a gadget when it enumerates it.
struct GadgetIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t deviceRelease = 0x0100;  // bcdDevice; the host's version number
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};

// How a transfer that does not wait went, when it did not fail. It fails
// (the Result's error) when the node fails, or when an input report is
// offered while detached.
enum class GadgetTransfer {
  kDone,      // the report was read or handed to the controller
  kNotReady,  // nothing to read (detached too), or the host has not collected the
              // last input report
};

// Where the kernel offers USB gadgets and device controllers (Linux).
struct GadgetPaths {
  std::filesystem::path gadgets = "/sys/kernel/config/usb_gadget";
  std::filesystem::path controllers = "/sys/class/udc";
  // The device controller to bind to, a name in `controllers`
  // ("dummy_udc.1"); empty: the first in name order. Each controller serves
  // one gadget, so several gadgets at once each need their own.
  std::string controller;
};

// A USB HID device served by this machine through the kernel's gadget
// framework (configfs and a USB device controller, such as dummy_hcd's),
// with one 64-byte vendor input report and one 64-byte vendor output report
// and no report ids. Hosts on the controller's bus see it as a real device.
//
// It works as a report pump: pump() takes the next output report the host
// wrote, hands its 64 bytes to a handler and writes the handler's answer, if
// any, back as an input report. A caller that also waits for other things
// polls fd() itself and calls pump() with no timeout when it is readable,
// or moves reports with receive() and offer(), which never wait.
//
// The HID function holds one input report at a time until the host collects
// it, and the host collects them only while a program has the device open.
//
// One thread drives a gadget; it is not safe to call from several at once.
// Needs root (configfs and the /dev/hidg node). Linux only.
class GadgetDevice {
 public:
  // Given the 64 bytes of one output report, the input report to answer
  // with, or nothing to stay silent.
  using ReportHandler =
      std::function<std::optional<GadgetReport>(std::span<const std::uint8_t, device::kPayloadSize>)>;

  // What pump() did, when reading the report or sending the answer did not
  // fail (the Result's error).
  enum class PumpStatus {
    kServed,  // one output report was handled (and its answer, if any, sent)
    kIdle,    // no output report came within the timeout, or the gadget is detached
  };

  // How long sending an input report waits while the host has not yet
  // collected the previous one.
  static constexpr std::chrono::milliseconds kSendTimeout{1000};

  // Creates the gadget with `identity` and binds it to the first device
  // controller, so that the host starts to enumerate it. When any step
  // fails, why (no controller: kNotFound; a configfs attribute or node the
  // system refuses: the kind of its error number, so a controller that
  // serves another gadget is kBusy); whatever was made up to then is
  // removed again.
  static base::Result<std::unique_ptr<GadgetDevice>> Create(const GadgetIdentity& identity,
                                                            const GadgetPaths& paths = {});

  // Unbinds the gadget (the host sees it leave) and removes it.
  ~GadgetDevice();
  GadgetDevice(const GadgetDevice&) = delete;
  GadgetDevice& operator=(const GadgetDevice&) = delete;

  const GadgetIdentity& identity() const { return identity_; }
  // The device controller it binds to, e.g. "dummy_udc.0".
  const std::string& controller() const { return controller_; }
  bool attached() const { return bound_; }

  // Unbinds from the controller: the host sees a removal. Does nothing when
  // already detached.
  base::Result<void> detach();
  // Binds to the controller again, first setting the product string to
  // `product` when given: the host sees an arrival. When already attached
  // it changes nothing, and is refused (kRefused) if `product` asks for
  // another string.
  base::Result<void> attach(const std::optional<std::string>& product = std::nullopt);
  // A re-enumeration: detach, change the product string, attach.
  base::Result<void> reenumerate(const std::string& product);

  // The device node of the HID function, readable when an output report is
  // waiting; -1 while detached. It changes with every attach.
  int fd() const { return node_.Get(); }

  // Waits up to `timeout` for the next output report and serves it with
  // `handler`. Never blocks longer than `timeout` plus, when the handler
  // answers, kSendTimeout.
  base::Result<PumpStatus> pump(const ReportHandler& handler, std::chrono::milliseconds timeout);
  // Sends one input report that no output report asked for. Waits at most
  // kSendTimeout for the host to collect the one before (kTimeout when it
  // does not).
  base::Result<void> send(std::span<const std::uint8_t, device::kPayloadSize> report);

  // Reads the next output report into `report` when one is waiting; a
  // shorter report leaves the rest zero.
  base::Result<GadgetTransfer> receive(GadgetReport& report);
  // Sends an input report when the host has collected the one before.
  base::Result<GadgetTransfer> offer(std::span<const std::uint8_t, device::kPayloadSize> report);
  // Waits up to `timeout` until the host has collected the last input
  // report sent; true when it has, or when nothing waits (detached too).
  bool flush(std::chrono::milliseconds timeout);

 private:
  GadgetDevice(GadgetIdentity identity, GadgetPaths paths);

  base::Result<void> build();
  // Picks the controller of `paths_` into controller_.
  base::Result<void> chooseController();
  base::Result<void> makeDirectory(const std::filesystem::path& path);
  base::Result<void> makeLink(const std::filesystem::path& target, const std::filesystem::path& link);
  base::Result<void> openNode();
  void closeNode();
  void removeAll();

  GadgetIdentity identity_;
  GadgetPaths paths_;
  std::filesystem::path root_;      // this gadget's configfs directory
  std::filesystem::path function_;  // its HID function's directory
  std::string controller_;
  // Everything made in configfs, in the order it was made; removed in the
  // opposite order.
  std::vector<std::filesystem::path> made_;
  bool bound_ = false;
  base::UniqueFd node_;
};

}  // namespace vantrel::sim
