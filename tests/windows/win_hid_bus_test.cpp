// The Windows HID backend. Under Wine no device with the program's identity
// is attached; the bus must still enumerate, reject what is there by its
// identity, and fail cleanly. The transfers are checked over a named pipe
// opened for overlapped I/O, which the device reads and writes exactly as
// it does an interface.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>

#include "device/device_identity.h"
#include "device/device_link.h"
#include "device/find_hid_device.h"
#include "platform/windows/win_hid_bus.h"

using namespace vantrel::device;
using namespace vantrel::platform::windows;

namespace {

TEST(WinHidBus, EnumeratesEachPathOnceAndFindsNoDeviceOfOurs) {
  WinHidBus bus;
  std::set<std::string> paths;
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    EXPECT_FALSE(info.path.empty());
    EXPECT_TRUE(paths.insert(info.path).second) << "listed twice: " << info.path;
    EXPECT_FALSE(info.vendorId == kVendorId && info.productId == kProductId)
        << "a device with our identity is attached at " << info.path;
    // Wine's own devices are on no USB port; a port, where there is one, is
    // a plain name.
    EXPECT_EQ(info.port.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-."),
              std::string::npos)
        << info.port;
  }
  // Whatever the system has (Wine's own devices among them) is opened,
  // looked at and rejected by its identity.
  EXPECT_EQ(
      FindHidDevice(bus, kVendorId, kManufacturer, kProductId, kApplicationProduct).error().kind,
      vantrel::base::Error::Kind::kNotFound);
  EXPECT_EQ(OpenDevice(bus, kBootloaderProduct).error().kind, vantrel::base::Error::Kind::kNotFound);

  DeviceLink link(bus);
  EXPECT_FALSE(link.ConnectApplication());
  EXPECT_FALSE(link.HasDevice());
  EXPECT_FALSE(link.ReadDeviceInfo());
}

TEST(WinHidBus, OpeningAPathThatIsNoHidInterfaceFails) {
  WinHidBus bus;
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const std::string directory = Narrow(windows);
  // Missing interfaces, malformed paths, and names that open but are no
  // HID interface (a directory, a file, a console).
  for (const std::string& path :
       {std::string(), std::string("\\\\?\\hid#vid_04b4&pid_e006#missing#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
        std::string("not a path\x01"), directory, directory + "\\win.ini", std::string("CONOUT$")})
    EXPECT_FALSE(bus.open(path).ok()) << path;
}

// Both ends of a named message pipe: `device` the HID device over the
// client end, `peer` the server end standing for the interface's driver.
class PipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\vantrel-hid-test-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++);
    peer_ = UniqueHandle(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                            1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(peer_.Valid());
    UniqueHandle client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(client.Valid());
    device_ = MakeHidDevice(std::move(client));
    ASSERT_NE(device_, nullptr);
  }

  void PeerSends(const Report& report) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(peer_.Get(), report.data(), kReportSize, &written, nullptr));
    ASSERT_EQ(written, kReportSize);
  }

  static Report Numbered(std::uint8_t first) {
    Report report{};
    for (std::size_t i = 1; i < kReportSize; ++i) report[i] = static_cast<std::uint8_t>(first + i);
    return report;
  }

  UniqueHandle peer_;
  std::unique_ptr<HidDevice> device_;
};

TEST_F(PipeDevice, AReadWithNothingToReadGivesUpAfterTheTimeoutAndLosesNothing) {
  for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(40)}) {
    Report report;
    report.fill(0xEE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_->read(report, timeout), ReadStatus::kTimeout) << timeout.count();
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    EXPECT_TRUE(std::all_of(report.begin(), report.end(), [](auto b) { return b == 0xEE; }))
        << "a read that timed out changed the report";
  }
  // The cancelled reads took nothing away: the next report arrives whole.
  PeerSends(Numbered(7));
  Report report{};
  EXPECT_EQ(device_->read(report, std::chrono::milliseconds(1000)), ReadStatus::kOk);
  EXPECT_EQ(report, Numbered(7));
}

TEST_F(PipeDevice, QueuedReportsAreReadInOrderWithoutWaiting) {
  PeerSends(Numbered(1));
  PeerSends(Numbered(2));
  Report report{};
  EXPECT_EQ(device_->read(report, std::chrono::milliseconds(0)), ReadStatus::kOk);
  EXPECT_EQ(report, Numbered(1));
  EXPECT_EQ(device_->read(report, std::chrono::milliseconds(0)), ReadStatus::kOk);
  EXPECT_EQ(report, Numbered(2));
}

TEST_F(PipeDevice, AWriteSendsTheWholeReportWithItsId) {
  const Report sent = Numbered(40);
  EXPECT_TRUE(device_->write(sent));
  Report received{};
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(peer_.Get(), received.data(), kReportSize, &got, nullptr));
  EXPECT_EQ(got, kReportSize);
  EXPECT_EQ(received, sent);
}

TEST_F(PipeDevice, TransfersFailOnceTheOtherEndHasGone) {
  peer_.Reset();
  Report report;
  report.fill(0xEE);
  EXPECT_EQ(device_->read(report, std::chrono::milliseconds(1000)), ReadStatus::kError);
  EXPECT_EQ(report[1], 0xEE);
  EXPECT_FALSE(device_->write(Numbered(0)));
}

TEST_F(PipeDevice, APipeHasNoHidAttributesOrStrings) {
  EXPECT_EQ(device_->attributes(), std::nullopt);
  EXPECT_EQ(device_->manufacturerString(), std::nullopt);
  EXPECT_EQ(device_->productString(), std::nullopt);
}

}  // namespace
