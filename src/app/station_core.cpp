#include "app/station_core.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "base/text.h"
#include "device/device_identity.h"
#include "upgrade/devices_present.h"
#include "upgrade/device_reports.h"
#include "upgrade/workflows.h"

namespace vantrel::app {

std::string PortDirectoryName(const std::string& port) {
  std::string name;
  for (const char c : port) {
    const bool kept = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' ||
                      c == '_';
    name += kept ? c : '_';
  }
  if (name.find_first_not_of('.') == std::string::npos) name.insert(0, "_");
  return name;
}

std::filesystem::path PortBackupDirectory(const PortDialogSettings& settings,
                                          const std::string& port) {
  return settings.backupRoot / PortDirectoryName(port);
}

base::Result<void> MakePortBackupDirectory(const PortDialogSettings& settings,
                                           const std::string& port) {
  const std::filesystem::path directory = PortBackupDirectory(settings, port);
  std::error_code code;
  std::filesystem::create_directories(directory, code);
  if (!code) return {};
  return base::Error{base::Error::Kind::kIo, "Can not make the backup directory " +
                                                 base::ShownPath(directory) + " (" +
                                                 code.message() + ")."};
}

std::unique_ptr<DialogCore> MakePortDialog(device::HidBus& bus, DialogView& view,
                                           base::Clock& clock,
                                           const PortDialogSettings& settings,
                                           const std::string& port) {
  const std::filesystem::path directory = PortBackupDirectory(settings, port);
  DialogSettings dialog = settings.dialog;
  dialog.backupDirectory = directory;
  dialog.sessionLogPrefix = "[" + base::EscapeControls(port) + "] ";
  if (settings.describe)
    dialog.describe = [describe = settings.describe, port,
                       directory](upgrade::RecoveryAction action) {
      return describe(action, port, directory);
    };
  device::LinkSettings link = settings.linkSettings;
  link.port = port;
  return std::make_unique<DialogCore>(bus, view, clock, link, std::move(dialog));
}

const char* SlotStateName(SlotState state) {
  switch (state) {
    case SlotState::kEmpty: return "empty";
    case SlotState::kRunning: return "running";
    case SlotState::kPassed: return "passed";
    case SlotState::kFailed: return "failed";
    case SlotState::kEndedEarly: return "ended early";
    case SlotState::kUpToDate: return "up to date";
  }
  return "empty";
}

namespace {

SlotState StateOf(JobVerdict::Kind kind) {
  switch (kind) {
    case JobVerdict::Kind::kPassed:
    case JobVerdict::Kind::kPassedWithNote: return SlotState::kPassed;
    case JobVerdict::Kind::kFailed: return SlotState::kFailed;
    case JobVerdict::Kind::kEndedEarly:
    case JobVerdict::Kind::kInformation: break;
  }
  return SlotState::kEndedEarly;
}

console::COLORREF ColourOf(SlotState state) {
  switch (state) {
    case SlotState::kPassed:
    case SlotState::kUpToDate: return console::kGreen;
    case SlotState::kFailed: return console::kRed;
    case SlotState::kEndedEarly: return console::kYellow;
    case SlotState::kRunning: return console::kCyan;
    case SlotState::kEmpty: break;
  }
  return console::kWhite;
}

// What the start line says of the unit: its mode, version and type.
std::string UnitText(const upgrade::PresentDevice& unit) {
  std::string text = unit.bootloader ? "boot loader mode" : "application mode";
  if (unit.version) text += ", firmware " + upgrade::VersionText(*unit.version);
  if (unit.deviceType) text += ", type " + base::EscapeControls(*unit.deviceType);
  return text;
}

}  // namespace

// The screen of one port's dialog: what it shows of its job goes into the
// slot.
class SlotView final : public DialogView {
 public:
  using Changed = std::function<void(const std::function<void(StationSlot&)>&)>;
  explicit SlotView(Changed changed) : changed_(std::move(changed)) {}

  void SetTitle(const std::string&) override {}
  void EnableControl(int, bool) override {}
  void SetFocus(int) override {}
  void ScrollConsoleToEnd() override {}
  void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
  bool RegisterDeviceNotifications() override { return true; }

  void ShowPhase(upgrade::JobPhase phase) override {
    changed_([phase](StationSlot& slot) { slot.stage = upgrade::PhaseName(phase); });
  }
  void ShowProgress(int done, int total) override {
    changed_([done, total](StationSlot& slot) {
      slot.pagesDone = done;
      slot.pagesTotal = total;
    });
  }
  void ShowTime(const JobTime& time) override {
    changed_([elapsed = time.elapsed](StationSlot& slot) { slot.elapsed = elapsed; });
  }

 private:
  const Changed changed_;
};

namespace {

// Forgets what the slot showed of its last unit and job; the port, the
// unit present, the count of arrivals and the retry rule stay.
void ClearResult(StationSlot& slot) {
  StationSlot cleared;
  cleared.port = slot.port;
  cleared.present = slot.present;
  cleared.bootloader = slot.bootloader;
  cleared.units = slot.units;
  cleared.waitsForRemoval = slot.waitsForRemoval;
  slot = std::move(cleared);
}

}  // namespace

struct StationCore::Slot {
  StationSlot shown;
  std::unique_ptr<SlotView> view;
  std::unique_ptr<DialogCore> dialog;
  std::thread worker;
  bool running = false;
  // A unit arrived and has had neither a job nor a verdict since.
  bool fresh = false;
  // The arrival (StationSlot::units) whose unit had the last job; 0: none.
  int jobArrival = 0;
  int previousJobArrival = 0;
};

StationCore::StationCore(device::HidBus& bus, base::Clock& clock, StationSettings settings,
                         StationView& view)
    : bus_(bus),
      clock_(clock),
      settings_(std::move(settings)),
      view_(view),
      started_(clock.now()),
      auto_(settings_.autoStart) {}

StationCore::~StationCore() {
  StopTakingUnits();
  Wait();
}

bool StationCore::Allowed(const std::string& port) const {
  const auto& allowed = settings_.allowedPorts;
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), port) != allowed.end();
}

StationCore::Slot& StationCore::SlotAt(const std::string& port) {
  for (auto& slot : slots_)
    if (slot->shown.port == port) return *slot;
  auto slot = std::make_unique<Slot>();
  slot->shown.port = port;
  Slot& added = *slot;
  slots_.push_back(std::move(slot));
  std::sort(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
    return upgrade::PortBefore(a->shown.port, b->shown.port);
  });
  return added;
}

void StationCore::Begin() { Rescan(); }

void StationCore::OnDeviceEvent(const device::HotplugEvent&) { Rescan(); }

std::vector<std::string> StationCore::PortsPresent() const {
  // Only the bus's list is read: a unit whose job runs is never sent
  // anything from here.
  std::vector<std::string> present;
  for (const device::HidInterfaceInfo& info : bus_.enumerate())
    if (info.vendorId == device::kVendorId && info.productId == device::kProductId &&
        !info.port.empty() && Allowed(info.port))
      present.push_back(info.port);
  return present;
}

bool StationCore::PortPresent(const std::string& port) const {
  const std::vector<std::string> present = PortsPresent();
  return std::find(present.begin(), present.end(), port) != present.end();
}

void StationCore::Rescan() {
  std::lock_guard scan(scanMutex_);
  // The ports with a device of the program's identity now, either
  // personality.
  const std::vector<std::string> present = PortsPresent();
  std::vector<std::pair<std::string, std::string>> lines;
  std::vector<std::string> changed;
  std::vector<std::thread> retired;
  std::vector<std::string> starts;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& port : present) {
      Slot& slot = SlotAt(port);
      if (slot.shown.present) continue;
      slot.shown.present = true;
      changed.push_back(port);
      // A job's own unit comes back after its mode switches: that is the
      // job's, not an arrival.
      if (slot.running) continue;
      ++slot.shown.units;
      slot.fresh = true;
      // The tile showed the last unit's result until now: a new unit
      // starts with none, so an earlier verdict is never read as its own.
      ClearResult(slot.shown);
      lines.emplace_back(port, "arrived");
      if (auto_ && !slot.shown.waitsForRemoval) {
        if (slot.worker.joinable()) retired.push_back(std::move(slot.worker));
        starts.push_back(port);
      }
    }
    for (auto& slot : slots_) {
      if (!slot->shown.present ||
          std::find(present.begin(), present.end(), slot->shown.port) != present.end())
        continue;
      slot->shown.present = false;
      changed.push_back(slot->shown.port);
      if (slot->running) continue;
      slot->fresh = false;
      slot->shown.waitsForRemoval = false;
      lines.emplace_back(slot->shown.port, "removed");
    }
  }
  // The arrival's line comes before its job's.
  for (const auto& [port, text] : lines) view_.Line(port, text, console::kWhite);
  if (!starts.empty()) {
    std::lock_guard lock(mutex_);
    for (const std::string& port : starts) StartLocked(SlotAt(port));
  }
  for (const std::string& port : changed) Notify(port);
  NotifyCounts();
  for (std::thread& thread : retired) thread.join();
}

void StationCore::SetAuto(bool on) {
  {
    std::lock_guard lock(mutex_);
    auto_ = on;
  }
  if (on) StartAll();
}

bool StationCore::Auto() const {
  std::lock_guard lock(mutex_);
  return auto_;
}

bool StationCore::Start(const std::string& port) {
  std::thread retired;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) {
      if (slot->shown.port != port) continue;
      if (slot->worker.joinable() && !slot->running) retired = std::move(slot->worker);
      started = StartLocked(*slot);
    }
  }
  if (retired.joinable()) retired.join();
  return started;
}

void StationCore::StartAll() {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) {
      if (!slot->fresh || slot->running) continue;
      if (slot->worker.joinable()) retired.push_back(std::move(slot->worker));
      StartLocked(*slot);
    }
  }
  for (std::thread& thread : retired) thread.join();
}

bool StationCore::StartLocked(Slot& slot) {
  if (!takingUnits_ || slot.running || !slot.shown.present || !Allowed(slot.shown.port))
    return false;
  if (slot.worker.joinable()) return false;
  const std::string port = slot.shown.port;
  if (!slot.dialog) {
    slot.view = std::make_unique<SlotView>(
        [this, port](const std::function<void(StationSlot&)>& change) {
          {
            std::lock_guard lock(mutex_);
            change(SlotAt(port).shown);
          }
          Notify(port);
        });
    slot.dialog = MakePortDialog(bus_, *slot.view, clock_, settings_.ports, port);
    slot.dialog->Console().AddListener([this, port](const console::ConsoleEvent& event) {
      if (event.kind == console::ConsoleEvent::Kind::kAppend) view_.ConsoleText(port, event.run);
    });
  }
  slot.running = true;
  slot.fresh = false;
  slot.previousJobArrival = slot.jobArrival;
  slot.jobArrival = slot.shown.units;
  slot.shown.state = SlotState::kRunning;
  slot.shown.waitsForRemoval = false;
  slot.shown.stage.clear();
  slot.shown.pagesDone = 0;
  slot.shown.pagesTotal = 0;
  slot.shown.elapsed = {};
  slot.shown.deviceType.clear();
  slot.shown.versionBefore.clear();
  slot.shown.versionAfter.clear();
  slot.shown.summary.clear();
  ++counts_.running;
  // The jobs' pauses overlap in simulated time as they do in real time.
  clock_.addMember();
  slot.worker = std::thread([this, &slot] {
    const base::ClockMember member(clock_);
    RunJob(slot);
  });
  return true;
}

void StationCore::RunJob(Slot& slot) {
  const std::string port = slot.shown.port;
  DialogCore& dialog = *slot.dialog;
  Notify(port);
  NotifyCounts();
  // The unit as it is now, read through a link bound to its port: the
  // version and type of an application, which change nothing in it.
  device::LinkSettings bound = settings_.ports.linkSettings;
  bound.port = port;
  const std::vector<upgrade::PresentDevice> found = upgrade::DevicesPresent(bus_, bound);
  std::optional<std::string> current;
  Workflow workflow = Workflow::kUpgrade;
  if (!found.empty()) {
    const upgrade::PresentDevice& unit = found.front();
    if (!unit.bootloader) current = dialog.AlreadyCurrent(unit.version);
    workflow = unit.bootloader ? Workflow::kBootloaderUpgrade : Workflow::kUpgrade;
    {
      std::lock_guard lock(mutex_);
      slot.shown.bootloader = unit.bootloader;
      slot.shown.workflow = workflow;
      if (unit.deviceType) slot.shown.deviceType = base::EscapeControls(*unit.deviceType);
      if (unit.version) slot.shown.versionBefore = upgrade::VersionText(*unit.version);
    }
    view_.Line(port,
               current ? "up to date" : std::string(JobName(workflow)) + " started: " + UnitText(unit),
               current ? console::kGreen : console::kCyan);
  }
  if (found.empty()) {
    std::lock_guard lock(mutex_);
    slot.shown.state = SlotState::kEmpty;
    --counts_.running;
  } else if (current) {
    std::lock_guard lock(mutex_);
    slot.shown.state = SlotState::kUpToDate;
    slot.shown.versionAfter = slot.shown.versionBefore;
    ++counts_.upToDate;
    ++counts_.units;
    --counts_.running;
  } else {
    // A directory that can not be made is said here; the job then ends
    // early saying why it can not use it.
    if (const base::Result<void> made = MakePortBackupDirectory(settings_.ports, port); !made)
      view_.Line(port, made.error().detail, console::kRed);
    // What an earlier unit's job left at the socket is that unit's: a new
    // unit in application mode starts afresh, and that unit's record and
    // backup are kept under dated names. A unit in boot loader mode gets
    // the socket's backup, which the job writes back only into the unit it
    // was saved from.
    bool newUnit = false;
    {
      std::lock_guard lock(mutex_);
      newUnit = slot.previousJobArrival != 0 && slot.previousJobArrival != slot.jobArrival;
    }
    if (newUnit && workflow == Workflow::kUpgrade) {
      const upgrade::SetAsideResult aside = upgrade::SetRecordAside(
          PortBackupDirectory(settings_.ports, port),
          [this, &port](const char* what, const std::filesystem::path& to) {
            view_.Line(port,
                       std::string("the ") + what + " of an earlier unit is kept as " +
                           base::ShownPath(to),
                       console::kYellow);
          });
      if (!aside.error.empty()) view_.Line(port, aside.error, console::kRed);
    }
    // The link starts out holding the unit, as for the jobs of several
    // devices, and says first what an unfinished upgrade left at this port.
    dialog.Link().ConnectAny();
    dialog.ShowUnfinishedUpgrade();
    dialog.Run(workflow);
    const JobVerdict verdict = VerdictOf(workflow, dialog.LastResult());
    const SlotState state = StateOf(verdict.kind);
    {
      std::lock_guard lock(mutex_);
      StationSlot& shown = slot.shown;
      shown.state = state;
      shown.summary = verdict.summary;
      if (!verdict.deviceType.empty()) shown.deviceType = verdict.deviceType;
      if (!verdict.versionBefore.empty()) shown.versionBefore = verdict.versionBefore;
      shown.versionAfter = verdict.versionAfter;
      shown.elapsed = dialog.TimeOfJob().elapsed;
      ++counts_.units;
      if (state == SlotState::kPassed) ++counts_.passed;
      if (state == SlotState::kFailed) ++counts_.failed;
      if (state == SlotState::kEndedEarly) ++counts_.endedEarly;
      --counts_.running;
    }
    view_.Line(port, std::string(VerdictWord(verdict.kind)) + ": " + verdict.summary,
               ColourOf(state));
  }
  bool gone = false;
  {
    // Whether the unit is there as its job ends, from the bus itself: the
    // device events of the job's own mode switches may reach the station
    // only later (a window delivers them on its event thread), and the
    // unit's return must not count as a new unit's arrival then.
    std::lock_guard scan(scanMutex_);
    const bool present = PortPresent(port);
    std::lock_guard lock(mutex_);
    slot.running = false;
    slot.shown.present = present;
    // A unit that did not pass gets no job by itself until it has left.
    slot.shown.waitsForRemoval = present && (slot.shown.state == SlotState::kFailed ||
                                             slot.shown.state == SlotState::kEndedEarly);
    gone = !present;
  }
  if (found.empty() || gone) view_.Line(port, "removed", console::kWhite);
  Notify(port);
  NotifyCounts();
}

StopAnswer StationCore::Stop(const std::string& port) {
  DialogCore* dialog = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_)
      if (slot->shown.port == port && slot->running) dialog = slot->dialog.get();
  }
  return dialog ? dialog->RequestStop() : StopAnswer::kNothingRunning;
}

StopAnswer StationCore::StopAll() {
  std::vector<DialogCore*> dialogs;
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_)
      if (slot->running) dialogs.push_back(slot->dialog.get());
  }
  // The strongest answer: at once before going on before stopping.
  StopAnswer answer = StopAnswer::kNothingRunning;
  for (DialogCore* dialog : dialogs) answer = std::max(answer, dialog->RequestStop());
  return answer;
}

std::vector<std::pair<std::string, upgrade::Advice>> StationCore::CutShortRunning(
    const std::string& outcome, const std::string& reason) {
  std::vector<std::pair<std::string, DialogCore*>> running;
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_)
      if (slot->running) running.emplace_back(slot->shown.port, slot->dialog.get());
  }
  std::vector<std::pair<std::string, upgrade::Advice>> advice;
  for (const auto& [port, dialog] : running) {
    upgrade::WorkflowResult cut = dialog->LastResult();
    cut.advice = dialog->AdviceAfterStop();
    cut.reason = reason + " " + RecoveryText(cut.advice);
    cut.cause = {base::Error::Kind::kStopped, reason};
    dialog->RecordJobCutShort(cut, outcome);
    advice.emplace_back(port, cut.advice);
  }
  return advice;
}

void StationCore::StopTakingUnits() {
  std::lock_guard lock(mutex_);
  takingUnits_ = false;
}

bool StationCore::TakingUnits() const {
  std::lock_guard lock(mutex_);
  return takingUnits_;
}

bool StationCore::Idle() const {
  std::lock_guard lock(mutex_);
  return counts_.running == 0;
}

void StationCore::Wait() {
  for (;;) {
    std::vector<std::thread> workers;
    {
      std::unique_lock lock(mutex_);
      for (auto& slot : slots_)
        if (slot->worker.joinable() && slot->worker.get_id() != std::this_thread::get_id())
          workers.push_back(std::move(slot->worker));
      if (workers.empty() && counts_.running == 0) return;
    }
    for (std::thread& worker : workers) worker.join();
  }
}

StationCounts StationCore::CountsLocked() const {
  StationCounts counts = counts_;
  counts.sinceStart = clock_.now() - started_;
  const double hours = std::chrono::duration<double, std::ratio<3600>>(counts.sinceStart).count();
  counts.unitsPerHour = hours > 0 ? counts.units / hours : 0;
  return counts;
}

StationSnapshot StationCore::Snapshot() const {
  std::lock_guard lock(mutex_);
  StationSnapshot snapshot;
  for (const auto& slot : slots_) snapshot.slots.push_back(slot->shown);
  snapshot.counts = CountsLocked();
  snapshot.autoStart = auto_;
  snapshot.takingUnits = takingUnits_;
  return snapshot;
}

bool StationCore::AllPassed() const {
  std::lock_guard lock(mutex_);
  return counts_.passed + counts_.upToDate == counts_.units;
}

void StationCore::Notify(const std::string& port) {
  StationSlot shown;
  {
    std::lock_guard lock(mutex_);
    for (const auto& slot : slots_)
      if (slot->shown.port == port) shown = slot->shown;
  }
  view_.SlotChanged(shown);
}

void StationCore::NotifyCounts() {
  StationCounts counts;
  {
    std::lock_guard lock(mutex_);
    counts = CountsLocked();
  }
  view_.CountsChanged(counts);
}

void DeliverDeviceEvent(const device::HotplugEvent& event, StationCore* station,
                        DialogCore& dialog) {
  if (station != nullptr)
    station->OnDeviceEvent(event);
  else
    dialog.OnDeviceChange(DeviceChangeOf(event));
}

ViewSwitch CheckViewSwitch(bool on, const DialogCore& dialog, const StationCore* station) {
  if (on == (station != nullptr)) return ViewSwitch::kAlready;
  if (on) return dialog.WorkflowRunning() ? ViewSwitch::kUnitBusy : ViewSwitch::kGo;
  return station->Idle() ? ViewSwitch::kGo : ViewSwitch::kStationBusy;
}

void ReturnToOneUnitView(DialogCore& dialog) { dialog.OnDeviceChange(DeviceChange::kArrival); }

}  // namespace vantrel::app
