#pragma once

#include <QDialog>

#include <QPointer>

#include <functional>
#include <map>
#include <memory>

#include "app/dialog_core.h"
#include "app/dialog_view.h"
#include "app/event_thread_queue.h"
#include "app/station_core.h"

class QAction;
class QFrame;
class QKeyEvent;
class QLabel;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vantrel::gui {

class ConsoleView;
class DialogUnits;
class HistoryDialog;
class HotplugDelivery;
class StationWidget;
class TemplateArea;
class UserPrompts;

// The main window: the log console and the buttons laid out as the dialog
// template places them, the menu, the title, and under them a status strip
// (the stage of the running job, the pages of its programming pass) and a
// band with the verdict of the last job. A thin front-end over
// app::DialogCore, which it owns and for which it is the DialogView.
//
// The window can be made larger than the template, never smaller: the
// console takes the extra room and the buttons keep their distance to the
// bottom edge (and to the right edge, those on the right). Its size is kept
// in the user's settings when it closes and taken up again by the next run.
//
// Threads: the window lives on the event thread. Workers reach it only
// through DialogView, whose calls from another thread are queued for the
// event thread (app::EventThreadQueue: one posted event runs all that wait,
// and the worker never waits for it), and through the console model, whose
// changes ConsoleView carries over the same way. A call on the event thread
// acts at once, after the console lines handed over before it, so the
// screen shows everything in the order it happened.
class DialogWindow final : public QDialog, public app::DialogView {
 public:
  DialogWindow(device::HidBus& bus, base::Clock& clock, device::LinkSettings linkSettings,
               app::DialogSettings settings, UserPrompts& prompts, QWidget* parent = nullptr);
  ~DialogWindow() override;

  // Start-up detection: registers for device events, finds the device, sets
  // the title and writes the first lines.
  void initDialog();

  app::DialogCore& dialog() { return *dialog_; }
  ConsoleView& console() { return *console_; }
  // The push button of a control id (1, 2, 1002, 1003, 1004, 1007, and
  // 1016, the status strip's Stop), or null.
  QPushButton* button(int id) const;
  QAction* saveAction() const { return saveAction_; }
  QAction* restoreAction() const { return restoreAction_; }
  QAction* discardRecordAction() const { return discardRecordAction_; }
  QAction* sessionLogsAction() const { return sessionLogsAction_; }
  QAction* historyAction() const { return historyAction_; }
  // The History window while it is open; null otherwise.
  HistoryDialog* historyDialog() const;
  QAction* infoAction() const { return infoAction_; }
  // File > Station: checked while the station view is shown.
  QAction* stationAction() const { return stationAction_; }
  // The station view while it is shown; null in the one-unit view.
  StationWidget* station() const { return station_; }
  QMenuBar* menuBar() const { return menuBar_; }
  // The area the dialog template lays out: the console and the buttons.
  QWidget* templateArea() const { return templateArea_; }
  // The status strip: the stage text, the job's time and the programming
  // progress.
  QLabel* stageLabel() const { return stage_; }
  QLabel* timeLabel() const { return time_; }
  QProgressBar* progressBar() const { return progress_; }
  // The verdict band, its headline ("PASSED", "FAILED", "ENDED EARLY",
  // "UNFINISHED") and its summary; hidden until a job ends, and again when
  // the next starts or its unit leaves. It grows with a long summary.
  QFrame* verdictBand() const { return band_; }
  QLabel* verdictHeadline() const { return headline_; }
  QLabel* verdictSummary() const { return summary_; }

  // Applies what workers and device events handed over so far: the console
  // lines and the queued DialogView calls stay queued until the event loop
  // runs; this applies the console lines at once.
  void flushConsole();

  // The menu commands.
  void saveLog();
  // File > Open Session Logs: the session log's folder, created if need be,
  // in the desktop's file manager.
  void openSessionLogs();
  // File > History: the history's jobs in a window of their own, beside
  // this one (raised and read again when it is open already).
  void showHistory();
  void showAbout();
  // Switches to the station view (a station of its own, started now, which
  // takes the device events) or back to the one-unit view, whose dialog
  // then looks for the device again. Refused while a job of the view left
  // runs: the one-unit view's controls keep the switch off meanwhile, and
  // leaving a station whose jobs run says so in a message box. Returns
  // whether the view asked for is shown.
  bool showStation(bool on);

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
  // Asked on the event thread, where the menu command runs, as a modal box.
  // A worker gets No at once: it must not wait for the event thread.
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  bool RegisterDeviceNotifications() override;

  // OK, Cancel, the Escape key and the window's close button: refused while
  // a workflow runs, or a job of the station.
  void accept() override;
  void reject() override;

 protected:
  // Enter presses the button that has the focus and nothing else: no button
  // is the default, so a job never starts by itself. Escape stops the
  // running job (as Stop does) and otherwise closes the window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The pieces of the window, made once by the constructor.
  void addMenus(bool sessionLog, bool history);
  QWidget* makeStatusStrip(const DialogUnits& du);
  QWidget* makeVerdictBand(const DialogUnits& du);
  void addControls(const DialogUnits& du, TemplateArea& client);

  // Runs `action` at once on the event thread, after the console lines
  // handed over before it, and queues it for the event thread otherwise.
  void onEventThread(std::function<void()> action,
                     app::EventThreadQueue::Kind kind = app::EventThreadQueue::Kind::kOther);
  void closeWith(int result);
  // The band's colours and texts, shown; hidden and emptied again.
  void showBand(const app::VerdictColours& look, const QString& headline, const QString& summary,
                const QString& toolTip);
  void clearBand();
  // The band's height for its summary at the band's width: the room of
  // kBandSummaryLines at least, more for a longer text.
  void fitBand();
  void resizeEvent(QResizeEvent* event) override;
  void showStage();
  void restoreSize();
  void saveSize() const;
  void onDeviceEvent(const device::HotplugEvent& event);

  UserPrompts& prompts_;
  device::HidBus& bus_;
  QMenuBar* menuBar_ = nullptr;
  QAction* saveAction_ = nullptr;
  QAction* restoreAction_ = nullptr;
  QAction* discardRecordAction_ = nullptr;
  QAction* sessionLogsAction_ = nullptr;
  QAction* historyAction_ = nullptr;
  QPointer<HistoryDialog> history_;
  QAction* infoAction_ = nullptr;
  QAction* stationAction_ = nullptr;
  ConsoleView* console_ = nullptr;
  QWidget* templateArea_ = nullptr;
  QLabel* stage_ = nullptr;
  QLabel* time_ = nullptr;
  // The stage the strip shows, with what a stop asked for does.
  app::StageText stageText_;
  QProgressBar* progress_ = nullptr;
  QFrame* band_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* summary_ = nullptr;
  int bandHeight_ = 0;   // the band's least height
  int bandMargins_ = 0;  // above and below its summary
  std::map<int, QPushButton*> buttons_;
  // The one-unit view (page 0) and the station view (page 1, while shown).
  QStackedWidget* views_ = nullptr;
  StationWidget* station_ = nullptr;
  // What the station is made with: the window's bus, clock and settings.
  base::Clock& clock_;
  app::StationSettings stationSettings_;
  // The one-unit view's title, shown again when the station view goes.
  QString unitTitle_;
  HotplugDelivery* hotplug_ = nullptr;
  // The workers' DialogView calls waiting for the event thread.
  app::EventThreadQueue calls_;
  // Last: destroyed first, joining its workers while the window is whole.
  std::unique_ptr<app::DialogCore> dialog_;
};

}  // namespace vantrel::gui
