// The Windows window's own pieces, under Wine: the translation of device
// messages, the queue that carries work to the window's thread, the status
// strip and verdict band, and the rich edit console.

#include <gtest/gtest.h>

#include "app/event_thread_queue.h"
#include "console/console_log.h"
#include "console/palette.h"
#include "platform/windows/handles.h"
#include "win32/device_change.h"
#include "win32/job_status.h"
#include "win32/resource_ids.h"
#include "win32/rich_edit_console.h"
#include "win32/station_panel.h"

#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// A message-only window on the test's thread and a queue posting to it, as
// the window's queue posts to the dialog. The queue's order is tested on
// its own (tests/unit/event_thread_queue_test.cpp); here, its messages.
class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(window_, nullptr);
    queue_.Attach([window = window_] { return ::PostMessageW(window, kRun, 0, 0) != FALSE; });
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
  app::EventThreadQueue queue_;
};

TEST_F(QueueFixture, OneMessageForAllTheTasksWaitingAndNoneAfterDetach) {
  int ran = 0;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) queue_.Post([&ran] { ++ran; });
  });
  worker.join();
  EXPECT_EQ(TakeMessages(), 1) << "one message for all the tasks waiting";
  EXPECT_EQ(ran, 0) << "nothing runs before the window's thread drains";
  queue_.Drain();
  EXPECT_EQ(ran, 200);
  queue_.Post([&ran] { ++ran; });
  EXPECT_EQ(TakeMessages(), 1) << "a task after a drain posts again";
  queue_.Detach();
  queue_.Post([&ran] { ++ran; });
  EXPECT_EQ(TakeMessages(), 0) << "nothing is posted after a detach";
  queue_.Drain();
  EXPECT_EQ(ran, 200);
}

// The station's tiles fill their area in a grid of about as many columns as
// rows, row by row in port order, the same size each, none over another.
TEST(TileRects, AGridOfEqualTilesRowByRowWithinTheArea) {
  const RECT area{10, 20, 410, 320};
  struct Case {
    int count, columns, rows;
  };
  for (const Case c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{3, 2, 2}, Case{4, 2, 2},
                       Case{5, 3, 2}, Case{9, 3, 3}, Case{10, 4, 3}}) {
    const std::vector<RECT> tiles = win32::TileRects(area, c.count, 8);
    ASSERT_EQ(tiles.size(), static_cast<std::size_t>(c.count)) << c.count;
    const LONG width = tiles[0].right - tiles[0].left;
    const LONG height = tiles[0].bottom - tiles[0].top;
    EXPECT_EQ(width, (400 - (c.columns - 1) * 8) / c.columns) << c.count;
    EXPECT_EQ(height, (300 - (c.rows - 1) * 8) / c.rows) << c.count;
    for (int i = 0; i < c.count; ++i) {
      const RECT& tile = tiles[i];
      EXPECT_EQ(tile.right - tile.left, width);
      EXPECT_EQ(tile.bottom - tile.top, height);
      EXPECT_EQ(tile.left, area.left + (i % c.columns) * (width + 8)) << c.count << " " << i;
      EXPECT_EQ(tile.top, area.top + (i / c.columns) * (height + 8)) << c.count << " " << i;
      EXPECT_LE(tile.right, area.right);
      EXPECT_LE(tile.bottom, area.bottom);
    }
  }
  EXPECT_TRUE(win32::TileRects(area, 0, 8).empty());
}

TEST(PagesText, CountsThePagesDoneKeptWithinThePass) {
  const struct {
    int done, total;
    const wchar_t* want;
  } cases[] = {
      {12, 161, L"12 of 161 pages confirmed"}, {161, 161, L"161 of 161 pages confirmed"},
      {200, 161, L"161 of 161 pages confirmed"}, {-3, 161, L"0 of 161 pages confirmed"},
      {0, 0, L"0 of 1 pages confirmed"},  // a pass of no pages still reads as one
  };
  for (const auto& c : cases)
    EXPECT_EQ(PagesText(c.done, c.total), c.want) << c.done << " of " << c.total;
}

// The status strip's and the verdict band's controls, with the template's
// ids, on a window that is never shown.
class JobStatusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ASSERT_TRUE(::InitCommonControlsEx(&classes));
    dialog_ = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                                nullptr, nullptr);
    // Wine makes windows only with an X display; window_test.sh runs these
    // tests again on its virtual one.
    if (dialog_ == nullptr && ::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
      GTEST_SKIP() << "no display for the controls (tests/windows/window_test.sh has one)";
    ASSERT_NE(dialog_, nullptr);
    const struct {
      int id;
      const wchar_t* type;
      const wchar_t* text;
    } controls[] = {
        {VANTREL_IDC_STAGE, L"STATIC", L"Ready"},
        {VANTREL_IDC_PAGES, L"STATIC", L""},
        {VANTREL_IDC_TIME, L"STATIC", L""},
        {VANTREL_IDC_PROGRESS, PROGRESS_CLASSW, L""},
        {VANTREL_IDC_VERDICT_HEADLINE, L"STATIC", L""},
        {VANTREL_IDC_VERDICT_SUMMARY, L"STATIC", L""},
        {VANTREL_IDC_VERDICT_BAND, L"STATIC", L""},
        {VANTREL_IDC_STOP, L"BUTTON", L"Stop"},
    };
    for (const auto& c : controls)
      ASSERT_NE(::CreateWindowExW(0, c.type, c.text, WS_CHILD, 0, 0, 100, 20, dialog_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), nullptr,
                                  nullptr),
                nullptr)
          << c.id;
    status_ = std::make_unique<JobStatus>(dialog_);
    dc_ = ::CreateCompatibleDC(nullptr);
  }
  void TearDown() override {
    status_.reset();
    if (dc_ != nullptr) ::DeleteDC(dc_);
    if (dialog_ != nullptr) ::DestroyWindow(dialog_);
  }
  HWND Control(int id) { return ::GetDlgItem(dialog_, id); }
  // The colour the band's control `id` is painted with, and its text's.
  std::pair<COLORREF, COLORREF> PaintedColours(int id) {
    const auto brush = status_->ColourStatic(dc_, Control(id));
    LOGBRUSH look{};
    if (brush == nullptr || ::GetObjectW(brush, sizeof look, &look) == 0) return {CLR_INVALID, 0};
    return {look.lbColor, ::GetTextColor(dc_)};
  }

  HWND dialog_ = nullptr;
  HDC dc_ = nullptr;
  std::unique_ptr<JobStatus> status_;
};

TEST_F(JobStatusFixture, EachVerdictShowsItsWordSummaryCauseAndColours) {
  using Kind = app::JobVerdict::Kind;
  const struct {
    Kind kind;
    base::Error cause;
    const wchar_t* headline;
    COLORREF background, text;
    const wchar_t* tip;
  } cases[] = {
      {Kind::kPassed, {}, L"PASSED", RGB(0x1b, 0x7e, 0x2a), RGB(255, 255, 255), L""},
      {Kind::kFailed, {base::Error::Kind::kTimeout, "read failed"}, L"FAILED",
       RGB(0xc6, 0x28, 0x28), RGB(255, 255, 255), L"timeout: read failed"},
      {Kind::kEndedEarly, {base::Error::Kind::kNotFound, ""}, L"ENDED EARLY",
       RGB(0xf2, 0xb7, 0x05), RGB(0, 0, 0), L"not found"},
      // A pass with a note: its word, on amber.
      {Kind::kPassedWithNote, {}, L"PASSED", RGB(0xf2, 0xb7, 0x05), RGB(0, 0, 0), L""},
      // A pass after a failure: the tool tip does not keep the old cause.
      {Kind::kPassed, {}, L"PASSED", RGB(0x1b, 0x7e, 0x2a), RGB(255, 255, 255), L""},
  };
  for (const auto& c : cases) {
    app::JobVerdict verdict;
    verdict.kind = c.kind;
    verdict.summary = "what happened, \u00e9";
    verdict.cause = c.cause;
    status_->Verdict(verdict);
    EXPECT_EQ(status_->ShownText(),
              std::wstring(L"Ready | ") + c.headline + L" | what happened, \u00e9")
        << c.headline;
    EXPECT_EQ(status_->ToolTipText(), c.tip) << c.headline;
    for (const int id :
         {VANTREL_IDC_VERDICT_HEADLINE, VANTREL_IDC_VERDICT_SUMMARY, VANTREL_IDC_VERDICT_BAND}) {
      const auto [background, text] = PaintedColours(id);
      EXPECT_EQ(background, c.background) << c.headline << ", control " << id;
      EXPECT_EQ(text, c.text) << c.headline << ", control " << id;
    }
  }
  EXPECT_EQ(status_->ColourStatic(dc_, Control(VANTREL_IDC_STAGE)), nullptr)
      << "the strip keeps the dialog's colours";
}

TEST_F(JobStatusFixture, AJobStartTakesTheVerdictAwayAndTheProgrammingPassShowsItsPages) {
  app::JobVerdict verdict;
  verdict.kind = app::JobVerdict::Kind::kFailed;
  verdict.summary = "160 of 161 pages confirmed";
  verdict.cause = {base::Error::Kind::kBadReply, "page 160"};
  status_->Progress(160, 161);
  status_->Verdict(verdict);
  EXPECT_EQ(status_->ShownText(), L"Ready | 160 of 161 pages confirmed | FAILED | 160 of 161 pages confirmed");

  status_->Start();
  EXPECT_EQ(status_->ShownText(), L"Starting");
  EXPECT_EQ(status_->ToolTipText(), L"");
  for (const int id : {VANTREL_IDC_VERDICT_HEADLINE, VANTREL_IDC_VERDICT_BAND})
    EXPECT_FALSE(::GetWindowLongW(Control(id), GWL_STYLE) & WS_VISIBLE) << id;

  status_->Phase(upgrade::JobPhase::kBackup);
  EXPECT_EQ(status_->ShownText(), L"Backup") << "no pages before the programming pass";
  status_->Phase(upgrade::JobPhase::kProgramming);
  status_->Progress(12, 161);
  EXPECT_EQ(status_->ShownText(), L"Programming | 12 of 161 pages confirmed");
  const HWND bar = Control(VANTREL_IDC_PROGRESS);
  EXPECT_TRUE(::GetWindowLongW(bar, GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 12);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 161);
}

// The job's time shows from its start until the verdict takes its room.
TEST_F(JobStatusFixture, TheJobsTimeShowsWhileTheJobRuns) {
  status_->Start();
  status_->Phase(upgrade::JobPhase::kProgramming);
  status_->Progress(12, 161);
  status_->Time(L"0:08 elapsed, about 0:06 left");
  EXPECT_EQ(status_->ShownText(),
            L"Programming | 0:08 elapsed, about 0:06 left | 12 of 161 pages confirmed");
  app::JobVerdict verdict;
  verdict.kind = app::JobVerdict::Kind::kPassed;
  verdict.summary = "done";
  status_->Time(L"0:10 elapsed");
  status_->Verdict(verdict);
  EXPECT_EQ(status_->ShownText(), L"Programming | 12 of 161 pages confirmed | PASSED | done");
  EXPECT_FALSE(::GetWindowLongW(Control(VANTREL_IDC_TIME), GWL_STYLE) & WS_VISIBLE);
}

// After a job the strip holds the job's line alone; the band goes when its
// unit leaves; start-up's notice shows in amber without a tool tip. A long
// text asks for a taller band, at a narrow width more than at a wide one.
TEST_F(JobStatusFixture, TheStripsLineTheBandClearedAndANoticeThatAsksForRoom) {
  app::JobVerdict verdict;
  verdict.kind = app::JobVerdict::Kind::kFailed;
  verdict.summary = "page 155 was not confirmed";
  verdict.cause = {base::Error::Kind::kBadReply, "page 155"};
  status_->Phase(upgrade::JobPhase::kProgramming);
  status_->Progress(160, 161);
  status_->Status("Upgrade | 160 of 161 pages confirmed | FAILED");
  status_->Verdict(verdict);
  EXPECT_EQ(status_->ShownText(),
            L"Upgrade | 160 of 161 pages confirmed | FAILED | FAILED | page 155 was not confirmed");
  EXPECT_FALSE(::GetWindowLongW(Control(VANTREL_IDC_PROGRESS), GWL_STYLE) & WS_VISIBLE);

  status_->ClearBand();
  status_->Status("No device");
  EXPECT_EQ(status_->ShownText(), L"No device");
  EXPECT_EQ(status_->ToolTipText(), L"");
  EXPECT_EQ(status_->BandExtra(100, 24), 0) << "a hidden band asks for nothing";

  std::string advice = "The upgrade of the device PV4-A started 2026-12-16T03:00:00+00:00 did not "
                       "finish.";
  for (int i = 0; i < 4; ++i) advice += " Choose File > Restore Configuration to write it back.";
  status_->Notice("UNFINISHED", advice);
  EXPECT_EQ(status_->ShownText(), L"No device | UNFINISHED | " + platform::windows::Widen(advice));
  EXPECT_EQ(status_->ToolTipText(), L"");
  EXPECT_EQ(PaintedColours(VANTREL_IDC_VERDICT_BAND).first, RGB(0xf2, 0xb7, 0x05));
  const int narrow = status_->BandExtra(150, 24);
  const int wide = status_->BandExtra(600, 24);
  EXPECT_GT(narrow, wide);
  EXPECT_GT(wide, 0);
  status_->Notice("UNFINISHED", "Press Upgrade.");
  EXPECT_EQ(status_->BandExtra(600, 24), 0) << "a short text fits the template's room";
}

// A stop asked for stays beside each stage until the next job starts, and
// the strip shows Stop while it is there.
TEST_F(JobStatusFixture, AStopAskedForStaysBesideTheStageUntilTheNextJob) {
  status_->Start();
  ::ShowWindow(Control(VANTREL_IDC_STOP), SW_SHOWNA);
  status_->Phase(upgrade::JobPhase::kBootloaderMode);
  status_->Stopping("stops when the configuration is restored");
  EXPECT_EQ(status_->ShownText(),
            L"Boot loader mode (stops when the configuration is restored) | Stop");
  status_->Phase(upgrade::JobPhase::kReturn);
  EXPECT_EQ(status_->ShownText(),
            L"Return to application mode (stops when the configuration is restored) | Stop");
  ::ShowWindow(Control(VANTREL_IDC_STOP), SW_HIDE);
  status_->Start();
  EXPECT_EQ(status_->ShownText(), L"Starting");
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

  console::ConsoleLog model_;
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
