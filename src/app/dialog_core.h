#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>

#include "app/dialog_view.h"
#include "app/job_history.h"
#include "app/job_time.h"
#include "app/presence_watcher.h"
#include "app/release.h"
#include "app/session_log.h"
#include "app/workflow_runner.h"
#include "base/clock.h"
#include "console/console_log.h"
#include "device/device_link.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/workflow_context.h"
#include "upgrade/workflows.h"

namespace vantrel::app {

inline constexpr char kBusyMessage[] = "A firmware operation is running. Please wait until it ends.";

struct DialogSettings {
  // The directory of membuff.bin, fixed when the program starts.
  std::filesystem::path backupDirectory = [] { std::error_code e; return std::filesystem::current_path(e); }();
  // The firmware image to program; null means the one built into the program.
  const upgrade::FirmwareSource* firmware = nullptr;
  // The caption of the dialog's own message boxes.
  std::string applicationName = "vantrel";
  // How the operator starts a job in this front-end (see
  // upgrade::WorkflowSettings); empty: the window's words.
  std::function<std::string(upgrade::RecoveryAction)> describe;
  // How the operator makes a job work on one of several devices (see
  // upgrade::WorkflowSettings); empty: the window's words.
  std::string chooseDevice;
  // Whether an upgrade goes on with a unit that already runs the image's
  // version without asking (the command line's --again), and what its
  // refusal says to do otherwise (see upgrade::WorkflowSettings); the
  // window asks its question instead (OnCommand).
  bool upgradeAgain = false;
  std::string upgradeAgainHint;
  // How the operator asks for a stop at once after being told the job goes
  // on: "Press Stop again" (empty), "Press Ctrl-C again".
  std::string stopAgain;
  // The directory of the session log (see SessionLog); empty: no session
  // log is kept.
  std::filesystem::path sessionLogDirectory;
  // Goes in front of each session log line: "[1-1.3] " for the job of one
  // of several devices.
  std::string sessionLogPrefix;
  // The time of the session log's lines and of the history's rows; empty:
  // the system's clock.
  WallClock wallClock;
  // Where every job is recorded when it ends (see JobHistory); shared by
  // the dialogs of one program. Null: no history is kept.
  std::shared_ptr<history::HistoryStore> history;
};

// What a stop asked for after the job changed the device says: it goes on
// until its configuration is restored, and `again` ("Press Stop again")
// stops it at once.
std::string GoingOnText(const std::string& again);

// What a stop did, beside the job's stage: "stopping", "stops when the
// configuration is restored", "stopping at once"; empty when nothing ran.
const char* StoppingNote(StopAnswer answer);

// How to go on after a stop at once, in one sentence or a few.
std::string RecoveryText(const upgrade::Advice& advice);

// The verdict of a workflow that ended with `result`.
JobVerdict VerdictOf(Workflow workflow, const upgrade::WorkflowResult& result);

// The status strip's line once a job has ended, the same in both windows:
// the job as its button or menu item names it, the pages its programming
// pass had confirmed when it had one, and the verdict's word ("Upgrade |
// 161 of 161 pages confirmed | PASSED").
std::string StatusLineOf(Workflow workflow, std::optional<std::pair<int, int>> pages,
                         JobVerdict::Kind kind);
// "12 of 161 pages confirmed", `done` kept between 0 and `total`.
std::string PagesText(int done, int total);

// The strip's line while no job runs and no job's line stands.
inline constexpr char kStatusReady[] = "Ready";
inline constexpr char kStatusNoDevice[] = "No device";
// The strip's stage as a job starts, before its first stage.
inline constexpr char kStatusStarting[] = "Starting";

// The strip's stage text, the same in both windows: the running job's stage
// (or the line of DialogView::ShowStatus) and, while a stop is asked for,
// what it does in brackets ("Programming (stopping)").
class StageText {
 public:
  void JobStarted() { Status(kStatusStarting); }
  void Status(std::string line) {
    stage_ = std::move(line);
    stopNote_.clear();
  }
  void Phase(upgrade::JobPhase phase) { stage_ = upgrade::PhaseName(phase); }
  void Stopping(std::string note) { stopNote_ = std::move(note); }
  std::string Text() const { return stopNote_.empty() ? stage_ : stage_ + " (" + stopNote_ + ")"; }

 private:
  std::string stage_;
  std::string stopNote_;
};
// The band's headline for an upgrade that start-up found unfinished.
inline constexpr char kUnfinishedHeadline[] = "UNFINISHED";

// The name File > Save suggests for the log: "vantrel-2026-12-17-0142-1-1.3.rtf",
// the local date and time of `now` and the port of the unit where one is
// known, made safe for a file name (anything but letters, digits, '.', '_'
// and '-' becomes '-').
std::string SavedLogName(std::chrono::system_clock::time_point now, const std::string& port);

// The main dialog without a toolkit: it owns the log console, the device
// link and the session log, and reaches the screen only through a
// DialogView. Its operations hand the device's presence to a
// PresenceWatcher and the running of the workflows to a WorkflowRunner;
// the frame around each workflow (console, controls, verdict, session log)
// is its own.
//
// Threads: OnInitDialog, OnDeviceChange, OnCommand and RequestClose run on
// the front-end's event thread. Each workflow runs on a worker thread of
// its own, started by a button and joined at the latest when the dialog is
// destroyed (the order of the locks: see the members). A device event
// while a workflow's frame is open stores nothing into the link; the frame
// connects the link again as it closes.
class DialogCore {
 public:
  // The steps of a workflow between the opening and the closing of its
  // frame.
  using WorkflowBody = std::function<void(DialogCore&)>;

  DialogCore(device::HidBus& bus, DialogView& view, base::Clock& clock,
              device::LinkSettings linkSettings = {}, DialogSettings settings = {});
  ~DialogCore();
  DialogCore(const DialogCore&) = delete;
  DialogCore& operator=(const DialogCore&) = delete;

  // Start-up detection: registers for device events, looks for the device in
  // application mode and then in boot loader mode, sets the title and writes
  // the first lines.
  bool OnInitDialog();

  // Handles one device event; returns 0 for every event.
  int OnDeviceChange(DeviceChange change);

  // A button press or menu command that the core handles: 1002, 1004 and
  // 1007 start their workflow on a worker; 1003 sends the boot loader
  // request at once on the calling thread; 1016 (Stop) is OnStop. Upgrade
  // of a unit that already runs the image's version asks first (default
  // No) and starts nothing on No.
  void OnCommand(int id);

  // OK, Cancel and the window's close: refused with a message while a
  // workflow runs. Returns whether the dialog may close.
  bool RequestClose();

  // The workflows, each inside its frame. Called on a worker by OnCommand,
  // or directly by a front-end that runs one job (the command line).
  void RunUpgrade();
  void RunBootloaderUpgrade();
  void RunVersionQuery();
  void RunRestore();
  void RunDiscardRecord();
  void Run(Workflow workflow);

  // File > Restore Configuration: asks the operator, naming the unfinished
  // upgrade, and starts the restore on a worker (at once, to refuse, when
  // several devices are connected).
  void OnRestoreConfiguration();
  // File > Discard Upgrade Record: asks the operator, saying what setting
  // the record and its backup aside means for the device, and starts the
  // job on a worker.
  void OnDiscardRecord();
  // File > Open Session Logs: makes the session log's directory when it is
  // not there and hands it to `open` (the desktop's folder window, which
  // returns whether it opened); says in a message why the folder can not
  // be made or opened. Nothing when no session log is kept.
  void OnOpenSessionLogs(const std::function<bool(const std::filesystem::path&)>& open);
  // Writes what an unfinished upgrade left in the backup directory, and
  // what to do now, for the device as the link last found it; the band
  // shows it too, shorter (it goes with the next arrival or removal).
  void ShowUnfinishedUpgrade();
  // The name File > Save suggests (SavedLogName): now, and the port of
  // the device the link holds, else of the last job's unit.
  std::string SuggestedLogName();
  // What to do for the device after the running job was ended at once
  // (a second interrupt), from the stage it had reached.
  upgrade::Advice AdviceAfterStop() const;

  // Asks the running job to stop while that is safe; asked again after
  // the answer kGoingOn, stops it at once (kStoppingAtOnce), and its frame
  // then gives the verdict the advice after the stop.
  StopAnswer RequestStop();
  // The window's Stop (its button, Escape): RequestStop, and what it does
  // said in the status strip and, when the job goes on, on the console.
  StopAnswer OnStop();
  // The program ends the running job before its own end: records it in the
  // history with `result` as the outcome `outcome` ("interrupted"), unless
  // its frame recorded it already. The type and the configuration saved so
  // far that `result` lacks are taken from the upgrade record and its
  // backup, when the backup is the one the record names.
  void RecordJobCutShort(upgrade::WorkflowResult result, const std::string& outcome);

  // Starts `workflow` on a worker thread, as its button does.
  void StartWorkflow(Workflow workflow);
  // Whether a workflow has been started and has not ended yet.
  bool WorkflowRunning() const { return runner_.Running(); }
  // Waits until every started workflow has ended. Not for the event thread
  // of a window: it blocks.
  void WaitForWorkflows();

  // Replaces the steps of a workflow (the frame stays).
  void SetWorkflowBody(Workflow workflow, WorkflowBody body);
  // What the last workflow that ended found and did.
  upgrade::WorkflowResult LastResult() const;
  // The image's version text when a unit at `version` already runs it
  // (upgrade::AlreadyCurrent with this dialog's image).
  std::optional<std::string> AlreadyCurrent(std::optional<std::uint16_t> version) const;
  // How long the running (or last) job has run, and what is left of it.
  JobTime TimeOfJob() const { return timer_.Now(); }
  // Hears the progress of every programming pass (pages done of all pages),
  // on the worker's thread.
  void SetProgressListener(std::function<void(int done, int total)> listener);

  console::ConsoleLog& Console() { return console_; }
  device::DeviceLink& Link() { return link_; }
  DialogView& View() { return view_; }
  base::Clock& Clock() { return clock_; }
  // Where the session log goes; empty when none is kept.
  const std::filesystem::path& SessionLogDirectory() const {
    return settings_.sessionLogDirectory;
  }
  // Where the jobs are recorded; null when no history is kept.
  history::HistoryStore* History() const { return settings_.history.get(); }

  // The context the upgrade procedures work in, on this dialog.
  upgrade::WorkflowContext Context();

  // The scroll-to-end step (scroll, then release the focus) and the focus
  // release on their own.
  void ScrollToEnd();
  void ReleaseFocus();

 private:
  void Frame(WorkflowRunner::JobRef job);
  void OpenFrame(Workflow workflow);
  void CloseFrame(Workflow workflow);
  void SetFrameControls(bool enable);
  upgrade::WorkflowSettings Settings() const;
  // Whether to start the upgrade pressed: asks when the unit the link holds
  // already runs the image's version.
  bool ConfirmUpgrade();
  // A job stopped at once: its result says so, with the advice after the
  // stop (AdviceAfterStop when the steps found none), on the console too.
  void NoteStoppedAtOnce();
  // The device the link holds, for the session log's job header.
  std::string DeviceFound();
  // Writes, once, why the session log can not be written.
  void ReportSessionLogFailure();
  // The port of the unit a job starts on, for the history and the band: the one the link
  // is bound to, else the port of the one device with the program's
  // identity on the bus; empty when there is none or more than one.
  std::string JobPort();
  // The pages of the image a job of `workflow` would program; 0 for a job
  // that programs none or an image that can not be read.
  int PagesToProgram(Workflow workflow) const;
  // The running job's time, to the view.
  void ShowTime();
  // `result` with what the backup directory's unfinished upgrade record and
  // its backup add: the device type, the saved configuration.
  upgrade::WorkflowResult WithSavedConfiguration(upgrade::WorkflowResult result) const;
  // Writes the lines JobHistory hands back, in yellow.
  void ShowHistoryLines(const std::vector<std::string>& lines);
  // The ports of the interfaces present with the program's identity
  // (empty ones for those whose bus does not know it).
  std::vector<std::string> PortsPresent();
  // After an arrival or removal outside a frame: the band goes when the
  // unit it speaks of has left or another has arrived (a notice goes with
  // any), and the strip then says whether a device is attached.
  void OnUnitChange(DeviceChange change);

  // The locks, in the order they are taken (never one after a later one):
  //   1. the workflow's own lock (runner_, WorkflowRunner::Hold::own),
  //   2. the runner-wide lock (runner_, Hold::one), both held by an open
  //      frame and never by the event thread;
  //   3. the presence watcher's lock of its events (presence_), before the
  //      link's when a device event searches;
  //   4. the link's lock (link_), taken by the event thread for at most one
  //      read timeout;
  //   5. bandMutex_, taken with nothing after it.
  // The runner's own state lock and a stop control's are taken for a
  // moment, with nothing taken under them.
  DialogView& view_;
  base::Clock& clock_;
  // Before the console, whose listener writes into it.
  std::unique_ptr<SessionLog> sessionLog_;
  std::unique_ptr<JobHistory> history_;
  console::ConsoleLog console_;
  device::DeviceLink link_;
  const DialogSettings settings_;
  const upgrade::EmbeddedFirmware embeddedFirmware_;
  PresenceWatcher presence_;
  // The stage the running job reached last; -1: none yet.
  std::atomic<int> lastPhase_{-1};
  JobTimer timer_;
  // The workflow of the open frame, or of the last one.
  std::atomic<Workflow> frameWorkflow_{Workflow::kUpgrade};
  // The pages the running job's programming pass confirmed, of all;
  // -1: no pass yet.
  std::atomic<int> pagesDone_{-1};
  std::atomic<int> pagesTotal_{0};
  // What the band shows and the port of the unit it speaks of (empty:
  // unknown), and the port of the last job's unit: set by a frame on its
  // worker, read and changed by device events on the event thread.
  enum class Band { kEmpty, kVerdict, kNotice };
  std::mutex bandMutex_;
  Band band_ = Band::kEmpty;
  std::string bandPort_;
  // Whether that unit has been there since the verdict: a unit that left
  // during its job takes the band with it only once it has come back and
  // left again.
  bool bandUnitThere_ = false;
  std::string jobPort_;
  // The operator said Yes to upgrading a current unit again; taken by the
  // upgrade that press starts.
  std::atomic<bool> upgradeAgainOnce_{false};
  // Last: destroyed first, its workers having ended in ~DialogCore.
  WorkflowRunner runner_;
};

}  // namespace vantrel::app
