#include "win32/dialog_window.h"

#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/station_tiles.h"
#include "console/rtf_writer.h"
#include "platform/windows/handles.h"
#include "win32/cabout_dlg.h"
#include "win32/device_change.h"
#include "win32/resource_ids.h"

namespace vantrel::win32 {

namespace {

using platform::windows::Narrow;
using platform::windows::Widen;

static_assert(VANTREL_IDC_CONSOLE == app::kIdConsole && VANTREL_IDC_UPGRADE == app::kIdUpgrade &&
                  VANTREL_IDC_BOOTLOADER_REQUEST == app::kIdBootloaderRequest &&
                  VANTREL_IDC_GET_FIRMWARE_VERSION == app::kIdGetFirmwareVersion &&
                  VANTREL_IDC_BOOTLOADER_MODE == app::kIdBootloaderMode &&
                  VANTREL_IDC_STOP == app::kIdStop && IDOK == app::kIdOk &&
                  IDCANCEL == app::kIdCancel,
              "the template's control ids are the dialog's");

// The private message that runs the work queued for the window's thread.
constexpr UINT kRunQueued = WM_APP + 1;
// The private message that follows the presses of --press.
constexpr UINT kPressesDone = WM_APP + 2;
// How often the window looks whether the pressed jobs have ended
// (--close-when-done), and whether the next press may come.
constexpr UINT_PTR kJobsDoneTimer = 1;
constexpr UINT_PTR kPressTimer = 2;
constexpr UINT kJobsDoneCheckMs = 50;

// Where the window's size is kept between runs, under HKEY_CURRENT_USER.
const wchar_t kSettingsKey[] = L"Software\\vantrel";
const wchar_t kWidthValue[] = L"WindowWidth";
const wchar_t kHeightValue[] = L"WindowHeight";

const wchar_t kSaveFilter[] = L"文件(*.rtf)\0*.rtf\0";
const wchar_t kSaveExtension[] = L"rtf";

UINT IconStyleOf(app::MessageIcon icon) {
  switch (icon) {
    case app::MessageIcon::kInformation: return MB_ICONINFORMATION;
    case app::MessageIcon::kWarning: return MB_ICONWARNING;
    case app::MessageIcon::kStop: return MB_ICONSTOP;
    case app::MessageIcon::kNone: break;
  }
  return 0;
}

HICON LoadApplicationIcon(int metricX, int metricY) {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(VANTREL_IDI_APPLICATION), IMAGE_ICON,
                                         ::GetSystemMetrics(metricX), ::GetSystemMetrics(metricY),
                                         LR_DEFAULTCOLOR));
}

}  // namespace

DialogWindow::DialogWindow(device::HidBus& bus, base::Clock& clock,
                           device::LinkSettings linkSettings, app::DialogSettings settings,
                           const WindowOptions& options)
    : bus_(bus), hotplug_(bus), options_(options), clock_(clock) {
  stationSettings_.ports.linkSettings = linkSettings;
  stationSettings_.ports.backupRoot = settings.backupDirectory;
  stationSettings_.ports.dialog = settings;
  stationSettings_.ports.describe = [](upgrade::RecoveryAction action, const std::string&,
                                       const std::filesystem::path&) {
    return app::StationWindowWords(action);
  };
  dialog_ = std::make_unique<app::DialogCore>(bus, *this, clock, std::move(linkSettings),
                                               std::move(settings));
}

DialogWindow::~DialogWindow() {
  // Workers end while the queue they post to is still there.
  dialog_->WaitForWorkflows();
  dialog_.reset();
  if (bigIcon_ != nullptr) ::DestroyIcon(bigIcon_);
  if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
}

void DialogWindow::DoModal() {
  ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(VANTREL_IDD_MAIN), nullptr,
                    &DialogWindow::DialogProcedure, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK DialogWindow::DialogProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<DialogWindow*>(l);
    ::SetWindowLongPtrW(window, DWLP_USER, l);
    self->window_ = window;
    self->OnInitDialog();
    // The start-up detection has put the focus where it belongs.
    return FALSE;
  }
  auto* self = reinterpret_cast<DialogWindow*>(::GetWindowLongPtrW(window, DWLP_USER));
  return self == nullptr ? FALSE : self->Handle(message, w, l);
}

INT_PTR DialogWindow::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kRunQueued: queue_.Drain(); return TRUE;
    case kPressesDone:
      if (options_.closeWhenDone) ::SetTimer(window_, kJobsDoneTimer, kJobsDoneCheckMs, nullptr);
      return TRUE;
    case WM_COMMAND: OnCommand(LOWORD(w), HIWORD(w)); return TRUE;
    case WM_CLOSE:
      // The close button closes or is refused, never stops (IDCANCEL, which
      // the dialog manager would send for it, is Escape's too).
      Close(IDCANCEL);
      return TRUE;
    case WM_SYSCOMMAND: return OnSysCommand(w) ? TRUE : FALSE;
    case WM_DEVICECHANGE:
      if (station_ != nullptr) {
        const app::DeviceChange change = DeviceChangeOfMessage(w, l);
        if (change == app::DeviceChange::kArrival || change == app::DeviceChange::kRemoval)
          station_->OnDeviceEvent({change == app::DeviceChange::kArrival
                                       ? device::HotplugEvent::Kind::kArrival
                                       : device::HotplugEvent::Kind::kRemoval,
                                   {}});
      } else {
        dialog_->OnDeviceChange(DeviceChangeOfMessage(w, l));
      }
      // Every event is let through (TRUE also answers the queries before a
      // removal with yes).
      ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // The verdict band's controls take the verdict's colours; the others
      // are the dialog's own.
      const HBRUSH brush = status_ == nullptr
                               ? nullptr
                               : status_->ColourStatic(reinterpret_cast<HDC>(w),
                                                       reinterpret_cast<HWND>(l));
      return reinterpret_cast<INT_PTR>(brush);
    }
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(bigIcon_);
    case WM_TIMER: OnTimer(w); return TRUE;
    case WM_SIZE:
      if (w != SIZE_MINIMIZED) LayOut();
      return TRUE;
    case WM_GETMINMAXINFO:
      if (leastSize_.cx > 0) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(l);
        limits->ptMinTrackSize = {leastSize_.cx, leastSize_.cy};
      }
      return TRUE;
    case WM_DESTROY: OnDestroy(); return FALSE;
    default: return FALSE;
  }
}

void DialogWindow::OnInitDialog() {
  threadId_ = ::GetCurrentThreadId();
  ::SetPropW(window_, kMainWindowMark, window_);
  queue_.Attach([window = window_] { return ::PostMessageW(window, kRunQueued, 0, 0) != FALSE; });
  AddAboutToSystemMenu();
  bigIcon_ = LoadApplicationIcon(SM_CXICON, SM_CYICON);
  smallIcon_ = LoadApplicationIcon(SM_CXSMICON, SM_CYSMICON);
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  console_ = std::make_unique<RichEditConsole>(::GetDlgItem(window_, app::kIdConsole), queue_);
  console_->Attach(dialog_->Console());
  status_ = std::make_unique<JobStatus>(window_);
  layout_ = std::make_unique<DialogLayout>(window_);
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  leastSize_ = {frame.right - frame.left, frame.bottom - frame.top};
  RestoreSize();
  // Enter without a button in focus presses no control.
  ::SendMessageW(window_, DM_SETDEFID, VANTREL_IDC_ENTER, 0);
  if (dialog_->SessionLogDirectory().empty())
    ::EnableMenuItem(::GetMenu(window_), VANTREL_IDM_SESSION_LOGS, MF_BYCOMMAND | MF_GRAYED);
  dialog_->OnInitDialog();
  queue_.Drain();
  if (options_.station) ShowStation(true);
  if (options_.unattended) {
    wchar_t title[256] = L"";
    ::GetWindowTextW(window_, title, 256);
    std::printf("%s\n", Narrow(title).c_str());
    std::fflush(stdout);
  }
  PressControls();
}

void DialogWindow::AddAboutToSystemMenu() {
  const HMENU menu = ::GetSystemMenu(window_, FALSE);
  if (menu == nullptr) return;
  wchar_t text[128] = L"";
  if (::LoadStringW(::GetModuleHandleW(nullptr), VANTREL_IDS_ABOUT_ITEM, text, 128) <= 0) return;
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING, VANTREL_IDM_SYSTEM_ABOUT, text);
}

void DialogWindow::PressControls() {
  if (options_.press.empty()) {
    ::PostMessageW(window_, kPressesDone, 0, 0);
    return;
  }
  ::SetTimer(window_, kPressTimer, kJobsDoneCheckMs, nullptr);
}

void DialogWindow::PressNext() {
  // A timer message comes only when no other waits: a job a press started
  // has counted as running by then.
  if (JobsRunning()) return;
  if (nextPress_ == options_.press.size()) {
    ::KillTimer(window_, kPressTimer);
    ::PostMessageW(window_, kPressesDone, 0, 0);
    return;
  }
  const int id = options_.press[nextPress_++];
  if (id == kPressEnter) {
    const HWND focus = ::GetFocus();
    ::PostMessageW(focus != nullptr ? focus : window_, WM_KEYDOWN, VK_RETURN, 1);
    ::PostMessageW(focus != nullptr ? focus : window_, WM_KEYUP, VK_RETURN, 0xC0000001);
    return;
  }
  ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(window_, id)));
}

void DialogWindow::OnCommand(int id, int notification) {
  switch (id) {
    case IDOK: Close(id); return;
    case IDCANCEL:
      // While a job runs Cancel is off, so this is Escape: it stops the job.
      if (dialog_->WorkflowRunning())
        dialog_->OnStop();
      else
        Close(id);
      return;
    case app::kIdStop:
      if (notification == BN_CLICKED) dialog_->OnStop();
      return;
    case VANTREL_IDM_SAVE: SaveLog(); return;
    case VANTREL_IDM_INFO: CAboutDlg::DoModal(window_); return;
    case VANTREL_IDM_RESTORE: dialog_->OnRestoreConfiguration(); return;
    case VANTREL_IDM_DISCARD_RECORD: dialog_->OnDiscardRecord(); return;
    case VANTREL_IDM_SESSION_LOGS: OpenSessionLogs(); return;
    case VANTREL_IDM_STATION: ShowStation(station_ == nullptr); return;
    case app::kIdUpgrade:
    case app::kIdBootloaderRequest:
    case app::kIdGetFirmwareVersion:
    case app::kIdBootloaderMode:
      if (notification == BN_CLICKED) dialog_->OnCommand(id);
      return;
    default:
      // The station's controls, as --press sends them to the dialog.
      if (station_ != nullptr) station_->OnCommand(id);
      return;
  }
}

bool DialogWindow::OnSysCommand(WPARAM command) {
  if ((command & 0xFFF0) != VANTREL_IDM_SYSTEM_ABOUT) return false;
  CAboutDlg::DoModal(window_);
  return true;
}

void DialogWindow::OnTimer(UINT_PTR timer) {
  if (timer == kPressTimer) return PressNext();
  if (JobsRunning()) return;
  ::KillTimer(window_, kJobsDoneTimer);
  Close(IDOK);
}

void DialogWindow::Close(int result) {
  // OK, Cancel, Escape and the close button all come here (the dialog
  // manager turns the last two into Cancel): refused while a job runs.
  if (station_ != nullptr && !station_->Core().Idle()) {
    ShowMessage(app::kStationBusyText, "", app::MessageIcon::kWarning);
    return;
  }
  if (!dialog_->RequestClose()) return;
  SaveSize();
  ::EndDialog(window_, result);
}

void DialogWindow::OnDestroy() {
  ::RemovePropW(window_, kMainWindowMark);
  hotplug_.Stop();
  notification_.reset();
  // The station's workers end while the queue they post to is there.
  station_.reset();
  console_.reset();
  layout_.reset();
  status_.reset();
  queue_.Detach();
  threadId_ = 0;
}

void DialogWindow::SaveLog() {
  if (options_.unattended) return;
  // The suggested name: the date, the time and the unit's port.
  wchar_t file[MAX_PATH] = L"";
  const std::wstring suggested = Widen(dialog_->SuggestedLogName());
  if (suggested.size() < MAX_PATH) suggested.copy(file, suggested.size());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = kSaveFilter;
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrDefExt = kSaveExtension;
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
  if (!::GetSaveFileNameW(&dialog)) return;
  const base::Result<void> written =
      console::WriteRtfFile(std::filesystem::path(file), dialog_->Console().Snapshot());
  if (!written) ShowMessage(written.error().detail, "", app::MessageIcon::kStop);
}

void DialogWindow::OpenSessionLogs() {
  dialog_->OnOpenSessionLogs([this](const std::filesystem::path& directory) {
    // ShellExecuteW tells of a failure by a value of 32 or less.
    return reinterpret_cast<INT_PTR>(::ShellExecuteW(window_, L"open", directory.wstring().c_str(),
                                                     nullptr, nullptr, SW_SHOWNORMAL)) > 32;
  });
}

void DialogWindow::OnWindowThread(std::function<void()> action,
                                  app::EventThreadQueue::Kind kind) {
  if (threadId_ != 0 && ::GetCurrentThreadId() == threadId_) {
    queue_.RunInTurn(action);
    return;
  }
  queue_.Post(std::move(action), kind);
}

void DialogWindow::SetTitle(const std::string& title) {
  OnWindowThread([this, title] {
    unitTitle_ = Widen(title);
    if (station_ == nullptr) ::SetWindowTextW(window_, unitTitle_.c_str());
  });
}

bool DialogWindow::JobsRunning() const {
  return dialog_->WorkflowRunning() || (station_ != nullptr && !station_->Core().Idle());
}

void DialogWindow::OnDeviceEvent(const device::HotplugEvent& event) {
  app::DeliverDeviceEvent(event, station_ != nullptr ? &station_->Core() : nullptr, *dialog_);
}

bool DialogWindow::ShowStation(bool on) {
  const app::ViewSwitch check =
      app::CheckViewSwitch(on, *dialog_, station_ != nullptr ? &station_->Core() : nullptr);
  if (check == app::ViewSwitch::kStationBusy)
    ShowMessage(app::kStationBusyText, "", app::MessageIcon::kWarning);
  if (check != app::ViewSwitch::kGo) return check == app::ViewSwitch::kAlready;
  if (on) {
    // The one-unit view's controls go while the panel lies over them (their
    // own style says which show: the dialog itself is not visible yet at
    // start-up).
    hiddenForStation_.clear();
    for (HWND child = ::GetWindow(window_, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
      if ((::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0) {
        hiddenForStation_.push_back(child);
        ::ShowWindow(child, SW_HIDE);
      }
    station_ = std::make_unique<StationPanel>(
        window_, bus_, clock_, stationSettings_, queue_,
        [this](const std::string& text, const std::string& caption) {
          return AskYesNo(text, caption);
        },
        options_.unattended);
    ::SetWindowTextW(window_, Widen(app::kStationTitle).c_str());
    LayOut();
    station_->Begin();
  } else {
    station_.reset();
    for (const HWND child : hiddenForStation_) ::ShowWindow(child, SW_SHOWNA);
    hiddenForStation_.clear();
    ::SetWindowTextW(window_, unitTitle_.c_str());
    app::ReturnToOneUnitView(*dialog_);
  }
  ::CheckMenuItem(::GetMenu(window_), VANTREL_IDM_STATION,
                  MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  // The one-unit dialog's own jobs from the menu wait while the station's
  // jobs may work on its device.
  for (const UINT command : {VANTREL_IDM_RESTORE, VANTREL_IDM_DISCARD_RECORD})
    ::EnableMenuItem(::GetMenu(window_), command, MF_BYCOMMAND | (on ? MF_GRAYED : MF_ENABLED));
  return true;
}

void DialogWindow::EnableControl(int id, bool enable) {
  OnWindowThread([this, id, enable] {
    ::EnableWindow(::GetDlgItem(window_, id), enable ? TRUE : FALSE);
    // Stop is there only while a job runs.
    if (id == app::kIdStop) {
      ::ShowWindow(::GetDlgItem(window_, id), enable ? SW_SHOWNA : SW_HIDE);
      // The stage text gives Stop its room, and takes it back.
      StripChanged();
    }
    for (const app::MenuCommand command : app::CommandsFollowing(id))
      ::EnableMenuItem(::GetMenu(window_),
                       command == app::MenuCommand::kRestoreConfiguration
                           ? VANTREL_IDM_RESTORE
                           : VANTREL_IDM_DISCARD_RECORD,
                       MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    if (id == app::kIdUpgrade)
      ::EnableMenuItem(::GetMenu(window_), VANTREL_IDM_STATION,
                       MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
  });
}

void DialogWindow::SetFocus(int id) {
  OnWindowThread([this, id] {
    const HWND control = ::GetDlgItem(window_, id);
    // Through the dialog manager, so that the default button follows.
    ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    // The dialog manager selects the whole text of an edit control that it
    // gives the focus; the console keeps only the insertion point at the end
    // instead, so its lines show in their own colours.
    if (id == app::kIdConsole) {
      CHARRANGE end{-1, -1};
      ::SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    }
  });
}

void DialogWindow::ScrollConsoleToEnd() {
  OnWindowThread([this] {
    ::SendMessageW(::GetDlgItem(window_, app::kIdConsole), WM_VSCROLL, SB_BOTTOM, 0);
  });
}

void DialogWindow::ShowMessage(const std::string& text, const std::string& caption,
                               app::MessageIcon icon) {
  OnWindowThread([this, text, caption, icon] {
    if (options_.unattended) {
      std::fprintf(stderr, "vantrel: %s\n", text.c_str());
      return;
    }
    const std::wstring wideCaption = Widen(caption);
    ::MessageBoxW(window_, Widen(text).c_str(), caption.empty() ? nullptr : wideCaption.c_str(),
                  MB_OK | IconStyleOf(icon));
  });
}

void DialogWindow::ShowJobStart() {
  OnWindowThread([this] {
    if (status_ == nullptr) return;
    status_->Start();
    LayOut();
  });
}

void DialogWindow::ShowPhase(upgrade::JobPhase phase) {
  OnWindowThread([this, phase] {
    if (status_ == nullptr) return;
    status_->Phase(phase);
    StripChanged();
  });
}

void DialogWindow::ShowProgress(int done, int total) {
  OnWindowThread(
      [this, done, total] {
        if (status_ == nullptr) return;
        status_->Progress(done, total);
        StripChanged();
      },
      app::EventThreadQueue::Kind::kProgress);
}

void DialogWindow::ShowTime(const app::JobTime& time) {
  OnWindowThread(
      [this, text = Widen(app::JobTimeText(time))] {
        if (status_ != nullptr) status_->Time(text);
      },
      app::EventThreadQueue::Kind::kTime);
}

void DialogWindow::ShowStopping(const std::string& text) {
  OnWindowThread([this, text] {
    if (status_ != nullptr) status_->Stopping(text);
  });
}

void DialogWindow::ShowVerdict(const app::JobVerdict& verdict) {
  OnWindowThread([this, verdict] {
    if (status_ == nullptr) return;
    status_->Verdict(verdict);
    LayOut();
    PrintShown();
  });
}

void DialogWindow::ShowStatus(const std::string& line) {
  OnWindowThread([this, line] {
    if (status_ == nullptr) return;
    status_->Status(line);
    StripChanged();
  });
}

void DialogWindow::ClearVerdict() {
  OnWindowThread([this] {
    if (status_ == nullptr) return;
    status_->ClearBand();
    LayOut();
  });
}

void DialogWindow::ShowBandNotice(const std::string& headline, const std::string& text) {
  OnWindowThread([this, headline, text] {
    if (status_ == nullptr) return;
    status_->Notice(headline, text);
    LayOut();
    PrintShown();
  });
}

void DialogWindow::PrintShown() const {
  // What the strip and the band show, for the tests that run the window.
  if (!options_.unattended || status_ == nullptr) return;
  std::printf("%s\n", Narrow(status_->ShownText()).c_str());
  std::fflush(stdout);
}

void DialogWindow::LayOut() {
  if (station_ != nullptr) {
    RECT client{};
    ::GetClientRect(window_, &client);
    station_->Place(client);
  }
  if (layout_ == nullptr || status_ == nullptr) return;
  stageAlone_ = status_->StageAlone();
  layout_->Apply(status_->BandExtra(layout_->SummaryWidth(), layout_->SummaryHeight()),
                 stageAlone_);
}

void DialogWindow::StripChanged() {
  if (status_ != nullptr && status_->StageAlone() != stageAlone_) LayOut();
}

void DialogWindow::RestoreSize() {
  DWORD width = 0, height = 0;
  DWORD size = sizeof width;
  if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kWidthValue, RRF_RT_REG_DWORD, nullptr,
                     &width, &size) != ERROR_SUCCESS)
    return;
  size = sizeof height;
  if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kHeightValue, RRF_RT_REG_DWORD, nullptr,
                     &height, &size) != ERROR_SUCCESS)
    return;
  // Never below the template, nor beyond what a screen can hold.
  const int cx = std::clamp<int>(static_cast<int>(std::min<DWORD>(width, 32767)), leastSize_.cx,
                                 std::max<int>(leastSize_.cx, ::GetSystemMetrics(SM_CXVIRTUALSCREEN)));
  const int cy = std::clamp<int>(static_cast<int>(std::min<DWORD>(height, 32767)), leastSize_.cy,
                                 std::max<int>(leastSize_.cy, ::GetSystemMetrics(SM_CYVIRTUALSCREEN)));
  ::SetWindowPos(window_, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DialogWindow::SaveSize() const {
  // The size the window has when it is neither minimised nor maximised.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!::GetWindowPlacement(window_, &placement)) return;
  const RECT& normal = placement.rcNormalPosition;
  const DWORD width = static_cast<DWORD>(normal.right - normal.left);
  const DWORD height = static_cast<DWORD>(normal.bottom - normal.top);
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
    return;
  ::RegSetValueExW(key, kWidthValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&width),
                   sizeof width);
  ::RegSetValueExW(key, kHeightValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&height),
                   sizeof height);
  ::RegCloseKey(key);
}

bool DialogWindow::AskYesNo(const std::string& text, const std::string& caption) {
  if (threadId_ == 0 || ::GetCurrentThreadId() != threadId_) return false;
  if (options_.unattended) {
    std::fprintf(stderr, "vantrel: %s\n", text.c_str());
    return false;
  }
  queue_.Drain();
  const std::wstring wideCaption = Widen(caption);
  return ::MessageBoxW(window_, Widen(text).c_str(),
                       caption.empty() ? nullptr : wideCaption.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

bool DialogWindow::RegisterDeviceNotifications() {
  // The emulated bus reports its own changes, on whichever thread made
  // them; the system's come to the window as WM_DEVICECHANGE.
  if (hotplug_.FollowBus([this](const device::HotplugEvent& event) {
        queue_.Post([this, event] { OnDeviceEvent(event); });
      }))
    return true;
  base::Result<std::unique_ptr<platform::windows::HidDeviceNotification>> registered =
      platform::windows::HidDeviceNotification::Register(window_);
  notification_ = registered ? std::move(registered).value() : nullptr;
  return notification_ != nullptr;
}

}  // namespace vantrel::win32
