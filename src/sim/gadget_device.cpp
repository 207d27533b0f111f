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
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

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

void Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string WithErrno(const std::string& text, int code) { return text + ": " + std::strerror(code); }

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
  return text;
}

// configfs takes each attribute in a single write of its whole value.
bool WriteAttribute(const fs::path& path, std::string_view value, std::string* error,
                    const std::string& what = {}) {
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    Fail(error, WithErrno(what.empty() ? "cannot open " + path.string() : what, errno));
    return false;
  }
  const ssize_t written = ::write(fd.Get(), value.data(), value.size());
  const int code = errno;
  if (written == static_cast<ssize_t>(value.size())) return true;
  const std::string text = what.empty() ? "cannot write " + path.string() : what;
  Fail(error, written < 0 ? WithErrno(text, code) : text + ": short write");
  return false;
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

std::unique_ptr<GadgetDevice> GadgetDevice::Create(const GadgetIdentity& identity, std::string* error,
                                                   const GadgetPaths& paths) {
  std::unique_ptr<GadgetDevice> gadget(new GadgetDevice(identity, paths));
  // On failure the destructor removes whatever build() made.
  if (!gadget->build(error)) return nullptr;
  return gadget;
}

bool GadgetDevice::build(std::string* error) {
  if (!chooseController(error)) return false;

  root_ = paths_.gadgets / ("vantrel." + std::to_string(::getpid()) + "." + std::to_string(gadgetCount++));
  function_ = root_ / kFunction;
  const fs::path strings = root_ / kEnglish;
  const fs::path config = root_ / kConfig;
  const std::string_view descriptor(reinterpret_cast<const char*>(kReportDescriptor),
                                    sizeof kReportDescriptor);
  return makeDirectory(root_, error) &&
         WriteAttribute(root_ / "idVendor", Hex16(identity_.vendorId), error) &&
         WriteAttribute(root_ / "idProduct", Hex16(identity_.productId), error) &&
         WriteAttribute(root_ / "bcdDevice", Hex16(identity_.deviceRelease), error) &&
         WriteAttribute(root_ / "bcdUSB", Hex16(0x0200), error) &&
         makeDirectory(strings, error) &&
         WriteAttribute(strings / "manufacturer", identity_.manufacturer, error) &&
         WriteAttribute(strings / "product", identity_.product, error) &&
         WriteAttribute(strings / "serialnumber", identity_.serialNumber, error) &&
         makeDirectory(function_, error) &&
         WriteAttribute(function_ / "protocol", "0", error) &&
         WriteAttribute(function_ / "subclass", "0", error) &&
         WriteAttribute(function_ / "report_length", std::to_string(device::kPayloadSize), error) &&
         WriteAttribute(function_ / "report_desc", descriptor, error) &&
         makeDirectory(config, error) &&
         makeLink(function_, config / function_.filename(), error) &&
         attach(std::nullopt, error);
}

bool GadgetDevice::chooseController(std::string* error) {
  std::error_code code;
  std::vector<std::string> controllers;
  for (const fs::directory_entry& entry : fs::directory_iterator(paths_.controllers, code))
    controllers.push_back(entry.path().filename().string());
  if (!paths_.controller.empty()) {
    if (std::find(controllers.begin(), controllers.end(), paths_.controller) != controllers.end()) {
      controller_ = paths_.controller;
      return true;
    }
    Fail(error, "no USB device controller " + paths_.controller + " in " + paths_.controllers.string());
    return false;
  }
  if (controllers.empty()) {
    Fail(error, "no USB device controller in " + paths_.controllers.string() +
                    (code ? ": " + code.message() : std::string()));
    return false;
  }
  // Without a name, the first in name order: a machine with dummy_hcd loaded
  // once has exactly one.
  controller_ = *std::min_element(controllers.begin(), controllers.end());
  return true;
}

bool GadgetDevice::makeDirectory(const fs::path& path, std::string* error) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    Fail(error, WithErrno("cannot create " + path.string(), errno));
    return false;
  }
  made_.push_back(path);
  return true;
}

bool GadgetDevice::makeLink(const fs::path& target, const fs::path& link, std::string* error) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    Fail(error, WithErrno("cannot link " + link.string(), errno));
    return false;
  }
  made_.push_back(link);
  return true;
}

bool GadgetDevice::detach(std::string* error) {
  if (!bound_) return true;
  // The node goes away with the binding; it is closed first so that nothing
  // waits on a node that is being removed.
  closeNode();
  // An empty name unbinds.
  if (!WriteAttribute(root_ / "UDC", "\n", error, "cannot unbind the gadget from " + controller_))
    return false;
  bound_ = false;
  return true;
}

bool GadgetDevice::attach(const std::optional<std::string>& product, std::string* error) {
  if (bound_) {
    if (!product || *product == identity_.product) return true;
    Fail(error, "cannot change the product string of an attached gadget");
    return false;
  }
  if (product && *product != identity_.product) {
    if (!WriteAttribute(root_ / kEnglish / "product", *product, error)) return false;
    identity_.product = *product;
  }
  if (!WriteAttribute(root_ / "UDC", controller_, error, "cannot bind the gadget to " + controller_))
    return false;
  bound_ = true;
  if (openNode(error)) return true;
  detach();
  return false;
}

bool GadgetDevice::reenumerate(const std::string& product, std::string* error) {
  return detach(error) && attach(product, error);
}

bool GadgetDevice::openNode(std::string* error) {
  // Binding creates the HID function's character device; its numbers are
  // in the function's "dev" attribute.
  const std::optional<std::string> numbers = ReadLine(function_ / "dev");
  const std::optional<fs::path> node = numbers ? CharacterNode(*numbers) : std::nullopt;
  if (!node) {
    Fail(error, "the HID function has no device node");
    return false;
  }
  // Non-blocking: pump() and send() wait only through poll, with a limit.
  base::UniqueFd opened(::open(node->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!opened.Valid()) {
    Fail(error, WithErrno("cannot open " + node->string(), errno));
    return false;
  }
  node_ = std::move(opened);
  return true;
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

GadgetDevice::PumpStatus GadgetDevice::pump(const ReportHandler& handler,
                                            std::chrono::milliseconds timeout, std::string* error) {
  if (!node_.Valid()) return PumpStatus::kIdle;
  pollfd waiting{node_.Get(), POLLIN, 0};
  const int ready = ::poll(&waiting, 1, PollTimeout(timeout));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return PumpStatus::kIdle;
  if (ready < 0) {
    Fail(error, WithErrno("cannot wait for an output report", errno));
    return PumpStatus::kError;
  }
  GadgetReport report;
  switch (receive(report, error)) {
    case GadgetTransfer::kNotReady: return PumpStatus::kIdle;
    case GadgetTransfer::kFailed: return PumpStatus::kError;
    case GadgetTransfer::kDone: break;
  }
  const std::optional<GadgetReport> answer = handler(report);
  if (answer && !send(*answer, error)) return PumpStatus::kError;
  return PumpStatus::kServed;
}

GadgetTransfer GadgetDevice::receive(GadgetReport& report, std::string* error) {
  if (!node_.Valid()) return GadgetTransfer::kNotReady;  // nothing comes while detached
  report.fill(0);
  const ssize_t count = ::read(node_.Get(), report.data(), report.size());
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return GadgetTransfer::kNotReady;
  if (count <= 0) {
    Fail(error, count < 0 ? WithErrno("cannot read an output report", errno)
                          : std::string("cannot read an output report: end of file"));
    return GadgetTransfer::kFailed;
  }
  return GadgetTransfer::kDone;
}

GadgetTransfer GadgetDevice::offer(std::span<const std::uint8_t, device::kPayloadSize> report,
                                   std::string* error) {
  if (!node_.Valid()) {
    Fail(error, "cannot send an input report: the gadget is detached");
    return GadgetTransfer::kFailed;
  }
  // Until the host has collected the report before, a write fails with
  // EAGAIN.
  const ssize_t written = ::write(node_.Get(), report.data(), report.size());
  if (written == static_cast<ssize_t>(report.size())) return GadgetTransfer::kDone;
  if (written < 0 && (errno == EAGAIN || errno == EINTR)) return GadgetTransfer::kNotReady;
  Fail(error, written < 0 ? WithErrno("cannot send an input report", errno)
                          : std::string("cannot send an input report: short write"));
  return GadgetTransfer::kFailed;
}

bool GadgetDevice::send(std::span<const std::uint8_t, device::kPayloadSize> report, std::string* error) {
  // One bounded wait for room, then one more try.
  GadgetTransfer sent = offer(report, error);
  if (sent == GadgetTransfer::kNotReady) {
    flush(kSendTimeout);
    sent = offer(report, error);
  }
  if (sent == GadgetTransfer::kNotReady)
    Fail(error, "cannot send an input report: the host does not collect them");
  return sent == GadgetTransfer::kDone;
}

bool GadgetDevice::flush(std::chrono::milliseconds timeout) {
  if (!node_.Valid()) return true;
  // The node is writable once the function holds no input report.
  pollfd waiting{node_.Get(), POLLOUT, 0};
  return ::poll(&waiting, 1, PollTimeout(timeout)) > 0 && (waiting.revents & POLLOUT) != 0;
}

}  // namespace vantrel::sim
