#include "sim/sim_device.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "base/text.h"
#include "device/device_identity.h"
#include "device/protocol.h"
#include "sim/firmware_builder.h"

namespace vantrel::sim {

namespace {

constexpr std::size_t kHalfSize = device::kHalfDataSize;

// Looks only at the marker, kind, half index and page, not at the checksum or key, so a half that
// the boot loader would refuse also triggers the fault.
bool IsFirstHalfOf(const device::Report& report, std::optional<unsigned> page) {
  const auto line = device::PayloadOf(report);
  return page && line[device::kLineMarkerByte] == device::kLineMarker &&
         line[device::kLineKindByte] == device::kKindPage && report[device::kHalfIndexByte] == 0 &&
         device::HalfPagePage(report) == *page;
}

// The boot loader writes the application rows and the last configuration
// row (the factory default that an image carries); the rest is protected.
bool PageWritable(unsigned page) {
  return (page >= kFirstApplicationRow && page <= kLastApplicationRow) || page == kLastConfigRow;
}

// What power-up starts: the application only when its image verifies.
Personality PowerUpPersonality(const Flash& flash) {
  return ApplicationVerifies(flash) ? Personality::kApplication : Personality::kBootloader;
}

Flash FactoryFlash(const SimDeviceOptions& options) {
  Flash flash = BuildApplication(options.version);
  const Flash configuration = DeviceConfiguration(options.deviceType);
  // The bounds are inclusive: every configuration row of the built image is replaced by the one
  // for the device type.
  for (unsigned row = kFirstConfigRow; row <= kLastConfigRow; ++row)
    flash[row] = configuration[row];
  return flash;
}

}  // namespace

// Keeps clock tasks and bus handlers off a device that is being destroyed:
// each runs inside a Scope, and close() waits until no Scope is open and
// makes later ones empty. Tasks and handlers hold the Guard, not the device.
class SimDevice::Guard {
 public:
  class Scope {
   public:
    explicit Scope(Guard& guard) : guard_(guard) {
      std::lock_guard lock(guard_.mutex_);
      // Checking and counting under one lock leaves no gap in which close() could see zero while a
      // task is on its way in.
      entered_ = !guard_.closed_;
      if (entered_) ++guard_.active_;
    }
    ~Scope() {
      if (!entered_) return;
      std::lock_guard lock(guard_.mutex_);
      if (--guard_.active_ == 0) guard_.idle_.notify_all();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    Guard& guard_;
    bool entered_ = false;
  };

  // Must not run inside a Scope of the same guard: that Scope would keep the count above zero and
  // the wait would not end. A task or report handler therefore must not destroy its own device.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool closed_ = false;
  int active_ = 0;
};

// What a report makes the device do once its lock is released.
struct SimDevice::Effects {
  std::optional<device::Report> reply;
  // Leave the bus (after the reply), and maybe come back.
  bool leave = false;
  // Empty although `leave` is set means that the device goes away without a return being
  // scheduled.
  std::optional<Return> comeBack;
  // Drop off the bus at once, losing the report.
  bool vanish = false;
};

SimDevice::Effects SimDevice::Reply(std::uint8_t code) {
  Effects effects;
  effects.reply = device::BootloaderReply(code);
  return effects;
}

SimDevice::SimDevice(SimBus& bus, SimDeviceOptions options)
    : bus_(bus),
      clock_(bus.clock()),
      options_(std::move(options)),
      guard_(std::make_shared<Guard>()),
      flash_(FactoryFlash(options_)),
      personality_(options_.personality),
      savedPersonality_(options_.personality),
      port_(options_.port) {
  // Runs last, when all members are set, because the bus may call the hotplug listener and the
  // report handler before the constructor returns.
  if (options_.plugged) arrive(options_.personality, std::nullopt);
}

SimDevice::~SimDevice() {
  // Comes first: it waits for running tasks and handlers and turns later ones away, so none of
  // them works on members that are being torn down.
  guard_->close();
  std::set<base::Clock::TaskId> tasks;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    tasks = std::move(tasks_);
    if (present_) path = path_;
    present_ = false;
    ++epoch_;
  }
  for (const base::Clock::TaskId id : tasks) clock_.cancel(id);
  // Called without mutex_, because the bus may run the hotplug listener here, and that may ask the
  // device for its state.
  if (!path.empty()) bus_.detach(path);
}

bool SimDevice::isPresent() const {
  std::lock_guard lock(mutex_);
  return present_;
}

std::string SimDevice::path() const {
  std::lock_guard lock(mutex_);
  // Also empty while an arrival is being announced, because the path is stored only after the bus
  // has returned it.
  return present_ ? path_ : std::string();
}

Personality SimDevice::personality() const {
  std::lock_guard lock(mutex_);
  return personality_;
}

bool SimDevice::inProgramMode() const {
  std::lock_guard lock(mutex_);
  // Program mode is cleared at the next arrival, not at the departure, so presence has to be
  // checked as well.
  return present_ && personality_ == Personality::kBootloader && programMode_;
}

void SimDevice::plug() { arrive(std::nullopt, std::nullopt); }

// Also cancels a return that was already scheduled, even when the device is off the bus at the
// time.
void SimDevice::unplug() { depart(std::nullopt, {}, std::nullopt); }

void SimDevice::switchPersonality(Personality personality) {
  {
    std::lock_guard lock(mutex_);
    // Saved and published before the device leaves, so a state stored during the re-enumeration
    // delay already names the new personality.
    setSavedPersonality(personality);
  }
  publishState();
  depart(std::nullopt, {}, Return{options_.reenumerationDelay, personality});
}

void SimDevice::setFaults(const SimFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  // Fault positions count from this call: with vanishAtReport at 3, the third report after it is
  // the one that gets lost.
  reportsSinceFaults_ = 0;
  repliesSinceFaults_ = 0;
  // Ends earlier flapping where it stands; the device is not put back on the bus if it happens to
  // be off.
  cancelTask(flapTask_);
  if (faults.flapPeriod > base::Clock::Duration::zero() &&
      faults.flapDuration > base::Clock::Duration::zero()) {
    flapUntil_ = clock_.now() + faults.flapDuration;
    flapTask_ = schedule(faults.flapPeriod, [this] { flapStep(); });
  }
}

SimFaults SimDevice::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

Flash SimDevice::flash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

void SimDevice::setFlash(const Flash& flash) {
  {
    std::lock_guard lock(mutex_);
    // writeRow() skips equal rows, so setting the image that is already there publishes nothing.
    for (unsigned index = 0; index < kRowCount; ++index) writeRow(index, flash[index]);
  }
  publishState();
}

std::vector<device::Report> SimDevice::receivedReports() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::uint64_t SimDevice::receivedCount() const {
  std::lock_guard lock(mutex_);
  return receivedCount_;
}

void SimDevice::clearReceived() {
  std::lock_guard lock(mutex_);
  received_.clear();
  receivedCount_ = 0;
}

DeviceState SimDevice::state() const {
  std::lock_guard lock(mutex_);
  return {savedPersonality_, flash_};
}

void SimDevice::setStateListener(StateListener listener) {
  std::lock_guard publishing(publishMutex_);
  stateListener_ = std::move(listener);
  std::lock_guard lock(mutex_);
  // Counts the present state as handed out, so a new listener hears only of later changes and must
  // fetch the current state itself.
  publishedVersion_ = stateVersion_;
}

base::Result<void> SimDevice::saveState(const std::string& path) const {
  std::lock_guard publishing(publishMutex_);
  return SaveDeviceState(path, state());
}

base::Result<void> SimDevice::loadState(const std::string& path) {
  const base::Result<DeviceState> state = LoadDeviceState(path);
  if (!state) return state.error();
  depart(std::nullopt, {}, std::nullopt);
  {
    std::lock_guard lock(mutex_);
    for (unsigned index = 0; index < kRowCount; ++index) writeRow(index, state->flash[index]);
  }
  // The arrival hands the new memory to the listener with its personality.
  arrive(state->personality, std::nullopt);
  return {};
}

// Callers hold mutex_ and call publishState() after releasing it. Only a real change raises the
// version.
void SimDevice::writeRow(unsigned index, const Row& row) {
  if (flash_[index] == row) return;
  flash_[index] = row;
  ++stateVersion_;
}

void SimDevice::setSavedPersonality(Personality personality) {
  if (savedPersonality_ == personality) return;
  savedPersonality_ = personality;
  ++stateVersion_;
}

void SimDevice::publishState() {
  std::lock_guard publishing(publishMutex_);
  if (!stateListener_) return;
  DeviceState state;
  {
    std::lock_guard lock(mutex_);
    // Another thread may have handed out this change already.
    if (publishedVersion_ == stateVersion_) return;
    // One call can cover several changes: if versions 6 and 7 came since 5 was handed out, the
    // listener gets one state, that of 7.
    publishedVersion_ = stateVersion_;
    state = {savedPersonality_, flash_};
  }
  // mutex_ is free here, so the listener may read the device, while publishMutex_ keeps states
  // from different threads in order.
  stateListener_(state);
}

void SimDevice::record(const device::Report& report) {
  ++receivedCount_;
  // Keeps the first kTraceLimit reports, not the latest; the count goes on beyond that.
  if (received_.size() < kTraceLimit) received_.push_back(report);
}

bool SimDevice::onReport(std::uint64_t epoch, const std::string& path,
                         const device::Report& report) {
  Effects effects;
  base::Clock::Duration delay{};
  std::optional<Return> replug;
  bool replyLater = false;
  {
    std::lock_guard lock(mutex_);
    if (epoch != epoch_) return false;  // this arrival is over
    ++reportsSinceFaults_;
    if (faults_.vanishAtReport && reportsSinceFaults_ == *faults_.vanishAtReport) {
      // Cleared as it fires, so the fault strikes once and the device works normally after it
      // comes back.
      faults_.vanishAtReport.reset();
      effects.vanish = true;
    } else if (personality_ == Personality::kBootloader &&
               IsFirstHalfOf(report, faults_.vanishAtPage)) {
      faults_.vanishAtPage.reset();
      effects.vanish = true;
    } else {
      // A report lost to a vanish does not get here, so it is missing from the trace and from
      // receivedCount_. A silent device does record, but its command sequence does not advance.
      record(report);
      if (!faults_.silent)
        effects = personality_ == Personality::kApplication ? applicationReport(report)
                                                            : bootloaderReport(report);
    }
    // A restart counts from the moment it is asked for: the device comes
    // back in that personality whatever happens to the host meanwhile.
    if (effects.leave)
      setSavedPersonality(effects.comeBack && effects.comeBack->personality
                              ? *effects.comeBack->personality
                              : PowerUpPersonality(flash_));
    // No personality is given, so the flash decides at the return, as at power-up.
    if (effects.vanish && faults_.replugAfter) replug = Return{*faults_.replugAfter, std::nullopt};
    delay = options_.replyLatency + faults_.lateReply;
    // Only reports that get a reply are counted. With a latency of 2 ms, lateReply 3 ms and
    // lateReplyBy 50 ms, the chosen reply comes after 55 ms and the others after 5 ms.
    if (effects.reply && ++repliesSinceFaults_ == faults_.lateReplyAt) delay += faults_.lateReplyBy;
    if (effects.reply && delay > base::Clock::Duration::zero()) {
      // The departure waits together with the reply, since finish() does both in order. Effects
      // without a reply are not delayed.
      schedule(delay, [this, epoch, path, effects] { finish(epoch, path, effects); });
      replyLater = true;
    }
  }
  // Comes before the reply, so a change is with the listener before the host reads that it was
  // accepted.
  publishState();
  if (replyLater) return true;
  if (effects.vanish) {
    depart(epoch, path, replug);
    return false;
  }
  finish(epoch, path, effects);
  return true;
}

void SimDevice::finish(std::uint64_t epoch, const std::string& path, const Effects& effects) {
  // A reply to an interface that has gone meanwhile is dropped by the bus.
  if (effects.reply) bus_.sendInputReport(path, *effects.reply);
  // The reply is queued first and can still be read after the removal. The epoch keeps a late call
  // from removing a newer arrival.
  if (effects.leave) depart(epoch, path, effects.comeBack);
}

// A state machine over successive reports: writing a block takes a header, a parameter and a data
// report, reading one a header and a parameter. `expect_` says how to read the next report.
// Callers hold mutex_.
SimDevice::Effects SimDevice::applicationReport(const device::Report& report) {
  Effects effects;
  // Whatever the report, the next one is a header unless it says otherwise.
  switch (std::exchange(expect_, Expect::kHeader)) {
    case Expect::kHeader: {
      const std::optional<std::uint8_t> code = device::HeaderCode(report);
      if (!code) break;  // not a command
      switch (*code) {
        case device::kCmdWriteBlock:
          expect_ = Expect::kWriteParameter;
          break;
        case device::kCmdReadBlock:
          expect_ = Expect::kReadParameter;
          break;
        case device::kCmdRequestBootloader:
          expect_ = Expect::kKey;
          break;
        case device::kCmdRequestApplication:
          effects.leave = true;
          // There is no reply to this command; the host notices the restart only by the removal
          // and the new arrival.
          effects.comeBack = Return{options_.reenumerationDelay, Personality::kApplication};
          break;
        case device::kCmdReadDeviceInfo:
          effects.reply = device::DeviceInfoReport(InformationRecord(flash_));
          break;
        default:
          break;  // unknown command
      }
      break;
    }
    case Expect::kWriteParameter:
      // Remembered for the data report that follows. A row outside the configuration range is not
      // refused here; its data is dropped later, without a reply.
      block_ = device::ParameterBlock(report);
      expect_ = Expect::kWriteData;
      break;
    case Expect::kWriteData:
      // The application writes only the configuration rows.
      if (block_ >= kFirstConfigRow && block_ <= kLastConfigRow)
        writeRow(block_, device::BlockOf(report));
      break;
    case Expect::kReadParameter:
      effects.reply = device::BlockReport(flash_[device::ParameterBlock(report)]);
      break;
    case Expect::kKey: {
      // The 25 key characters and their terminating zero.
      const bool keyOk = device::KeyReportHolds(report, options_.bootloaderKey.bytes());
      // A wrong key gets no answer, and the sequence is already back at the header, so the host
      // has to send the command again before another key.
      if (keyOk && !faults_.ignoreBootloaderRequest) {
        effects.leave = true;
        effects.comeBack = Return{options_.reenumerationDelay, Personality::kBootloader};
      }
      break;
    }
  }
  return effects;
}

SimDevice::Effects SimDevice::bootloaderReport(const device::Report& report) {
  const auto line = device::PayloadOf(report);
  if (line[device::kLineMarkerByte] != device::kLineMarker) return Reply(kReplyUnknown);
  // Compared once for all kinds, but a line of unknown kind gets kReplyUnknown whatever its key.
  const bool keyOk = std::equal(kProgrammingKey.begin(), kProgrammingKey.end(),
                                line.begin() + device::kLineKeyByte);
  switch (line[device::kLineKindByte]) {
    case device::kKindBegin:
      if (faults_.rejectBegin || !keyOk) return Reply(kReplyKeyError);
      // A second begin while programming is accepted too and drops a half page that was waiting.
      // Rows written so far stay.
      programMode_ = true;
      firstHalf_.reset();
      return Reply(kReplyOk);
    case device::kKindPage:
      return halfPage(report, keyOk);
    case device::kKindEnd: {
      if (!keyOk) return Reply(kReplyKeyError);
      // Ends even when the image fails to verify. The device then stays in the boot loader, and
      // the host must begin again before it can write more pages.
      programMode_ = false;
      firstHalf_.reset();
      if (!ApplicationVerifies(flash_)) return Reply(kReplyImageError);
      Effects effects = Reply(kReplyOk);
      effects.leave = true;
      // Without a return the device stays away, but the application is still saved as its
      // personality, because the image has just verified.
      if (!faults_.noReturnAfterEnd)
        effects.comeBack = Return{options_.reenumerationDelay, Personality::kApplication};
      return effects;
    }
    default:
      return Reply(kReplyUnknown);
  }
}

SimDevice::Effects SimDevice::halfPage(const device::Report& report, bool keyOk) {
  // The first check that fails decides the reply: a half with a bad checksum for a protected page
  // gets kReplyChecksumError. These early refusals leave a waiting first half in place.
  if (device::HalfPageChecksum(report) != report[device::kHalfChecksumByte])
    return Reply(kReplyChecksumError);
  if (!keyOk) return Reply(kReplyKeyError);
  const unsigned page = device::HalfPagePage(report);
  // Comes before the checks for program mode and protection, so the injected code also answers for
  // pages that would be refused anyway.
  if (faults_.errorPage == page) return Reply(faults_.errorPageCode);
  if (!programMode_) return Reply(kReplyNotProgramming);
  if (!PageWritable(page)) return Reply(kReplyProtected);
  const auto data = device::HalfPageData(report).begin();
  switch (report[device::kHalfIndexByte]) {
    case 0:
      // A new first half replaces one whose second half never came.
      firstHalf_ = FirstHalf{page, {}};
      std::copy_n(data, kHalfSize, firstHalf_->data.begin());
      return Reply(kReplyOk);
    case 1: {
      // Taken out whether or not it fits, so it serves one second half only. After a first half of
      // page 40, a second half of page 41 gets kReplyHalfMismatch, and so does one of page 40 sent
      // next.
      const std::optional<FirstHalf> first = std::exchange(firstHalf_, std::nullopt);
      if (!first || first->page != page) return Reply(kReplyHalfMismatch);
      Row row;
      std::copy(first->data.begin(), first->data.end(), row.begin());
      std::copy_n(data, kHalfSize, row.begin() + kHalfSize);
      // Flash changes only here, a whole row at a time. With discardPages the host gets the same
      // kReplyOk while the old row stays.
      if (!faults_.discardPages) writeRow(page, row);
      return Reply(kReplyOk);
    }
    default:
      return Reply(kReplyUnknown);
  }
}

void SimDevice::arrive(std::optional<Personality> personality,
                       std::optional<std::uint64_t> ifEpoch) {
  // Keeps arrivals and departures on different threads apart during the bus calls too, which are
  // made without mutex_.
  const std::lock_guard presence(presenceMutex_);
  Personality shown;
  std::uint64_t epoch;
  {
    std::lock_guard lock(mutex_);
    // A scheduled return that a later arrival or departure has overtaken carries an old epoch and
    // ends here.
    if (ifEpoch && *ifEpoch != epoch_) return;
    if (present_) return;
    cancelTask(returnTask_);
    // An image that does not verify overrides the caller: asked for the application, the device
    // still shows the boot loader. With a good image and no wish given, it shows the application.
    const Personality powerUp = PowerUpPersonality(flash_);
    // The boot loader starts an application only when its image verifies.
    shown = powerUp == Personality::kBootloader ? powerUp : personality.value_or(powerUp);
    personality_ = shown;
    setSavedPersonality(shown);
    present_ = true;
    epoch = ++epoch_;
    // An empty path while present_ is set marks an arrival still being announced; depart() relies
    // on this.
    path_.clear();
    // A command or page left half done does not survive a new arrival, while flash and faults do.
    expect_ = Expect::kHeader;
    programMode_ = false;
    firstHalf_.reset();
  }
  // Saved before the host can see the arrival.
  publishState();
  // The host can write before this call returns. onReport() copes because it compares epochs and
  // uses the path the bus passes in, not path_.
  const std::string path = bus_.attach(interfaceFor(shown, epoch));
  bool superseded;
  {
    std::lock_guard lock(mutex_);
    superseded = epoch != epoch_;
    if (!superseded) path_ = path;
  }
  // Something moved the device on while the bus announced it (a hotplug
  // listener that unplugged it, say); take this arrival back.
  if (superseded) bus_.detach(path);
}

void SimDevice::depart(std::optional<std::uint64_t> ifEpoch, const std::string& knownPath,
                       std::optional<Return> comeBack) {
  const std::lock_guard presence(presenceMutex_);
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (ifEpoch && *ifEpoch != epoch_) return;
    // Raised even when the device is already off the bus, so a return scheduled earlier no longer
    // matches.
    const std::uint64_t epoch = ++epoch_;
    cancelTask(returnTask_);
    if (comeBack) {
      const std::optional<Personality> personality = comeBack->personality;
      // Scheduled before the presence check, so a device that is already away comes back as well.
      // The task carries the new epoch, and the next arrival or departure makes it void.
      returnTask_ =
          schedule(comeBack->delay, [this, epoch, personality] { arrive(personality, epoch); });
    }
    if (!present_) return;
    present_ = false;
    // While an arrival is being announced its path is not stored yet; that
    // arrival then takes itself back.
    path = path_.empty() ? knownPath : path_;
    path_.clear();
  }
  if (!path.empty()) bus_.detach(path);
}

void SimDevice::flapStep() {
  bool present;
  bool over;
  {
    std::lock_guard lock(mutex_);
    flapTask_.reset();
    present = present_;
    // Over when the next step would fall after the end. With a period of 2 s and a duration of 5
    // s, the step at 2 s removes the device and the one at 4 s brings it back; the next would be
    // at 6 s, so none follows.
    over = clock_.now() + faults_.flapPeriod > flapUntil_;
    if (!over) flapTask_ = schedule(faults_.flapPeriod, [this] { flapStep(); });
  }
  // It ends on the bus.
  if (!present)
    arrive(std::nullopt, std::nullopt);
  else if (!over)
    depart(std::nullopt, {}, std::nullopt);
}

base::Clock::TaskId SimDevice::schedule(base::Clock::Duration delay, std::function<void()> task) {
  // The id is known only once the clock has it; the task reads it under
  // `mutex_`, which the caller holds until the id is stored.
  auto id = std::make_shared<base::Clock::TaskId>(0);
  *id = clock_.schedule(delay, [this, guard = guard_, id, task = std::move(task)] {
    const Guard::Scope scope(*guard);
    if (!scope) return;
    {
      std::lock_guard lock(mutex_);
      // Leaves only tasks that have not run in the set, which is what the destructor cancels.
      tasks_.erase(*id);
    }
    // Runs with mutex_ released, because the tasks take it themselves.
    task();
  });
  tasks_.insert(*id);
  return *id;
}

void SimDevice::cancelTask(std::optional<base::Clock::TaskId>& id) {
  if (!id) return;
  clock_.cancel(*id);
  tasks_.erase(*id);
  id.reset();
}

void SimDevice::moveToPort(std::string port) {
  // Takes effect at the next arrival; an interface already on the bus stays listed at its old
  // port.
  std::lock_guard lock(mutex_);
  port_ = std::move(port);
}

SimInterface SimDevice::interfaceFor(Personality personality, std::uint64_t epoch) {
  SimInterface interface;
  interface.attributes = {device::kVendorId, device::kProductId, 0x0100};
  {
    std::lock_guard lock(mutex_);
    interface.port = port_;
  }
  interface.manufacturer = base::Utf8ToUtf16(device::kManufacturer);
  interface.product =
      base::Utf8ToUtf16(personality == Personality::kApplication ? device::kApplicationProduct
                                                                 : device::kBootloaderProduct);
  // A write under way holds its own copy of this handler and may call it after the removal. The
  // guard covers a destroyed device, the epoch a presence that has ended; both make the write
  // fail.
  interface.onOutputReport = [this, guard = guard_, epoch](const std::string& path,
                                                           const device::Report& report) {
    const Guard::Scope scope(*guard);
    return scope && onReport(epoch, path, report);
  };
  return interface;
}

}  // namespace vantrel::sim
