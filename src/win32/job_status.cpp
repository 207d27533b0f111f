#include "win32/job_status.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "app/dialog_core.h"
#include "platform/windows/handles.h"
#include "win32/resource_ids.h"

namespace vantrel::win32 {

namespace {

using platform::windows::Widen;

// The headline's size against the dialog font's 9 points.
constexpr int kHeadlinePoints = 16;
constexpr int kDialogPoints = 9;

// ClearBand, ShowBand and ColourStatic all work from this list, so a control added here is hidden,
// repainted and coloured with the band.
constexpr int kBandControls[] = {VANTREL_IDC_VERDICT_HEADLINE, VANTREL_IDC_VERDICT_SUMMARY,
                                 VANTREL_IDC_VERDICT_BAND};

int IndexOf(app::JobVerdict::Kind kind) { return static_cast<int>(kind); }

// Tests the control's own style bit. IsWindowVisible would also need visible parents and so say no
// while the dialog itself is hidden.
bool IsShown(HWND control) {
  return control != nullptr && (::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

std::wstring TextOf(HWND control) {
  // Longer text is cut at 2047 characters.
  wchar_t text[2048] = L"";
  ::GetWindowTextW(control, text, static_cast<int>(std::size(text)));
  return text;
}

HFONT MakeHeadlineFont(HWND dialog) {
  auto font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
  // WM_GETFONT gives null when the window uses the system font.
  if (font == nullptr) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW look{};
  if (::GetObjectW(font, sizeof look, &look) == 0) return nullptr;
  // The sign of the height is kept: -12 becomes -12 * 16 / 9, rounded to -21.
  look.lfHeight = ::MulDiv(look.lfHeight, kHeadlinePoints, kDialogPoints);
  // Zero lets the font mapper choose a width that suits the new height.
  look.lfWidth = 0;
  look.lfWeight = FW_BOLD;
  return ::CreateFontIndirectW(&look);
}

// The tool tip of the control `tool`, empty at first.
TOOLINFOW ToolOf(HWND dialog, HWND tool, wchar_t* text) {
  TOOLINFOW info{};
  info.cbSize = sizeof info;
  // The tool is identified by its window handle, and the tip watches that window's mouse messages
  // itself. Later messages find the tool by the same hwnd and uId, so they must be built here too.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = dialog;
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.lpszText = text;
  return info;
}

}  // namespace

std::wstring PagesText(int done, int total) { return Widen(app::PagesText(done, total)); }

JobStatus::JobStatus(HWND dialog) : dialog_(dialog) {
  headlineFont_ = MakeHeadlineFont(dialog_);
  // WM_SETFONT does not pass ownership; the destructor deletes the font. Without one, the headline
  // keeps the dialog's font.
  if (headlineFont_ != nullptr)
    ::SendDlgItemMessageW(dialog_, VANTREL_IDC_VERDICT_HEADLINE, WM_SETFONT,
                          reinterpret_cast<WPARAM>(headlineFont_), FALSE);
  // Each brush sits at its kind's enum value, where ColourStatic looks it up.
  for (const auto kind : {app::JobVerdict::Kind::kPassed, app::JobVerdict::Kind::kFailed,
                          app::JobVerdict::Kind::kEndedEarly, app::JobVerdict::Kind::kPassedWithNote,
                          app::JobVerdict::Kind::kInformation})
    brushes_[IndexOf(kind)] = ::CreateSolidBrush(app::VerdictColoursOf(kind).background);
  toolTip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog_, nullptr,
                               nullptr, nullptr);
  if (toolTip_ != nullptr) {
    wchar_t empty[] = L"";
    TOOLINFOW tool = ToolOf(dialog_, ::GetDlgItem(dialog_, VANTREL_IDC_VERDICT_SUMMARY), empty);
    ::SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Long causes wrap instead of running off the screen.
    ::SendMessageW(toolTip_, TTM_SETMAXTIPWIDTH, 0, 480);
  }
}

JobStatus::~JobStatus() {
  // The dialog owns the tip window, so it may already have been destroyed along with it.
  if (toolTip_ != nullptr && ::IsWindow(toolTip_)) ::DestroyWindow(toolTip_);
  if (headlineFont_ != nullptr) ::DeleteObject(headlineFont_);
  for (HBRUSH brush : brushes_)
    if (brush != nullptr) ::DeleteObject(brush);
}

void JobStatus::SetText(int id, const std::wstring& text) const {
  ::SetDlgItemTextW(dialog_, id, text.c_str());
}

// SW_SHOWNA shows the control without activating it.
void JobStatus::ShowControl(int id, bool show) const {
  ::ShowWindow(::GetDlgItem(dialog_, id), show ? SW_SHOWNA : SW_HIDE);
}

// Takes the text by value because TOOLINFOW wants a writable pointer.
void JobStatus::SetToolTip(std::wstring text) const {
  if (toolTip_ == nullptr) return;
  TOOLINFOW tool = ToolOf(dialog_, ::GetDlgItem(dialog_, VANTREL_IDC_VERDICT_SUMMARY), text.data());
  ::SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void JobStatus::ClearBand() {
  for (const int id : kBandControls) ShowControl(id, false);
  SetText(VANTREL_IDC_VERDICT_HEADLINE, L"");
  SetText(VANTREL_IDC_VERDICT_SUMMARY, L"");
  SetToolTip(L"");
}

void JobStatus::Status(const std::string& line) {
  stageText_.Status(line);
  ShowStage();
  ShowControl(VANTREL_IDC_PAGES, false);
  ShowControl(VANTREL_IDC_PROGRESS, false);
}

void JobStatus::Start() {
  ClearBand();
  stageText_.JobStarted();
  ShowStage();
  SetText(VANTREL_IDC_TIME, L"");
  ShowControl(VANTREL_IDC_TIME, true);
  ShowControl(VANTREL_IDC_PAGES, false);
  ShowControl(VANTREL_IDC_PROGRESS, false);
  SetText(VANTREL_IDC_PAGES, L"");
  ::SendDlgItemMessageW(dialog_, VANTREL_IDC_PROGRESS, PBM_SETPOS, 0, 0);
}

void JobStatus::Phase(upgrade::JobPhase phase) {
  stageText_.Phase(phase);
  ShowStage();
  if (phase != upgrade::JobPhase::kProgramming) return;
  ShowControl(VANTREL_IDC_PAGES, true);
  ShowControl(VANTREL_IDC_PROGRESS, true);
}

void JobStatus::Stopping(const std::string& text) {
  stageText_.Stopping(text);
  ShowStage();
}

void JobStatus::ShowStage() const {
  SetText(VANTREL_IDC_STAGE, Widen(stageText_.Text()));
}

void JobStatus::Progress(int done, int total) {
  // A total of 0 still gives the bar a range of 0 to 1 and keeps the clamp's bounds in order. With
  // a total of 10, a done of 12 sets the bar to 10, while the text gets both numbers unchanged.
  const int pages = std::max(total, 1);
  ::SendDlgItemMessageW(dialog_, VANTREL_IDC_PROGRESS, PBM_SETRANGE32, 0, pages);
  ::SendDlgItemMessageW(dialog_, VANTREL_IDC_PROGRESS, PBM_SETPOS, std::clamp(done, 0, pages), 0);
  SetText(VANTREL_IDC_PAGES, PagesText(done, total));
  ShowControl(VANTREL_IDC_PAGES, true);
  ShowControl(VANTREL_IDC_PROGRESS, true);
}

void JobStatus::Time(const std::wstring& text) { SetText(VANTREL_IDC_TIME, text); }

void JobStatus::Verdict(const app::JobVerdict& verdict) {
  ShowBand(verdict.kind, Widen(app::VerdictWord(verdict.kind)), Widen(verdict.summary));
  // The failure behind the summary, for whoever wants the detail.
  SetToolTip(verdict.cause.failed() ? Widen(verdict.cause.text()) : std::wstring());
}

void JobStatus::Notice(const std::string& headline, const std::string& text) {
  // Borrows this kind for its colours only; the headline is the caller's.
  ShowBand(app::JobVerdict::Kind::kEndedEarly, Widen(headline), Widen(text));
  SetToolTip(L"");
}

void JobStatus::ShowBand(app::JobVerdict::Kind kind, const std::wstring& headline,
                         const std::wstring& summary) {
  // Set before the controls change, since painting them asks ColourStatic for this kind's colours.
  kind_ = kind;
  // The band takes the room the job's time had.
  ShowControl(VANTREL_IDC_TIME, false);
  SetText(VANTREL_IDC_VERDICT_HEADLINE, headline);
  SetText(VANTREL_IDC_VERDICT_SUMMARY, summary);
  // The colours may change while the band shows: all of it is painted
  // again.
  for (const int id : kBandControls) {
    ShowControl(id, true);
    ::InvalidateRect(::GetDlgItem(dialog_, id), nullptr, TRUE);
  }
}

bool JobStatus::StageAlone() const {
  return !IsShown(::GetDlgItem(dialog_, VANTREL_IDC_PAGES)) &&
         !IsShown(::GetDlgItem(dialog_, VANTREL_IDC_STOP));
}

// Returns the pixels the summary needs beyond its template height: text 48 high against 32 gives
// 16, and text that fits gives 0.
int JobStatus::BandExtra(int width, int templateHeight) const {
  const HWND summary = ::GetDlgItem(dialog_, VANTREL_IDC_VERDICT_SUMMARY);
  if (!IsShown(summary) || width <= 0) return 0;
  const int length = ::GetWindowTextLengthW(summary);
  if (length == 0) return 0;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The reported length may exceed what is copied, so the string is cut to the real count, which
  // also drops the terminator's place.
  text.resize(static_cast<std::size_t>(::GetWindowTextW(summary, text.data(), length + 1)));
  // Measured as the static control draws it: its font, broken at words.
  const HDC dc = ::GetDC(summary);
  if (dc == nullptr) return 0;
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(summary, WM_GETFONT, 0, 0));
  const HGDIOBJ old = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  RECT box{0, 0, width, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  // The control's font must be out of the device context before that is released.
  if (old != nullptr) ::SelectObject(dc, old);
  ::ReleaseDC(summary, dc);
  return std::max(0, static_cast<int>(box.bottom - box.top) - templateHeight);
}

// Null means the control is not part of the band. The brush stays owned by this object, and the
// text background has its colour, so no patches show behind the letters.
HBRUSH JobStatus::ColourStatic(HDC dc, HWND control) const {
  const int id = ::GetDlgCtrlID(control);
  if (std::find(std::begin(kBandControls), std::end(kBandControls), id) ==
      std::end(kBandControls))
    return nullptr;
  const app::VerdictColours colours = app::VerdictColoursOf(kind_);
  ::SetTextColor(dc, colours.text);
  ::SetBkColor(dc, colours.background);
  return brushes_[IndexOf(kind_)];
}

// The stage is included even when hidden or empty; the others only when visible and not empty, in
// the order listed.
std::wstring JobStatus::ShownText() const {
  std::wstring shown = TextOf(::GetDlgItem(dialog_, VANTREL_IDC_STAGE));
  for (const int id : {VANTREL_IDC_TIME, VANTREL_IDC_PAGES, VANTREL_IDC_VERDICT_HEADLINE,
                       VANTREL_IDC_VERDICT_SUMMARY, VANTREL_IDC_STOP}) {
    const HWND control = ::GetDlgItem(dialog_, id);
    if (IsShown(control) && !TextOf(control).empty()) shown += L" | " + TextOf(control);
  }
  return shown;
}

std::wstring JobStatus::ToolTipText() const {
  if (toolTip_ == nullptr) return {};
  // The tip's text is copied into this buffer, at most 511 characters and the terminator.
  wchar_t text[512] = L"";
  TOOLINFOW tool = ToolOf(dialog_, ::GetDlgItem(dialog_, VANTREL_IDC_VERDICT_SUMMARY), text);
  ::SendMessageW(toolTip_, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&tool));
  return text;
}

}  // namespace vantrel::win32
