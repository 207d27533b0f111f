#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_core.h"
#include "app/dialog_view.h"
#include "base/clock.h"
#include "base/result.h"
#include "console/console_log.h"
#include "console/palette.h"
#include "device/device_link.h"
#include "device/hid_bus.h"
#include "upgrade/recovery_advice.h"
#include "upgrade/workflow_context.h"

namespace vantrel::app {

// A directory name for the port path `port`, for its backup directory:
// letters, digits, '-', '.' and '_' are kept, anything else (a '/' among
// them) becomes '_'; a name of dots alone ("..") or an empty one gets a
// leading '_'. Two port paths of one bus that differ only in what is
// replaced do not occur ("1-1.3", "sim-2").
std::string PortDirectoryName(const std::string& port);

// What the dialogs of the units of several ports share: the jobs of
// `vantrel-cli --all` and of a station.
struct PortDialogSettings {
  // Each port's link: these settings bound to its port.
  device::LinkSettings linkSettings;
  // Each port's backups go to backupRoot / PortDirectoryName(port).
  std::filesystem::path backupRoot;
  // The rest of each dialog's settings; the backup directory and the
  // session log's line prefix are set per port.
  DialogSettings dialog;
  // How the operator starts `action` for the device at `port` whose backup
  // directory is `directory`.
  std::function<std::string(upgrade::RecoveryAction action, const std::string& port,
                            const std::filesystem::path& directory)>
      describe;
};

// The backup directory of `port`: settings.backupRoot / PortDirectoryName(port).
std::filesystem::path PortBackupDirectory(const PortDialogSettings& settings,
                                          const std::string& port);
// Makes the backup directory of `port` and those above it, or says why it
// can not ("Can not make the backup directory ...").
base::Result<void> MakePortBackupDirectory(const PortDialogSettings& settings,
                                           const std::string& port);
// The dialog of the unit at `port`: its link bound to that port, its
// backups in PortBackupDirectory, its session log lines marked "[port] ".
std::unique_ptr<DialogCore> MakePortDialog(device::HidBus& bus, DialogView& view,
                                           base::Clock& clock,
                                           const PortDialogSettings& settings,
                                           const std::string& port);

// The state of one socket of a station.
enum class SlotState {
  kEmpty,       // no unit has come to it yet
  kRunning,     // its unit's job runs
  kPassed,      // its last unit's job passed
  kFailed,      // ... failed
  kEndedEarly,  // ... ended early
  kUpToDate,    // its last unit ran the image's version already: nothing sent
};
// "empty", "running", "passed", "failed", "ended early", "up to date".
const char* SlotStateName(SlotState state);

// One socket (port) in use and the unit at it, or the last one's result
// until the next unit arrives there.
struct StationSlot {
  std::string port;
  SlotState state = SlotState::kEmpty;
  // Whether a unit is at the port now, and in which personality.
  bool present = false;
  bool bootloader = false;
  // The units that have arrived at the port since the station started.
  int units = 0;
  // The job of the slot's unit (or the last one): what it does, its
  // stage (upgrade::PhaseName, empty before the first), the pages its
  // programming pass confirmed of all (0 of 0 before one), its time.
  Workflow workflow = Workflow::kUpgrade;
  std::string stage;
  int pagesDone = 0;
  int pagesTotal = 0;
  base::Clock::Duration elapsed{0};
  // The unit: texts, empty while not known.
  std::string deviceType;
  std::string versionBefore;
  std::string versionAfter;
  // The verdict's summary once the job has ended (see JobVerdict).
  std::string summary;
  // The last job ended FAILED or ENDED EARLY and its unit has not left the
  // port since: no job starts by itself until it is removed and a unit
  // arrives.
  bool waitsForRemoval = false;
};

// What the station has done since it started.
struct StationCounts {
  int passed = 0;     // passed, with a note or not
  int failed = 0;
  int endedEarly = 0;
  int upToDate = 0;   // units that ran the image's version already
  int units = 0;      // units done: jobs ended and units up to date
  int running = 0;    // jobs running now
  base::Clock::Duration sinceStart{0};
  // Units done per hour since the station started, on its clock; 0 in its
  // first instant.
  double unitsPerHour = 0;
};

struct StationSnapshot {
  std::vector<StationSlot> slots;  // in port order
  StationCounts counts;
  bool autoStart = false;
  bool takingUnits = true;
};

// What a station shows. Called on the workers' threads and on the thread
// that delivers device events, never with the station's lock held, and
// from several threads at once: a window carries each call to its event
// thread (and may call Snapshot() there to redraw everything); it must
// not block on a job.
class StationView {
 public:
  virtual ~StationView() = default;
  // A slot changed: a unit arrived or left, its job started, moved to a
  // stage or a page, or ended.
  virtual void SlotChanged(const StationSlot& /*slot*/) {}
  virtual void CountsChanged(const StationCounts& /*counts*/) {}
  // One line of the station's own log for the unit at `port`, without its
  // line end: arrivals, removals, job starts, verdicts, "up to date".
  virtual void Line(const std::string& /*port*/, const std::string& /*text*/,
                    console::COLORREF /*colour*/) {}
  // The text of the job at `port` as its dialog's console takes it (a run
  // may be part of a line; "\r\n" ends one).
  virtual void ConsoleText(const std::string& /*port*/, const console::TextRun& /*run*/) {}
};

struct StationSettings {
  PortDialogSettings ports;
  // The sockets the station takes units at; empty: every port.
  std::vector<std::string> allowedPorts;
  // Whether each unit that arrives gets its job by itself; the command
  // line's station always, a window's when its Auto box is ticked.
  bool autoStart = false;
};

// The station: units are plugged into its sockets one after the other,
// each gets a job of its own (one per port at a time, several ports at
// once), each on a dialog of its port (MakePortDialog).
//
// A unit in application mode is upgraded when its version differs from the
// image's; at the image's version it is "up to date" and nothing is sent;
// in boot loader mode it gets a boot loader upgrade, with its socket's
// backup when there is one. With Auto on, each unit that arrives at an
// allowed port gets its job at once, except at a port whose last unit
// failed or ended early and has not left since; with it off, Start and
// StartAll start them.
//
// Threads: OnDeviceEvent runs on whichever thread delivers device events,
// the other calls on any thread; the jobs run on their dialogs' workers.
class StationCore {
 public:
  StationCore(device::HidBus& bus, base::Clock& clock, StationSettings settings,
              StationView& view);
  ~StationCore();
  StationCore(const StationCore&) = delete;
  StationCore& operator=(const StationCore&) = delete;

  // Takes the units present now as arrivals (and starts their jobs with
  // Auto on). Call once, after the device events are followed.
  void Begin();
  // A device arrived or left somewhere: the station looks at the ports
  // again (a port in use by a job is left to the job).
  void OnDeviceEvent(const device::HotplugEvent& event);

  void SetAuto(bool on);
  bool Auto() const;
  // Starts the job of the unit at `port` (false: none there, one runs,
  // the port is not allowed, or the station takes no more units);
  // StartAll does it for every port with a unit that has no job and no
  // verdict since its arrival.
  bool Start(const std::string& port);
  void StartAll();
  // Asks the job at `port` (every job) to stop while that is safe; asked
  // again after kGoingOn, stops at once (WorkflowRunner::RequestStop).
  StopAnswer Stop(const std::string& port);
  StopAnswer StopAll();

  // The program ends the running jobs at once (a second interrupt): each
  // is recorded in the history as cut short with `outcome`, and the
  // advice for its unit is handed back, by port.
  std::vector<std::pair<std::string, upgrade::Advice>> CutShortRunning(
      const std::string& outcome, const std::string& reason);

  // No new job starts from now on; running ones go to their end.
  void StopTakingUnits();
  bool TakingUnits() const;
  // Whether no job runs.
  bool Idle() const;
  // Waits until every job has ended. Not for a window's event thread.
  void Wait();

  StationSnapshot Snapshot() const;
  // Whether no job has failed or ended early (units up to date pass).
  bool AllPassed() const;

 private:
  struct Slot;

  // The slot of `port`, made when it is new; with mutex_ held.
  Slot& SlotAt(const std::string& port);
  bool Allowed(const std::string& port) const;
  // Starts the job of the slot's unit on the slot's worker; with mutex_
  // held, the slot's earlier worker joined or taken away.
  bool StartLocked(Slot& slot);
  // The worker of a slot: reads the unit, then runs its job or says it is
  // up to date.
  void RunJob(Slot& slot);
  // The allowed ports with a device of the program's identity on the bus
  // now, in either personality; whether `port` is one of them.
  std::vector<std::string> PortsPresent() const;
  bool PortPresent(const std::string& port) const;
  // Compares the ports present with the slots: arrivals and removals.
  void Rescan();
  StationCounts CountsLocked() const;
  void Notify(const std::string& port);
  void NotifyCounts();

  device::HidBus& bus_;
  base::Clock& clock_;
  const StationSettings settings_;
  StationView& view_;
  const base::Clock::TimePoint started_;
  mutable std::mutex mutex_;
  // Serialises the rescans of device events and a job's last look at its
  // port; taken before mutex_, never while waiting for a worker that may
  // take it.
  std::mutex scanMutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
  StationCounts counts_;
  bool auto_ = false;
  bool takingUnits_ = true;
};

// Where a window's device event goes: to `station` while the station view
// is shown (null: it is not), and the one-unit dialog then sends its device
// nothing; else to the one-unit dialog.
void DeliverDeviceEvent(const device::HotplugEvent& event, StationCore* station,
                        DialogCore& dialog);

// The window's title while the station view is shown.
inline constexpr char kStationTitle[] = "Station";
// Why the station view can not be left, or the window closed, while a job
// of the station runs.
inline constexpr char kStationBusyText[] =
    "Jobs of the station are still running. Stop them, or wait for their end, first.";

// Whether a window may switch to the station view (`on`) or back to the
// one-unit view, `station` being the station shown (null: none is).
enum class ViewSwitch {
  kGo,        // switch
  kAlready,   // the view asked for is shown: nothing to do
  kUnitBusy,  // the one-unit dialog's job runs (its controls keep the switch off)
  kStationBusy,  // a station job runs: the window says kStationBusyText
};
ViewSwitch CheckViewSwitch(bool on, const DialogCore& dialog, const StationCore* station);
// The one-unit view is shown again: its dialog heard no device event while
// the station had them, so it looks for its device again.
void ReturnToOneUnitView(DialogCore& dialog);

}  // namespace vantrel::app
