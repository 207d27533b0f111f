// The real HID backend and hotplug monitor against a real USB device: the
// gadget of vantrel-gadget-echo on the USB test guest's dummy_hcd bus, seen
// through usbhid and hidraw. guest-tests.sh runs this inside the guest with
// VANTREL_GADGET_PID naming the echo program; the host's tests do not.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <vector>

#include "base/text.h"
#include "device/device_identity.h"
#include "device/device_link.h"
#include "device/find_hid_device.h"
#include "platform/linux/hidapi_bus.h"
#include "platform/linux/udev_monitor.h"
#include "sim/gadget_device.h"
#include "usb-guest/guest_hotplug.h"

using namespace vantrel::device;
using namespace vantrel::platform::linux;
using namespace std::chrono_literals;
using vantrel::base::Utf8ToUtf16;
using vantrel::guest::Hotplug;
using vantrel::guest::SteadyClock;
using vantrel::guest::WaitForDevice;

namespace {

// Generous limits: the guest runs under emulation.
constexpr auto kAppearLimit = 20s;
constexpr auto kEventLimit = 10s;
constexpr auto kReplyLimit = 1000ms;

// The hidraw path of the one interface with the device's ids; empty when
// there is none or more than one.
std::string DevicePath(HidBus& bus) {
  std::vector<std::string> paths;
  for (const HidInterfaceInfo& info : bus.enumerate())
    if (info.vendorId == kVendorId && info.productId == kProductId) paths.push_back(info.path);
  return paths.size() == 1 ? paths.front() : std::string();
}

Report WithPayload(std::span<const std::uint8_t> payload) {
  Report report{};
  std::copy(payload.begin(), payload.end(), report.begin() + 1);
  return report;
}

// Writes `sent` and reads the echo; true when the same report came back.
bool EchoOnce(HidDevice& device, const Report& sent) {
  Report received{};
  return device.write(sent) && device.read(received, kReplyLimit) == ReadStatus::kOk && received == sent;
}

std::chrono::microseconds Micros(SteadyClock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d);
}

std::string Millis(SteadyClock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// Every check starts with the gadget present in application mode and one
// interface of it open.
class UsbGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pid = std::getenv("VANTREL_GADGET_PID");
    ASSERT_NE(pid, nullptr) << "VANTREL_GADGET_PID must name the running vantrel-gadget-echo";
    gadgetPid_ = std::atoi(pid);
    ASSERT_GT(gadgetPid_, 0);
    ASSERT_EQ(::kill(gadgetPid_, 0), 0) << "vantrel-gadget-echo is not running";
    ASSERT_NE(hotplug_.monitor(), nullptr) << hotplug_.error();
    EXPECT_EQ(hotplug_.monitor()->source(), "kernel");  // no udev daemon in the guest
    // Once the gadget failed to appear, the checks after fail at once
    // instead of each waiting out the limit again.
    ASSERT_FALSE(missing_) << "the gadget did not appear before";
    device_ = WaitForDevice(bus_, hotplug_, kApplicationProduct, SteadyClock::now() + kAppearLimit);
    missing_ = device_ == nullptr;
    ASSERT_NE(device_, nullptr) << "the gadget did not appear as " << kApplicationProduct;
  }

  // Signals the echo program to re-enumerate and waits for the removal of
  // the interface at `path` and for the next arrival; returns the new
  // interface's path, empty when an event did not come.
  std::string Reenumerate(int signal, const std::string& path) {
    const auto start = SteadyClock::now();
    EXPECT_EQ(::kill(gadgetPid_, signal), 0);
    const auto removal = hotplug_.waitFor(HotplugEvent::Kind::kRemoval, path, start + kEventLimit);
    EXPECT_TRUE(removal) << "no removal of " << path;
    if (!removal) return {};
    const auto removed = SteadyClock::now() - start;
    const auto arrival = hotplug_.waitFor(HotplugEvent::Kind::kArrival, {}, start + kEventLimit);
    EXPECT_TRUE(arrival) << "no arrival after the removal of " << path;
    if (!arrival) return {};
    std::cout << "re-enumeration: removal seen after " << Millis(removed) << ", arrival after "
              << Millis(SteadyClock::now() - start) << std::endl;
    return arrival->path;
  }

  HidapiBus bus_;
  Hotplug hotplug_;
  std::unique_ptr<HidDevice> device_;
  pid_t gadgetPid_ = 0;
  static inline bool missing_ = false;
};

TEST_F(UsbGuest, FindsTheApplicationByItsIdentityAndStrings) {
  const auto attributes = device_->attributes();
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->vendorId, kVendorId);
  EXPECT_EQ(attributes->productId, kProductId);
  EXPECT_EQ(attributes->versionNumber, 0x0100);
  EXPECT_EQ(device_->manufacturerString(), Utf8ToUtf16(kManufacturer));
  EXPECT_EQ(device_->productString(), Utf8ToUtf16(kApplicationProduct));
  EXPECT_FALSE(DevicePath(bus_).empty());

  // The search compares the real strings whole.
  struct Case {
    std::uint16_t vendorId;
    const char* manufacturer;
    const char* product;
    bool found;
  };
  const Case cases[] = {
      {kVendorId, kManufacturer, kApplicationProduct, true},
      {kVendorId, kManufacturer, kBootloaderProduct, false},
      {kVendorId, "Pelion", kApplicationProduct, false},
      {kVendorId, kManufacturer, "PelionV", false},
      {kVendorId, kManufacturer, "pelionv4", false},
      {kVendorId + 1, kManufacturer, kApplicationProduct, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manufacturer) + " / " + c.product);
    const auto found = FindHidDevice(bus_, c.vendorId, c.manufacturer, kProductId, c.product);
    EXPECT_EQ(found.ok(), c.found) << found.error().text();
  }

  DeviceLink link(bus_);
  EXPECT_TRUE(link.ConnectApplication());
  EXPECT_TRUE(link.HasDevice());
  EXPECT_FALSE(link.ConnectBootloader());
  EXPECT_FALSE(link.HasDevice());
}

TEST_F(UsbGuest, EchoesEveryReportWholeAndTimesOutWhenSilent) {
  std::vector<std::vector<std::uint8_t>> payloads = {
      std::vector<std::uint8_t>(kPayloadSize, 0x00),
      std::vector<std::uint8_t>(kPayloadSize, 0xFF),
      {0xAA, 0x55, kCmdReadDeviceInfo},  // a command header, zeros after it
  };
  std::vector<std::uint8_t> ramp(kPayloadSize);
  std::iota(ramp.begin(), ramp.end(), std::uint8_t{1});
  payloads.push_back(ramp);
  for (const auto& payload : payloads) {
    const Report sent = WithPayload(payload);
    ASSERT_TRUE(device_->write(sent));
    Report received{};
    received.fill(0xEE);
    ASSERT_EQ(device_->read(received, kReplyLimit), ReadStatus::kOk);
    EXPECT_EQ(received, sent) << vantrel::base::HexBytes(received);
  }

  // Nothing was asked: the read times out and leaves the buffer alone.
  Report untouched{};
  untouched.fill(0xEE);
  const Report before = untouched;
  EXPECT_EQ(device_->read(untouched, 100ms), ReadStatus::kTimeout);
  EXPECT_EQ(untouched, before);
}

TEST_F(UsbGuest, RoundTripTimeOfAThousandExchanges) {
  constexpr int kExchanges = 1000;
  std::vector<SteadyClock::duration> times;
  times.reserve(kExchanges);
  int wrong = 0;
  Report sent{};
  for (int i = 0; i < kExchanges; ++i) {
    // Each report differs, so that a stale echo cannot pass for a fresh one.
    sent[1] = static_cast<std::uint8_t>(i);
    sent[2] = static_cast<std::uint8_t>(i >> 8);
    const auto start = SteadyClock::now();
    const bool echoed = EchoOnce(*device_, sent);
    times.push_back(SteadyClock::now() - start);
    if (!echoed) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "exchanges without their echo";

  std::sort(times.begin(), times.end());
  const auto total = std::accumulate(times.begin(), times.end(), SteadyClock::duration::zero());
  std::cout << "round trip over " << kExchanges << " exchanges: mean " << Micros(total / kExchanges).count()
            << " us, median " << Micros(times[kExchanges / 2]).count() << " us, 99th percentile "
            << Micros(times[kExchanges * 99 / 100]).count() << " us, longest "
            << Micros(times.back()).count() << " us" << std::endl;
}

TEST_F(UsbGuest, ASecondGadgetFindsTheControllerBusyAndLeavesNothingBehind) {
  namespace fs = std::filesystem;
  const vantrel::sim::GadgetPaths paths;
  const auto count = [&paths] {
    return std::distance(fs::directory_iterator(paths.gadgets), fs::directory_iterator());
  };
  const auto before = count();
  const auto second = vantrel::sim::GadgetDevice::Create(
      {.vendorId = kVendorId, .productId = kProductId + 1, .manufacturer = "Other", .product = "Other", .serialNumber = "2"});
  ASSERT_FALSE(second);
  const std::string error = second.error().detail;
  EXPECT_NE(error.find("cannot bind the gadget to dummy_udc.0"), std::string::npos) << error;
  EXPECT_EQ(second.error().kind, vantrel::base::Error::Kind::kBusy) << error;
  EXPECT_EQ(count(), before);
  // The gadget that holds the controller goes on answering.
  EXPECT_TRUE(EchoOnce(*device_, WithPayload(std::vector<std::uint8_t>{1, 2, 3})));
}

TEST_F(UsbGuest, ReEnumeratesAsTheBootLoaderAndBack) {
  const std::string path = DevicePath(bus_);
  ASSERT_FALSE(path.empty());

  const std::string bootPath = Reenumerate(SIGUSR1, path);
  ASSERT_FALSE(bootPath.empty());
  // The interface opened before is gone for good.
  Report report{};
  EXPECT_EQ(device_->read(report, 100ms), ReadStatus::kError);
  EXPECT_FALSE(device_->write(report));

  auto bootFound = OpenDevice(bus_, kBootloaderProduct);
  ASSERT_TRUE(bootFound) << bootFound.error().text();
  std::unique_ptr<HidDevice> boot = std::move(bootFound.value().device);
  EXPECT_EQ(boot->productString(), Utf8ToUtf16(kBootloaderProduct));
  EXPECT_EQ(OpenDevice(bus_, kApplicationProduct).error().kind, vantrel::base::Error::Kind::kNotFound);
  EXPECT_TRUE(EchoOnce(*boot, WithPayload(std::vector<std::uint8_t>{0xFF, 0x38})));
  {
    DeviceLink link(bus_);
    EXPECT_TRUE(link.ConnectBootloader());
  }
  boot.reset();

  const std::string appPath = Reenumerate(SIGUSR2, bootPath);
  ASSERT_FALSE(appPath.empty());
  auto appFound = OpenDevice(bus_, kApplicationProduct);
  ASSERT_TRUE(appFound) << appFound.error().text();
  device_ = std::move(appFound.value().device);
  EXPECT_EQ(OpenDevice(bus_, kBootloaderProduct).error().kind, vantrel::base::Error::Kind::kNotFound);
  EXPECT_TRUE(EchoOnce(*device_, WithPayload(std::vector<std::uint8_t>{0xAA, 0x55})));
}

// Last, as it ends the echo program: its gadget goes with it.
TEST_F(UsbGuest, TheHostSeesTheGadgetLeaveWhenTheProgramEnds) {
  const std::string path = DevicePath(bus_);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(::kill(gadgetPid_, SIGTERM), 0);
  EXPECT_TRUE(hotplug_.waitFor(HotplugEvent::Kind::kRemoval, path, SteadyClock::now() + kEventLimit))
      << "no removal of " << path;
  EXPECT_EQ(DevicePath(bus_), "");
  EXPECT_EQ(OpenDevice(bus_, kApplicationProduct).error().kind, vantrel::base::Error::Kind::kNotFound);
}

}  // namespace
