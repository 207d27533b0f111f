#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/bootloader_key.h"
#include "device/hid_bus.h"
#include "device/protocol.h"
#include "sim/device_state.h"
#include "sim/flash_layout.h"
#include "sim/sim_bus.h"

namespace vantrel::sim {

// Replies of the boot loader. A reply carries its code in both byte 1 and
// byte 2 and zeros elsewhere, so the status of a good page (byte 1 of the
// first half's reply, byte 2 of the second's) is 0x2020, logged "OK OK".
//   0x20  taken: begin, a good half page, an end whose image verifies
//   0x40  the 8-byte key is wrong, or the begin command is refused
//   0x10  the half page's checksum (byte 46) is wrong
//   0x08  the page is protected: neither one of 84 to 243 nor 255
//   0x01  a half page before any begin command
//   0x04  a second half whose page differs from the first half's, or a
//         second half with no first
//   0x02  the end command found an image that does not verify
//   0x80  unknown marker, kind or half index
// A half page is checked in this order: marker and kind, checksum, key,
// begin, protection, halves; the first failing check answers.
inline constexpr std::uint8_t kReplyOk = device::kStatusOk;
inline constexpr std::uint8_t kReplyKeyError = device::kStatusKeyError;
inline constexpr std::uint8_t kReplyChecksumError = device::kStatusUsbProtectError;
inline constexpr std::uint8_t kReplyProtected = device::kStatusFlashProtectError;
inline constexpr std::uint8_t kReplyNotProgramming = device::kStatusBootloaderOk;
inline constexpr std::uint8_t kReplyHalfMismatch = device::kStatusFlashVerifyError;
inline constexpr std::uint8_t kReplyImageError = device::kStatusImageVerifyError;
inline constexpr std::uint8_t kReplyUnknown = device::kStatusUnknownCommand;

struct SimDeviceOptions {
  // The personality it shows first. A device started in application mode
  // whose image does not verify shows the boot loader instead.
  Personality personality = Personality::kApplication;
  // The application programmed at the factory (BuildApplication).
  std::uint16_t version = 0x0015;
  // Bytes 48 to 63 of row 254 (DeviceConfiguration).
  std::string deviceType = "PV4-STANDARD";
  // Time between leaving the bus and coming back on a restart.
  base::Clock::Duration reenumerationDelay = std::chrono::milliseconds(500);
  // Time from a command to its reply.
  base::Clock::Duration replyLatency = base::Clock::Duration::zero();
  // The key the application wants with the boot loader request.
  device::BootloaderKey bootloaderKey;
  // Whether it is on the bus from the start; otherwise plug() or
  // loadState() puts it there.
  bool plugged = true;
  // The port it sits in; every arrival is listed there, whatever its path.
  std::string port;
};

// Faults on demand. setFaults() replaces the whole set at any time.
struct SimFaults {
  // Present, takes every report, never answers or acts.
  bool silent = false;
  // Added to the reply latency of every reply.
  base::Clock::Duration lateReply = base::Clock::Duration::zero();
  // The Nth reply counted from setFaults() (1: the next one) comes
  // lateReplyBy later than its time; the replies after it keep theirs, so
  // that it arrives while a later exchange is under way.
  std::optional<std::uint64_t> lateReplyAt;
  // One and a half read timeouts of the default link settings.
  base::Clock::Duration lateReplyBy = std::chrono::milliseconds(1500);
  // Drops off the bus at the Nth output report counted from setFaults()
  // (1: the next one); that report is lost and its write fails. Once.
  std::optional<std::uint64_t> vanishAtReport;
  // Drops off the bus at the first half of this page; that half is lost and
  // its write fails. Once.
  std::optional<unsigned> vanishAtPage;
  // After one of the two drops above, comes back after this time by the
  // power-up rule; without it the device stays away until plug().
  std::optional<base::Clock::Duration> replugAfter;
  // Both halves of this page answer `errorPageCode` (once their checksum
  // and key have passed) and are not written.
  std::optional<unsigned> errorPage;
  std::uint8_t errorPageCode = kReplyHalfMismatch;
  // A boot loader request with the right key is ignored.
  bool ignoreBootloaderRequest = false;
  // After an end command that verifies, the device answers, leaves and
  // stays away until plug().
  bool noReturnAfterEnd = false;
  // The begin command answers 0x40 whatever its key.
  bool rejectBegin = false;
  // Every page is answered OK but none reaches the flash, so the device
  // comes back running the application it had before.
  bool discardPages = false;
  // Every flapPeriod for flapDuration the device is unplugged or plugged
  // again (power-up rule); it is on the bus when the time is over.
  base::Clock::Duration flapPeriod = base::Clock::Duration::zero();
  base::Clock::Duration flapDuration = base::Clock::Duration::zero();
};

// The emulated Pelion device: 256 rows of flash, an application and a boot
// loader, on a SimBus, with the identity of device/device_identity.h.
//
// Application mode takes the commands of the header report AA 55 <code>:
// 0x20 WriteBlock (parameter report, data report; only rows 249 to 255 are
// written), 0x21 ReadBlock (any row), 0xFD restart, 0xFE boot loader request
// (key report; a wrong key is ignored), 0xFF device information (the record
// of the application header). Other reports are ignored. Boot loader mode
// takes begin, half-page and end reports and answers each (codes above).
//
// Each restart or change of personality leaves the bus at once and comes
// back under a new path after the re-enumeration delay, on the bus's clock.
// Power-up (plug()) starts the application when its image verifies and the
// boot loader otherwise.
//
// Its state (state(), saveState()) is what it would come back as if the
// host went away at this moment: the whole flash, and the personality it
// runs or, from the moment a restart is requested (the application request,
// the boot loader request with the right key, an end command whose image
// verifies, switchPersonality()), the personality it comes back in, even
// while the re-enumeration delay runs. A programming pass cut short leaves
// the boot loader's personality and the flash as far as it was written;
// loading that brings the boot loader back: a partly written image does not
// verify, and a pass cut after its last page but before the end command,
// whose image may verify, still left the device in its boot loader, which
// only the end command leaves.
//
// Thread-safe. The device must not outlive its bus nor the bus's clock; its
// destructor takes it off the bus and waits for its running clock tasks.
class SimDevice {
 public:
  explicit SimDevice(SimBus& bus, SimDeviceOptions options = {});
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  bool isPresent() const;
  // The path of the current arrival; empty while away.
  std::string path() const;
  // The personality of its last arrival, kept while it is away.
  Personality personality() const;
  // Between a good begin command and the end command or a restart.
  bool inProgramMode() const;

  // Power-up when away (ends any pending return); nothing when present.
  void plug();
  // Leaves the bus and drops any pending return.
  void unplug();
  // Restarts in `personality`, as after a request.
  void switchPersonality(Personality personality);
  // Puts the device in another socket: its arrivals from the next one on
  // are listed at `port` (as when the operator moves the cable).
  void moveToPort(std::string port);

  void setFaults(const SimFaults& faults);
  SimFaults faults() const;

  Flash flash() const;
  // Replaces the memory; the running personality stays as it is.
  void setFlash(const Flash& flash);

  // Every output report that reached the device, oldest first (the first
  // kTraceLimit of them), and how many there were in all.
  static constexpr std::size_t kTraceLimit = 65536;
  std::vector<device::Report> receivedReports() const;
  std::uint64_t receivedCount() const;
  void clearReceived();

  // The personality and the flash, as saved (see above).
  DeviceState state() const;
  // Called with the state each time it changes (a row written with other
  // data, the memory replaced, the saved personality changed), once per
  // change, in order, on the thread that made the change, with no lock of
  // the device held. It must not change the device. Replaces any earlier
  // listener; an empty function stops it.
  using StateListener = std::function<void(const DeviceState& state)>;
  void setStateListener(StateListener listener);

  // Saves the state (see device_state.h).
  base::Result<void> saveState(const std::string& path) const;
  // Loads a saved state: on success the device leaves the bus and comes
  // back at once with that memory, in the saved personality, except that
  // an application whose image does not verify comes back as the boot
  // loader. On failure nothing changes.
  base::Result<void> loadState(const std::string& path);

 private:
  class Guard;
  // Coming back after leaving: after `delay`, in `personality`, or by the
  // power-up rule when it is empty.
  struct Return {
    base::Clock::Duration delay{};
    std::optional<Personality> personality;
  };
  struct Effects;
  // A boot loader reply carrying `code`.
  static Effects Reply(std::uint8_t code);
  enum class Expect { kHeader, kWriteParameter, kWriteData, kReadParameter, kKey };

  bool onReport(std::uint64_t epoch, const std::string& path, const device::Report& report);
  Effects applicationReport(const device::Report& report);
  Effects bootloaderReport(const device::Report& report);
  Effects halfPage(const device::Report& report, bool keyOk);
  void finish(std::uint64_t epoch, const std::string& path, const Effects& effects);

  // Presence. Every arrival and departure moves `epoch_` on; a handler or
  // task bound to an older epoch finds the device moved on and does nothing.
  // Both call the bus (and so its hotplug listener) without holding
  // `mutex_`. With `ifEpoch` they act only when nothing has moved since.
  void arrive(std::optional<Personality> personality, std::optional<std::uint64_t> ifEpoch);
  void depart(std::optional<std::uint64_t> ifEpoch, const std::string& knownPath,
              std::optional<Return> comeBack);
  void flapStep();
  // Runs `task` on the clock after `delay` unless the device is gone by
  // then. The caller holds `mutex_`.
  base::Clock::TaskId schedule(base::Clock::Duration delay, std::function<void()> task);
  void cancelTask(std::optional<base::Clock::TaskId>& id);
  void record(const device::Report& report);
  // The caller holds `mutex_`; each marks a change of the state when there
  // is one.
  void writeRow(unsigned index, const Row& row);
  void setSavedPersonality(Personality personality);
  // Hands the state to the listener if it changed since it last did. The
  // caller holds no lock of the device.
  void publishState();
  SimInterface interfaceFor(Personality personality, std::uint64_t epoch);

  SimBus& bus_;
  base::Clock& clock_;
  const SimDeviceOptions options_;
  const std::shared_ptr<Guard> guard_;

  // Held by each arrival and departure from start to end (and so across
  // the bus's announcement), so that one never overlaps another: a device
  // that leaves while its arrival is being announced takes that interface
  // off the bus before it can arrive again, as on a real bus, where the
  // removal of an interface always comes before the next arrival.
  // Re-entrant for a hotplug listener that moves the device on.
  std::recursive_mutex presenceMutex_;
  mutable std::mutex mutex_;
  Flash flash_{};
  Personality personality_;
  // The personality of the state (see above), and a count of the state's
  // changes.
  Personality savedPersonality_;
  std::uint64_t stateVersion_ = 0;
  bool present_ = false;
  std::uint64_t epoch_ = 0;
  std::string path_;
  std::string port_;
  std::optional<base::Clock::TaskId> returnTask_;
  std::optional<base::Clock::TaskId> flapTask_;
  base::Clock::TimePoint flapUntil_{};
  std::set<base::Clock::TaskId> tasks_;

  // Application mode: what the next report is.
  Expect expect_ = Expect::kHeader;
  std::uint8_t block_ = 0;
  // Boot loader mode.
  bool programMode_ = false;
  struct FirstHalf {
    unsigned page = 0;
    std::array<std::uint8_t, device::kHalfDataSize> data{};
  };
  std::optional<FirstHalf> firstHalf_;

  SimFaults faults_;
  std::uint64_t reportsSinceFaults_ = 0;
  std::uint64_t repliesSinceFaults_ = 0;
  std::vector<device::Report> received_;
  std::uint64_t receivedCount_ = 0;

  // Held while the state is handed out, to the listener or to a file, so
  // that an older state never overtakes a newer one. Taken before `mutex_`.
  mutable std::mutex publishMutex_;
  StateListener stateListener_;
  std::uint64_t publishedVersion_ = 0;
};

}  // namespace vantrel::sim
