// The Windows window's own pieces, under Wine: the translation of device
// messages, the queue that carries work to the window's thread, and the
// rich edit console.

#include <gtest/gtest.h>

#include "console/ccx_rich_edit_ctrl.h"
#include "console/palette.h"
#include "win32/device_change.h"
#include "win32/event_thread_queue.h"
#include "win32/rich_edit_console.h"

#include <windows.h>
#include <dbt.h>

#include <string>
#include <thread>
#include <vector>

namespace vantrel::win32 {
namespace {

using app::DeviceChange;

TEST(DeviceChangeOfMessage, ArrivalsAndRemovalsByRecordTypeEverythingElseIsOther) {
  DEV_BROADCAST_HDR interfaceRecord{sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), DBT_DEVTYP_DEVICEINTERFACE, 0};
  DEV_BROADCAST_HDR oemRecord{sizeof(DEV_BROADCAST_OEM), DBT_DEVTYP_OEM, 0};
  DEV_BROADCAST_HDR volumeRecord{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0};
  DEV_BROADCAST_HDR shortRecord{2, DBT_DEVTYP_DEVICEINTERFACE, 0};
  auto at = [](DEV_BROADCAST_HDR& record) { return reinterpret_cast<LPARAM>(&record); };
  const struct {
    WPARAM type;
    LPARAM record;
    DeviceChange want;
  } cases[] = {
      {DBT_DEVICEARRIVAL, at(interfaceRecord), DeviceChange::kArrival},
      {DBT_DEVICEREMOVECOMPLETE, at(interfaceRecord), DeviceChange::kRemoval},
      {DBT_DEVICEARRIVAL, at(oemRecord), DeviceChange::kOemArrival},
      {DBT_DEVICEREMOVECOMPLETE, at(oemRecord), DeviceChange::kOemRemoval},
      {DBT_DEVICEARRIVAL, at(volumeRecord), DeviceChange::kOther},
      {DBT_DEVICEQUERYREMOVE, at(interfaceRecord), DeviceChange::kOther},
      {DBT_DEVICEREMOVEPENDING, at(interfaceRecord), DeviceChange::kOther},
      {DBT_DEVNODES_CHANGED, 0, DeviceChange::kOther},
      {DBT_DEVICEARRIVAL, 0, DeviceChange::kOther},
      {DBT_DEVICEARRIVAL, at(shortRecord), DeviceChange::kOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceChangeOfMessage(c.type, c.record), c.want) << "event " << c.type;
}

constexpr UINT kRun = WM_APP + 7;

// A message-only window on the test's thread and a queue posting to it.
class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(window_, nullptr);
    queue_.Attach(window_);
  }
  void TearDown() override {
    queue_.Detach();
    ::DestroyWindow(window_);
  }
  // The private messages waiting for the window, taken out.
  int TakeMessages() {
    int count = 0;
    MSG message;
    while (::PeekMessageW(&message, window_, kRun, kRun, PM_REMOVE)) ++count;
    return count;
  }

  HWND window_ = nullptr;
  EventThreadQueue queue_{kRun};
};

TEST_F(QueueFixture, TasksFromManyThreadsRunInTheirOrderAfterOneMessage) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> ran(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue_.Post([&ran, t, i] { ran[t].push_back(i); });
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(TakeMessages(), 1) << "one message for all the tasks waiting";
  EXPECT_TRUE(ran[0].empty()) << "nothing runs before the window's thread drains";
  queue_.Drain();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(ran[t][i], i) << "thread " << t;
  }
  queue_.Post([] {});
  EXPECT_EQ(TakeMessages(), 1) << "a task after a drain posts again";
}

TEST_F(QueueFixture, ATaskThatRunsAModalLoopKeepsTheOrder) {
  // A message box drains the queue from inside a task: what came before the
  // box's own task's followers still runs first.
  std::string ran;
  queue_.Post([&] {
    ran += 'A';
    queue_.Post([&] { ran += 'Y'; });
    queue_.Drain();
  });
  queue_.Post([&] { ran += 'X'; });
  queue_.Drain();
  EXPECT_EQ(ran, "AXY");
}

TEST_F(QueueFixture, AfterDetachNothingIsPostedOrRun) {
  bool ran = false;
  queue_.Post([&] { ran = true; });
  queue_.Detach();
  TakeMessages();
  queue_.Post([&] { ran = true; });
  EXPECT_EQ(TakeMessages(), 0) << "a null window would get the thread's own message";
  queue_.Drain();
  EXPECT_FALSE(ran);
}

// A rich edit control, never shown, with the console on it.
class RichEditFixture : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    ASSERT_NE(::LoadLibraryW(L"riched20.dll"), nullptr);
    // A child of the message-only window: no display is needed.
    edit_ = ::CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD | ES_MULTILINE | ES_READONLY, 0, 0,
                              400, 300, window_, nullptr, nullptr, nullptr);
    // Wine makes the control only with an X display; window_test.sh runs
    // these tests again on its virtual one.
    if (edit_ == nullptr && ::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
      GTEST_SKIP() << "no display for the rich edit control (tests/windows/window_test.sh has one)";
    ASSERT_NE(edit_, nullptr);
    console_ = std::make_unique<RichEditConsole>(edit_, queue_);
    console_->Attach(model_);
  }
  void TearDown() override {
    console_.reset();
    if (edit_ != nullptr) ::DestroyWindow(edit_);
    QueueFixture::TearDown();
  }
  std::wstring Text() {
    GETTEXTEX request{};
    request.cb = 4096;
    request.flags = GT_DEFAULT;
    request.codepage = 1200;
    wchar_t text[2048] = L"";
    ::SendMessageW(edit_, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                   reinterpret_cast<LPARAM>(text));
    return text;
  }
  CHARFORMAT2W FormatAt(LONG position) {
    CHARRANGE range{position, position + 1};
    ::SendMessageW(edit_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    ::SendMessageW(edit_, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
  }

  console::CCXRichEditCtrl model_;
  HWND edit_ = nullptr;
  std::unique_ptr<RichEditConsole> console_;
};

TEST_F(RichEditFixture, EachRunKeepsItsOwnFormatAndTheInsertionPointEndsAtTheEnd) {
  model_.Append("ok\r\n", console::kGreen);
  model_.Append("is ", console::kGreen);
  model_.Append("V1\r", console::kCyan, true, 300);
  model_.Append("\nend\r\n", console::kRed);
  queue_.Drain();
  // The rich edit keeps one "\r" per line end; the "\r\n" split between two
  // runs is one of them.
  EXPECT_EQ(Text(), L"ok\ris V1\rend\r");
  CHARRANGE selection{};
  ::SendMessageW(edit_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
  EXPECT_EQ(selection.cpMin, selection.cpMax) << "nothing is left selected";
  EXPECT_EQ(selection.cpMin, 13);
  const struct {
    LONG at;
    COLORREF colour;
    LONG height;
    bool bold;
  } cases[] = {{0, console::kGreen, 200, false}, {3, console::kGreen, 200, false},
               {6, console::kCyan, 300, true}, {10, console::kRed, 200, false}};
  for (const auto& c : cases) {
    const CHARFORMAT2W format = FormatAt(c.at);
    EXPECT_EQ(format.crTextColor, c.colour) << "at " << c.at;
    EXPECT_EQ(format.yHeight, c.height) << "at " << c.at;
    EXPECT_EQ((format.dwEffects & CFE_BOLD) != 0, c.bold) << "at " << c.at;
    EXPECT_EQ(format.dwEffects & CFE_AUTOCOLOR, 0u) << "at " << c.at;
    EXPECT_STREQ(format.szFaceName, L"Arial") << "at " << c.at;
  }
}

TEST_F(RichEditFixture, AClearEmptiesTheControlAndTheNextLineStartsAfresh) {
  model_.Append("gone\r", console::kGreen);
  model_.Clear();
  model_.Append("\nkept\r\n", console::kYellow);
  queue_.Drain();
  EXPECT_EQ(Text(), L"\rkept\r") << "after a clear a leading line end is the text's own";
  EXPECT_EQ(FormatAt(1).crTextColor, console::kYellow);
}

}  // namespace
}  // namespace vantrel::win32
