// Device events on Windows: WM_DEVICECHANGE records turned into hotplug
// events, and the message-only window of the command line's monitor.

#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/device_notification.h"
#include "platform/windows/handles.h"

using namespace vantrel;
using namespace vantrel::platform::windows;
using Kind = device::HotplugEvent::Kind;

namespace {

// A DEV_BROADCAST_DEVICEINTERFACE_W record with `name`, of the size the
// system gives it (the name and its zero inside), or cut short by `cut`
// bytes.
std::vector<std::byte> InterfaceRecord(const std::wstring& name, DWORD type = DBT_DEVTYP_DEVICEINTERFACE,
                                       std::size_t cut = 0) {
  const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                           (name.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> record(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)));
  auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
  broadcast->dbcc_size = static_cast<DWORD>(size - cut);
  broadcast->dbcc_devicetype = type;
  std::copy(name.begin(), name.end(), broadcast->dbcc_name);
  return record;
}

LPARAM Of(std::vector<std::byte>& record) { return reinterpret_cast<LPARAM>(record.data()); }

const std::wstring kPath =
    L"\\\\?\\HID#VID_04B4&PID_E006#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(HidDeviceNotification, ArrivalsAndRemovalsOfInterfacesAreEventsWithTheirPath) {
  auto record = InterfaceRecord(kPath);
  const auto arrival = HidDeviceNotification::EventFrom(DBT_DEVICEARRIVAL, Of(record));
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->kind, Kind::kArrival);
  EXPECT_EQ(arrival->path, Narrow(kPath));
  const auto removal = HidDeviceNotification::EventFrom(DBT_DEVICEREMOVECOMPLETE, Of(record));
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->kind, Kind::kRemoval);
  EXPECT_EQ(removal->path, Narrow(kPath));
}

TEST(HidDeviceNotification, OtherMessagesAreNoEvents) {
  auto record = InterfaceRecord(kPath);
  auto volume = InterfaceRecord(kPath, DBT_DEVTYP_VOLUME);
  const struct {
    const char* what;
    WPARAM type;
    LPARAM record;
  } cases[] = {
      {"device tree changed", DBT_DEVNODES_CHANGED, 0},
      {"query removal", DBT_DEVICEQUERYREMOVE, Of(record)},
      {"removal pending", DBT_DEVICEREMOVEPENDING, Of(record)},
      {"arrival without a record", DBT_DEVICEARRIVAL, 0},
      {"a volume's arrival", DBT_DEVICEARRIVAL, Of(volume)},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(HidDeviceNotification::EventFrom(c.type, c.record)) << c.what;
}

TEST(HidDeviceNotification, ANameIsReadOnlyInsideItsRecord) {
  // A record whose size ends before the name's zero gives the part inside.
  auto record = InterfaceRecord(L"ABCDEFGH", DBT_DEVTYP_DEVICEINTERFACE, 4 * sizeof(wchar_t));
  const auto event = HidDeviceNotification::EventFrom(DBT_DEVICEARRIVAL, Of(record));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->path, "ABCDE");
}

TEST(MessageWindowMonitor, DeliversTheDeviceMessagesOfItsWindowInOrder) {
  auto created = MessageWindowMonitor::Create();
  ASSERT_TRUE(created) << created.error().detail;
  const auto monitor = std::move(created).value();
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->WaitForEvents(std::chrono::milliseconds(0)).empty());

  auto first = InterfaceRecord(kPath);
  auto second = InterfaceRecord(L"\\\\?\\HID#other");
  // The system sends the messages from a thread of its own; each send waits
  // until the monitor's thread has taken it.
  const HWND window = monitor->Window();
  const auto send = [window](WPARAM type, LPARAM record) {
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, WM_DEVICECHANGE, type, record, SMTO_BLOCK, 10000, &answer);
  };
  std::thread system([&] {
    send(DBT_DEVICEARRIVAL, Of(first));
    send(DBT_DEVNODES_CHANGED, 0);
    send(DBT_DEVICEREMOVECOMPLETE, Of(second));
  });
  std::vector<device::HotplugEvent> events;
  for (int round = 0; round < 100 && events.size() < 2; ++round)
    for (auto& event : monitor->WaitForEvents(std::chrono::milliseconds(100)))
      events.push_back(std::move(event));
  system.join();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::kArrival);
  EXPECT_EQ(events[0].path, Narrow(kPath));
  EXPECT_EQ(events[1].kind, Kind::kRemoval);
  EXPECT_EQ(events[1].path, "\\\\?\\HID#other");
  EXPECT_TRUE(monitor->WaitForEvents(std::chrono::milliseconds(0)).empty());

  // A second monitor in the same process has a window of its own.
  const auto other = MessageWindowMonitor::Create();
  ASSERT_TRUE(other) << other.error().detail;
  EXPECT_NE(other.value()->Window(), monitor->Window());
}

TEST(Platform, AFileIsNoTerminalAndNothingInterruptsUnasked) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::OpenTerminal(file), nullptr);
  std::fclose(file);
  platform::TakeOverInterrupts();
  EXPECT_FALSE(platform::WaitForInterrupt(std::chrono::milliseconds(0)));
}

}  // namespace
