#include "win32/dialog_layout.h"

#include <algorithm>

#include "win32/resource_ids.h"

namespace vantrel::win32 {

namespace {

// How each control follows the client area: grows with its width or
// height, or moves with its right or bottom edge, or with the band's
// extra height.
struct Rule {
  bool growsWide;
  bool growsTall;    // the console: all the extra height, less the band's
  bool movesRight;
  bool inBand;       // grows with the band's extra height
};

Rule RuleOf(int id) {
  switch (id) {
    case VANTREL_IDC_CONSOLE: return {true, true, false, false};
    case IDOK:
    case IDCANCEL:
    case VANTREL_IDC_BOOTLOADER_REQUEST:
    case VANTREL_IDC_PAGES:
    case VANTREL_IDC_PROGRESS: return {false, false, true, false};
    case VANTREL_IDC_STAGE:
    case VANTREL_IDC_TIME: return {true, false, false, false};
    case VANTREL_IDC_VERDICT_BAND:
    case VANTREL_IDC_VERDICT_SUMMARY: return {true, false, false, true};
    case VANTREL_IDC_VERDICT_HEADLINE: return {false, false, false, true};
    default: return {false, false, false, false};
  }
}

// The smallest height the console keeps when a tall band takes its room.
constexpr int kLeastConsoleHeight = 48;

}  // namespace

DialogLayout::DialogLayout(HWND dialog) : dialog_(dialog) {
  RECT client{};
  ::GetClientRect(dialog_, &client);
  client_ = {client.right - client.left, client.bottom - client.top};
  for (HWND child = ::GetWindow(dialog_, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    RECT at{};
    ::GetWindowRect(child, &at);
    ::MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&at), 2);
    places_.push_back({child, ::GetDlgCtrlID(child), at});
  }
}

int DialogLayout::ExtraWidth() const {
  RECT client{};
  ::GetClientRect(dialog_, &client);
  return std::max<int>(0, client.right - client_.cx);
}

int DialogLayout::SummaryWidth() const {
  for (const Place& place : places_)
    if (place.id == VANTREL_IDC_VERDICT_SUMMARY)
      return place.at.right - place.at.left + ExtraWidth();
  return 0;
}

int DialogLayout::SummaryHeight() const {
  for (const Place& place : places_)
    if (place.id == VANTREL_IDC_VERDICT_SUMMARY) return place.at.bottom - place.at.top;
  return 0;
}

void DialogLayout::Apply(int bandExtra, bool stageAlone) const {
  RECT client{};
  ::GetClientRect(dialog_, &client);
  const int dx = std::max<int>(0, client.right - client_.cx);
  const int dy = std::max<int>(0, client.bottom - client_.cy);
  // What stands above the band moves up by the band's extra height, and the
  // console gives that room up, down to its least height.
  int consoleHeight = 0;
  LONG stripRight = 0;
  for (const Place& place : places_) {
    if (place.id == VANTREL_IDC_CONSOLE) consoleHeight = place.at.bottom - place.at.top;
    if (place.id == VANTREL_IDC_PROGRESS) stripRight = place.at.right;
  }
  const int extra = std::clamp(bandExtra, 0, std::max(0, consoleHeight + dy - kLeastConsoleHeight));
  const int shift = dy - extra;
  HDWP moves = ::BeginDeferWindowPos(static_cast<int>(places_.size()));
  for (const Place& place : places_) {
    const Rule rule = RuleOf(place.id);
    RECT at = place.at;
    if (rule.growsTall) {
      at.bottom += shift;
    } else {
      ::OffsetRect(&at, rule.movesRight ? dx : 0, shift);
      if (rule.inBand) at.bottom += extra;
    }
    if (place.id == VANTREL_IDC_STAGE && stageAlone && stripRight > at.right)
      at.right = stripRight;
    if (rule.growsWide) at.right += dx;
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (moves != nullptr)
      moves = ::DeferWindowPos(moves, place.control, nullptr, at.left, at.top, at.right - at.left,
                               at.bottom - at.top, flags);
    else
      ::SetWindowPos(place.control, nullptr, at.left, at.top, at.right - at.left,
                     at.bottom - at.top, flags);
  }
  if (moves != nullptr) ::EndDeferWindowPos(moves);
  ::InvalidateRect(dialog_, nullptr, TRUE);
}

}  // namespace vantrel::win32
