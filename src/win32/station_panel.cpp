#include "win32/station_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/dialog_core.h"
#include "app/station_tiles.h"
#include "platform/windows/handles.h"
#include "win32/resource_ids.h"

namespace vantrel::win32 {

namespace {

using platform::windows::Widen;

constexpr wchar_t kPanelClass[] = L"VantrelStationPanel";
// Pixels: the margins, the rows of the counts and of the controls above
// the tiles, the gap between tiles, a button's size.
constexpr int kMargin = 8;
constexpr int kCountsRow = 30;
constexpr int kControlsRow = 28;
constexpr int kTopRow = kCountsRow + kControlsRow;
constexpr int kGap = 8;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kAutoWidth = 60;
// Points: the counts, a tile's title, its large word and its lines.
constexpr int kCountsPoints = 14;
constexpr int kTitlePoints = 14;
constexpr int kHeadlinePoints = 28;
constexpr int kDetailsPoints = 11;
constexpr UINT kRedrawMs = 1000;
constexpr UINT_PTR kRedrawTimer = 1;

HFONT FontOf(HFONT base, int points, bool bold) {
  LOGFONTW font{};
  if (base == nullptr || ::GetObjectW(base, sizeof font, &font) == 0)
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  const HDC screen = ::GetDC(nullptr);
  font.lfHeight = -::MulDiv(points, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
  ::ReleaseDC(nullptr, screen);
  font.lfWidth = 0;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  return ::CreateFontIndirectW(&font);
}

void RegisterPanelClass(WNDPROC procedure) {
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  if (::GetClassInfoExW(::GetModuleHandleW(nullptr), kPanelClass, &kind)) return;
  kind.cbSize = sizeof kind;
  kind.style = CS_HREDRAW | CS_VREDRAW;
  kind.lpfnWndProc = procedure;
  kind.hInstance = ::GetModuleHandleW(nullptr);
  // IDC_ARROW, as a wide resource name.
  kind.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  kind.lpszClassName = kPanelClass;
  ::RegisterClassExW(&kind);
}

void DrawLines(HDC dc, HFONT font, const std::wstring& text, RECT& box, UINT format) {
  const HGDIOBJ old = ::SelectObject(dc, font);
  RECT measured = box;
  ::DrawTextW(dc, text.c_str(), -1, &measured, format | DT_CALCRECT);
  ::DrawTextW(dc, text.c_str(), -1, &box, format);
  box.top = std::min(box.bottom, measured.bottom);
  ::SelectObject(dc, old);
}

}  // namespace

std::vector<RECT> TileRects(const RECT& area, int count, int gap) {
  std::vector<RECT> rects;
  if (count <= 0) return rects;
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
  const int rows = (count + columns - 1) / columns;
  const int width =
      std::max(0, static_cast<int>(area.right - area.left - (columns - 1) * gap) / columns);
  const int height =
      std::max(0, static_cast<int>(area.bottom - area.top - (rows - 1) * gap) / rows);
  for (int i = 0; i < count; ++i) {
    const int left = area.left + (i % columns) * (width + gap);
    const int top = area.top + (i / columns) * (height + gap);
    rects.push_back({left, top, left + width, top + height});
  }
  return rects;
}

StationPanel::StationPanel(HWND dialog, device::HidBus& bus, base::Clock& clock,
                           app::StationSettings settings, app::EventThreadQueue& queue,
                           Ask ask, bool unattended)
    : dialog_(dialog),
      queue_(queue),
      ask_(std::move(ask)),
      unattended_(unattended),
      self_(std::make_shared<StationPanel*>(this)) {
  RegisterPanelClass(&StationPanel::Procedure);
  dialogFont_ = reinterpret_cast<HFONT>(::SendMessageW(dialog_, WM_GETFONT, 0, 0));
  countsFont_ = FontOf(dialogFont_, kCountsPoints, true);
  titleFont_ = FontOf(dialogFont_, kTitlePoints, true);
  headlineFont_ = FontOf(dialogFont_, kHeadlinePoints, true);
  detailsFont_ = FontOf(dialogFont_, kDetailsPoints, false);
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                              WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 0, 0, dialog_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(VANTREL_IDC_STATION)),
                              ::GetModuleHandleW(nullptr), this);
  // The Auto box is ticked by the panel itself: only after its question.
  auto_ = MakeButton(L"Auto", VANTREL_IDC_STATION_AUTO, BS_CHECKBOX);
  startAll_ = MakeButton(L"Start All", VANTREL_IDC_STATION_START_ALL, BS_PUSHBUTTON);
  stopAll_ = MakeButton(L"Stop All", VANTREL_IDC_STATION_STOP_ALL, BS_PUSHBUTTON);
  ::SetTimer(window_, kRedrawTimer, kRedrawMs, nullptr);
  // The window's Auto starts off, whatever the settings say.
  settings.autoStart = false;
  core_ = std::make_unique<app::StationCore>(bus, clock, std::move(settings), *this);
  Redraw();
}

StationPanel::~StationPanel() {
  core_.reset();
  self_.reset();
  if (window_ != nullptr) {
    ::KillTimer(window_, kRedrawTimer);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  for (const HFONT font : {countsFont_, titleFont_, headlineFont_, detailsFont_})
    if (font != nullptr) ::DeleteObject(font);
}

HWND StationPanel::MakeButton(const wchar_t* text, int id, DWORD style) {
  const HWND button = ::CreateWindowExW(
      0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont_), FALSE);
  return button;
}

LRESULT CALLBACK StationPanel::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<StationPanel*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint{};
        const HDC dc = ::BeginPaint(window, &paint);
        self->Paint(dc);
        ::EndPaint(window, &paint);
        return 0;
      }
      // A themed check box draws the panel under its label through this.
      case WM_PRINTCLIENT: self->Paint(reinterpret_cast<HDC>(w)); return 0;
      case WM_SIZE: self->LayOut(); return 0;
      case WM_TIMER: self->Redraw(); return 0;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        // The Auto box and the buttons stand on the panel's own face.
        ::SetBkColor(reinterpret_cast<HDC>(w), ::GetSysColor(COLOR_BTNFACE));
        ::SetTextColor(reinterpret_cast<HDC>(w), ::GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED) self->OnCommand(LOWORD(w));
        return 0;
      default: break;
    }
  }
  return ::DefWindowProcW(window, message, w, l);
}

void StationPanel::Begin() {
  core_->Begin();
  Redraw();
}

void StationPanel::OnDeviceEvent(const device::HotplugEvent& event) { core_->OnDeviceEvent(event); }

void StationPanel::Place(const RECT& client) {
  ::SetWindowPos(window_, HWND_TOP, client.left, client.top, client.right - client.left,
                 client.bottom - client.top, SWP_NOACTIVATE);
}

bool StationPanel::OnCommand(int id) {
  if (id == VANTREL_IDC_STATION_AUTO) {
    ToggleAuto();
  } else if (id == VANTREL_IDC_STATION_START_ALL) {
    core_->StartAll();
  } else if (id == VANTREL_IDC_STATION_STOP_ALL) {
    // Each running job as its own Stop would, so that each tile says what
    // its stop did.
    for (const app::StationSlot& slot : core_->Snapshot().slots)
      if (slot.state == app::SlotState::kRunning) Stop(slot.port);
  } else if (id >= VANTREL_IDC_STATION_TILES &&
             id < VANTREL_IDC_STATION_TILES + 2 * static_cast<int>(shown_.slots.size())) {
    const std::string& port = shown_.slots[(id - VANTREL_IDC_STATION_TILES) / 2].port;
    if ((id - VANTREL_IDC_STATION_TILES) % 2 == 0)
      core_->Start(port);
    else
      Stop(port);
  } else {
    return false;
  }
  Redraw();
  return true;
}

void StationPanel::ToggleAuto() {
  if (core_->Auto()) {
    core_->SetAuto(false);
    return;
  }
  if (!ask_(app::AutoQuestion(app::ImageVersionText()), "Station")) return;
  core_->SetAuto(true);
}

void StationPanel::Stop(const std::string& port) {
  const app::StopAnswer answer = core_->Stop(port);
  if (answer != app::StopAnswer::kNothingRunning) stopNotes_[port] = app::StoppingNote(answer);
}

void StationPanel::SlotChanged(const app::StationSlot&) {
  if (redrawQueued_.exchange(true)) return;
  queue_.Post([weak = std::weak_ptr<StationPanel*>(self_)] {
    if (const auto self = weak.lock()) (*self)->Redraw();
  });
}

void StationPanel::CountsChanged(const app::StationCounts&) { SlotChanged({}); }

void StationPanel::Redraw() {
  redrawQueued_ = false;
  if (!core_) return;
  shown_ = core_->Snapshot();
  for (const app::StationSlot& slot : shown_.slots)
    if (slot.state != app::SlotState::kRunning) stopNotes_.erase(slot.port);
  ::SendMessageW(auto_, BM_SETCHECK, shown_.autoStart ? BST_CHECKED : BST_UNCHECKED, 0);
  ::ShowWindow(startAll_, shown_.autoStart ? SW_HIDE : SW_SHOWNA);
  bool anyToStart = false;
  for (const app::StationSlot& slot : shown_.slots)
    anyToStart = anyToStart || app::CanStart(slot, shown_.takingUnits);
  ::EnableWindow(startAll_, anyToStart ? TRUE : FALSE);
  ::EnableWindow(stopAll_, shown_.counts.running > 0 ? TRUE : FALSE);
  bool added = false;
  while (tileButtons_.size() < shown_.slots.size()) {
    const int id = VANTREL_IDC_STATION_TILES + 2 * static_cast<int>(tileButtons_.size());
    tileButtons_.emplace_back(MakeButton(L"Start", id, BS_PUSHBUTTON),
                              MakeButton(L"Stop", id + 1, BS_PUSHBUTTON));
    added = true;
  }
  for (std::size_t i = 0; i < shown_.slots.size(); ++i) {
    const app::StationSlot& slot = shown_.slots[i];
    ::EnableWindow(tileButtons_[i].first, app::CanStart(slot, shown_.takingUnits) ? TRUE : FALSE);
    ::EnableWindow(tileButtons_[i].second,
                   slot.state == app::SlotState::kRunning ? TRUE : FALSE);
    if (unattended_) {
      const std::string word = app::SlotHeadline(slot);
      if (printed_[slot.port] != word) {
        printed_[slot.port] = word;
        std::printf("%s: %s\n", slot.port.c_str(), word.c_str());
        std::fflush(stdout);
      }
    }
  }
  if (added) LayOut();
  ::InvalidateRect(window_, nullptr, FALSE);
}

void StationPanel::LayOut() {
  RECT client{};
  ::GetClientRect(window_, &client);
  // Under the counts, from the left: Auto, Start All, Stop All.
  const int top = kMargin + kCountsRow + (kControlsRow - kButtonHeight) / 2;
  int left = client.left + kMargin;
  ::MoveWindow(auto_, left, top, kAutoWidth, kButtonHeight, TRUE);
  left += kAutoWidth + kGap;
  for (const HWND button : {startAll_, stopAll_}) {
    ::MoveWindow(button, left, top, kButtonWidth, kButtonHeight, TRUE);
    left += kButtonWidth + kGap;
  }
  const RECT area{client.left + kMargin, client.top + kMargin + kTopRow + kGap,
                  client.right - kMargin, client.bottom - kMargin};
  const std::vector<RECT> tiles = TileRects(area, static_cast<int>(tileButtons_.size()), kGap);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const int top = tiles[i].bottom - kMargin - kButtonHeight;
    ::MoveWindow(tileButtons_[i].first, tiles[i].left + kMargin, top, kButtonWidth,
                 kButtonHeight, TRUE);
    ::MoveWindow(tileButtons_[i].second, tiles[i].left + 2 * kMargin + kButtonWidth, top,
                 kButtonWidth, kButtonHeight, TRUE);
  }
  ::InvalidateRect(window_, nullptr, TRUE);
}

void StationPanel::Paint(HDC dc) {
  RECT client{};
  ::GetClientRect(window_, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
  RECT counts{client.left + kMargin, client.top + kMargin, client.right - kMargin,
              client.top + kMargin + kCountsRow};
  DrawLines(dc, countsFont_, Widen(app::StationCountsText(shown_.counts)), counts,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  const RECT area{client.left + kMargin, client.top + kMargin + kTopRow + kGap,
                  client.right - kMargin, client.bottom - kMargin};
  const std::vector<RECT> tiles = TileRects(area, static_cast<int>(shown_.slots.size()), kGap);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const app::StationSlot& slot = shown_.slots[i];
    const app::VerdictColours look = app::SlotColoursOf(slot.state);
    const HBRUSH brush = ::CreateSolidBrush(look.background);
    ::FillRect(dc, &tiles[i], brush);
    ::DeleteObject(brush);
    ::FrameRect(dc, &tiles[i], ::GetSysColorBrush(COLOR_BTNSHADOW));
    ::SetTextColor(dc, look.text);
    RECT box{tiles[i].left + kMargin, tiles[i].top + kMargin, tiles[i].right - kMargin,
             tiles[i].bottom - 2 * kMargin - kButtonHeight};
    DrawLines(dc, titleFont_, Widen(app::SlotTitle(slot)), box,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    DrawLines(dc, headlineFont_, Widen(app::SlotHeadline(slot)), box,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    const auto note = stopNotes_.find(slot.port);
    std::string details;
    for (const std::string& line :
         app::SlotDetailLines(slot, note == stopNotes_.end() ? std::string() : note->second))
      details += line + "\n";
    DrawLines(dc, detailsFont_, Widen(details), box,
              DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
}

}  // namespace vantrel::win32
