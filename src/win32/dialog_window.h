#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "app/dialog_view.h"
#include "app/event_thread_queue.h"
#include "app/station_core.h"
#include "frontend/hotplug_source.h"
#include "platform/windows/device_notification.h"
#include "win32/dialog_layout.h"
#include "win32/job_status.h"
#include "win32/rich_edit_console.h"
#include "win32/station_panel.h"
#include "win32/window_options.h"

namespace vantrel::win32 {

// The property the main window carries while it is open, by which a second
// copy finds it to bring it to the front (BringRunningWindowForward).
inline constexpr wchar_t kMainWindowMark[] = L"Vantrel.MainWindow";

// The main window: dialog template 102 (the console and the buttons, the
// status strip and the verdict band under them), its menu and the system
// menu's About item. It can be made larger than the template, never
// smaller (DialogLayout), and keeps its size between runs. A thin front-end over
// app::DialogCore, which it owns and for which it is the DialogView.
//
// Threads: the window lives on the thread that runs DoModal. Workers reach
// it only through DialogView and the console model; both hand their work to
// the window's app::EventThreadQueue (a posted private message), so the
// screen shows everything in the order it happened and a worker never waits
// for the window. A call on the window's own thread acts at once, after the
// work queued before it.
class DialogWindow final : public app::DialogView {
 public:
  DialogWindow(device::HidBus& bus, base::Clock& clock, device::LinkSettings linkSettings,
               app::DialogSettings settings, const WindowOptions& options);
  ~DialogWindow() override;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  // Creates the dialog from its template, runs the start-up detection and
  // the dialog's modal loop until it closes.
  void DoModal();

  app::DialogCore& Dialog() { return *dialog_; }
  // The station view while it is shown; null in the one-unit view.
  StationPanel* Station() { return station_.get(); }

  // DialogView.
  void SetTitle(const std::string& title) override;
  void EnableControl(int id, bool enable) override;
  void SetFocus(int id) override;
  void ScrollConsoleToEnd() override;
  void ShowMessage(const std::string& text, const std::string& caption,
                   app::MessageIcon icon) override;
  void ShowJobStart() override;
  void ShowPhase(upgrade::JobPhase phase) override;
  void ShowProgress(int done, int total) override;
  void ShowTime(const app::JobTime& time) override;
  void ShowVerdict(const app::JobVerdict& verdict) override;
  void ShowStatus(const std::string& line) override;
  void ClearVerdict() override;
  void ShowBandNotice(const std::string& headline, const std::string& text) override;
  void ShowStopping(const std::string& text) override;
  // Asked on the window's thread, where the menu command runs, as a modal
  // box. A worker gets No at once: it must not wait for the window.
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  bool RegisterDeviceNotifications() override;

 private:
  static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  INT_PTR Handle(UINT message, WPARAM w, LPARAM l);
  void OnInitDialog();
  void OnCommand(int id, int notification);
  bool OnSysCommand(WPARAM command);
  void OnTimer(UINT_PTR timer);
  void OnDestroy();
  void AddAboutToSystemMenu();
  void PressControls();
  void PressNext();
  void Close(int result);
  void SaveLog();
  // Lays the controls out for the client area, the strip and the band's
  // text now; StripChanged only when the strip's pages came or went.
  void LayOut();
  void StripChanged();
  // The window's size from the last run, and for the next (the registry's
  // HKCU\Software\vantrel, WindowWidth and WindowHeight, in pixels); never
  // below the template's.
  void RestoreSize();
  void SaveSize() const;
  // With --unattended: what the strip and the band show, on standard output.
  void PrintShown() const;
  // File > Open Session Logs: the session log's folder, created if need be,
  // opened by the shell.
  void OpenSessionLogs();
  // File > Station and --station: the station view (a station of its own,
  // started now, which takes the device events) over the one-unit view, or
  // back, where the dialog then looks for its device again. Refused while
  // a job of the view left runs (the menu item is off while the one-unit
  // view's job runs; leaving a busy station says so). Returns whether the
  // view asked for is shown.
  bool ShowStation(bool on);
  // Whether a job runs in either view.
  bool JobsRunning() const;
  // A device event for the view shown.
  void OnDeviceEvent(const device::HotplugEvent& event);
  // Runs `action` now when called on the window's thread (after the work
  // queued before it), otherwise queues it for that thread.
  void OnWindowThread(std::function<void()> action,
                      app::EventThreadQueue::Kind kind = app::EventThreadQueue::Kind::kOther);

  // The bus, for the station's jobs; where device events come from: the
  // bus itself (the emulated one), else the window's own device
  // notifications.
  device::HidBus& bus_;
  frontend::HotplugSource hotplug_;
  const WindowOptions& options_;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  app::EventThreadQueue queue_;
  std::unique_ptr<RichEditConsole> console_;
  std::unique_ptr<JobStatus> status_;
  std::unique_ptr<DialogLayout> layout_;
  // The window's size as the template makes it: the least it may get.
  SIZE leastSize_{};
  // Whether the last layout gave the stage text the whole strip.
  bool stageAlone_ = true;
  // The next of options_.press to press.
  std::size_t nextPress_ = 0;
  std::unique_ptr<platform::windows::HidDeviceNotification> notification_;
  // What the station is made with, the one-unit view's controls it hides
  // and its title.
  base::Clock& clock_;
  app::StationSettings stationSettings_;
  std::vector<HWND> hiddenForStation_;
  std::wstring unitTitle_;
  std::unique_ptr<StationPanel> station_;
  // Last: destroyed first, joining its workers while the window's parts
  // they report to are still there.
  std::unique_ptr<app::DialogCore> dialog_;
};

}  // namespace vantrel::win32
