#include "sim/gadget_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/errno_error.h"

namespace vantrel::sim {

namespace {

namespace fs = std::filesystem;

// One vendor-defined application collection with a 64-byte input report and
// a 64-byte output report, no report ids: the report layout of the device.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,        // Usage (0x01)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x02,        //   Usage (0x02)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x03,        //   Usage (0x03)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

constexpr char kEnglish[] = "strings/0x409";
constexpr char kFunction[] = "functions/hid.usb0";
constexpr char kConfig[] = "configs/c.1";

// Each gadget of this process gets its own configfs directory.
std::atomic<unsigned> gadgetCount{0};

using base::ErrnoError;
using Kind = base::Error::Kind;

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
  return text;
}

// configfs takes each attribute in a single write of its whole value.
base::Result<void> WriteAttribute(const fs::path& path, std::string_view value,
                                  const std::string& what = {}) {
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) return ErrnoError(what.empty() ? "cannot open " + path.string() : what, errno);
  const ssize_t written = ::write(fd.Get(), value.data(), value.size());
  const int code = errno;
  if (written == static_cast<ssize_t>(value.size())) return {};
  const std::string text = what.empty() ? "cannot write " + path.string() : what;
  if (written < 0) return ErrnoError(text, code);
  return base::Error{Kind::kIo, text + ": short write"};
}

std::optional<std::string> ReadLine(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

// The /dev node of a character device given as "major:minor", from the
// DEVNAME line of its uevent file.
std::optional<fs::path> CharacterNode(const std::string& numbers) {
  std::ifstream uevent(fs::path("/sys/dev/char") / numbers / "uevent");
  std::string line;
  constexpr std::string_view kName = "DEVNAME=";
  while (std::getline(uevent, line)) {
    if (line.starts_with(kName)) return fs::path("/dev") / line.substr(kName.size());
  }
  return std::nullopt;
}

int PollTimeout(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

}  // namespace

GadgetDevice::GadgetDevice(GadgetIdentity identity, GadgetPaths paths)
    : identity_(std::move(identity)), paths_(std::move(paths)) {}

GadgetDevice::~GadgetDevice() { removeAll(); }

base::Result<std::unique_ptr<GadgetDevice>> GadgetDevice::Create(const GadgetIdentity& identity,
                                                                 const GadgetPaths& paths) {
  std::unique_ptr<GadgetDevice> gadget(new GadgetDevice(identity, paths));
  // On failure the destructor removes whatever build() made.
  if (const base::Result<void> built = gadget->build(); !built) return built.error();
  return gadget;
}

base::Result<void> GadgetDevice::build() {
  if (const base::Result<void> chosen = chooseController(); !chosen) return chosen;

  root_ = paths_.gadgets / ("vantrel." + std::to_string(::getpid()) + "." + std::to_string(gadgetCount++));
  function_ = root_ / kFunction;
  const fs::path strings = root_ / kEnglish;
  const fs::path config = root_ / kConfig;
  const std::string_view descriptor(reinterpret_cast<const char*>(kReportDescriptor),
                                    sizeof kReportDescriptor);
  // In order, up to the first that fails.
  const std::function<base::Result<void>()> steps[] = {
      [&] { return makeDirectory(root_); },
      [&] { return WriteAttribute(root_ / "idVendor", Hex16(identity_.vendorId)); },
      [&] { return WriteAttribute(root_ / "idProduct", Hex16(identity_.productId)); },
      [&] { return WriteAttribute(root_ / "bcdDevice", Hex16(identity_.deviceRelease)); },
      [&] { return WriteAttribute(root_ / "bcdUSB", Hex16(0x0200)); },
      [&] { return makeDirectory(strings); },
      [&] { return WriteAttribute(strings / "manufacturer", identity_.manufacturer); },
      [&] { return WriteAttribute(strings / "product", identity_.product); },
      [&] { return WriteAttribute(strings / "serialnumber", identity_.serialNumber); },
      [&] { return makeDirectory(function_); },
      [&] { return WriteAttribute(function_ / "protocol", "0"); },
      [&] { return WriteAttribute(function_ / "subclass", "0"); },
      [&] { return WriteAttribute(function_ / "report_length", std::to_string(device::kPayloadSize)); },
      [&] { return WriteAttribute(function_ / "report_desc", descriptor); },
      [&] { return makeDirectory(config); },
      [&] { return makeLink(function_, config / function_.filename()); },
      [&] { return attach(std::nullopt); },
  };
  for (const auto& step : steps)
    if (base::Result<void> done = step(); !done) return done;
  return {};
}

base::Result<void> GadgetDevice::chooseController() {
  std::error_code code;
  std::vector<std::string> controllers;
  for (const fs::directory_entry& entry : fs::directory_iterator(paths_.controllers, code))
    controllers.push_back(entry.path().filename().string());
  if (!paths_.controller.empty()) {
    if (std::find(controllers.begin(), controllers.end(), paths_.controller) != controllers.end()) {
      controller_ = paths_.controller;
      return {};
    }
    return base::Error{Kind::kNotFound, "no USB device controller " + paths_.controller + " in " +
                                            paths_.controllers.string()};
  }
  if (controllers.empty())
    return base::Error{Kind::kNotFound, "no USB device controller in " + paths_.controllers.string() +
                                            (code ? ": " + code.message() : std::string())};
  // Without a name, the first in name order: a machine with dummy_hcd loaded
  // once has exactly one.
  controller_ = *std::min_element(controllers.begin(), controllers.end());
  return {};
}

base::Result<void> GadgetDevice::makeDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return ErrnoError("cannot create " + path.string(), errno);
  made_.push_back(path);
  return {};
}

base::Result<void> GadgetDevice::makeLink(const fs::path& target, const fs::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0)
    return ErrnoError("cannot link " + link.string(), errno);
  made_.push_back(link);
  return {};
}

base::Result<void> GadgetDevice::detach() {
  if (!bound_) return {};
  // The node goes away with the binding; it is closed first so that nothing
  // waits on a node that is being removed.
  closeNode();
  // An empty name unbinds.
  if (base::Result<void> unbound =
          WriteAttribute(root_ / "UDC", "\n", "cannot unbind the gadget from " + controller_);
      !unbound)
    return unbound;
  bound_ = false;
  return {};
}

base::Result<void> GadgetDevice::attach(const std::optional<std::string>& product) {
  if (bound_) {
    if (!product || *product == identity_.product) return {};
    return base::Error{Kind::kRefused, "cannot change the product string of an attached gadget"};
  }
  if (product && *product != identity_.product) {
    if (base::Result<void> written = WriteAttribute(root_ / kEnglish / "product", *product); !written)
      return written;
    identity_.product = *product;
  }
  if (base::Result<void> bound =
          WriteAttribute(root_ / "UDC", controller_, "cannot bind the gadget to " + controller_);
      !bound)
    return bound;
  bound_ = true;
  base::Result<void> opened = openNode();
  if (!opened) detach();
  return opened;
}

base::Result<void> GadgetDevice::reenumerate(const std::string& product) {
  if (base::Result<void> detached = detach(); !detached) return detached;
  return attach(product);
}

base::Result<void> GadgetDevice::openNode() {
  // Binding creates the HID function's character device; its numbers are
  // in the function's "dev" attribute.
  const std::optional<std::string> numbers = ReadLine(function_ / "dev");
  const std::optional<fs::path> node = numbers ? CharacterNode(*numbers) : std::nullopt;
  if (!node) return base::Error{Kind::kNotFound, "the HID function has no device node"};
  // Non-blocking: pump() and send() wait only through poll, with a limit.
  base::UniqueFd opened(::open(node->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!opened.Valid()) return ErrnoError("cannot open " + node->string(), errno);
  node_ = std::move(opened);
  return {};
}

void GadgetDevice::closeNode() { node_.Reset(); }

void GadgetDevice::removeAll() {
  detach();
  // configfs removes the attributes and default groups of each directory
  // with it; links and directories go in the opposite order of their making.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::error_code ignored;
    fs::remove(*it, ignored);
  }
  made_.clear();
}

base::Result<GadgetDevice::PumpStatus> GadgetDevice::pump(const ReportHandler& handler,
                                                          std::chrono::milliseconds timeout) {
  if (!node_.Valid()) return PumpStatus::kIdle;
  pollfd waiting{node_.Get(), POLLIN, 0};
  const int ready = ::poll(&waiting, 1, PollTimeout(timeout));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return PumpStatus::kIdle;
  if (ready < 0) return ErrnoError("cannot wait for an output report", errno);
  GadgetReport report;
  const base::Result<GadgetTransfer> received = receive(report);
  if (!received) return received.error();
  if (received.value() == GadgetTransfer::kNotReady) return PumpStatus::kIdle;
  const std::optional<GadgetReport> answer = handler(report);
  if (!answer) return PumpStatus::kServed;
  if (const base::Result<void> sent = send(*answer); !sent) return sent.error();
  return PumpStatus::kServed;
}

base::Result<GadgetTransfer> GadgetDevice::receive(GadgetReport& report) {
  if (!node_.Valid()) return GadgetTransfer::kNotReady;  // nothing comes while detached
  report.fill(0);
  const ssize_t count = ::read(node_.Get(), report.data(), report.size());
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return GadgetTransfer::kNotReady;
  if (count < 0) return ErrnoError("cannot read an output report", errno);
  if (count == 0) return base::Error{Kind::kIo, "cannot read an output report: end of file"};
  return GadgetTransfer::kDone;
}

base::Result<GadgetTransfer> GadgetDevice::offer(
    std::span<const std::uint8_t, device::kPayloadSize> report) {
  if (!node_.Valid())
    return base::Error{Kind::kNotFound, "cannot send an input report: the gadget is detached"};
  // Until the host has collected the report before, a write fails with
  // EAGAIN.
  const ssize_t written = ::write(node_.Get(), report.data(), report.size());
  if (written == static_cast<ssize_t>(report.size())) return GadgetTransfer::kDone;
  if (written < 0 && (errno == EAGAIN || errno == EINTR)) return GadgetTransfer::kNotReady;
  if (written < 0) return ErrnoError("cannot send an input report", errno);
  return base::Error{Kind::kIo, "cannot send an input report: short write"};
}

base::Result<void> GadgetDevice::send(std::span<const std::uint8_t, device::kPayloadSize> report) {
  // One bounded wait for room, then one more try.
  base::Result<GadgetTransfer> sent = offer(report);
  if (sent && sent.value() == GadgetTransfer::kNotReady) {
    flush(kSendTimeout);
    sent = offer(report);
  }
  if (!sent) return sent.error();
  if (sent.value() == GadgetTransfer::kNotReady)
    return base::Error{Kind::kTimeout, "cannot send an input report: the host does not collect them"};
  return {};
}

bool GadgetDevice::flush(std::chrono::milliseconds timeout) {
  if (!node_.Valid()) return true;
  // The node is writable once the function holds no input report.
  pollfd waiting{node_.Get(), POLLOUT, 0};
  return ::poll(&waiting, 1, PollTimeout(timeout)) > 0 && (waiting.revents & POLLOUT) != 0;
}

}  // namespace vantrel::sim
