#include "frontend/sim_bench.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

#include "sim/firmware_builder.h"
#include "sim/flash_layout.h"

namespace vantrel::frontend {

namespace {

using namespace std::chrono_literals;

// An emulated unplug is followed by a re-plug after this time, as an
// operator would plug the cable back.
constexpr auto kReplugAfter = 2000ms;

// The longest bench: a week.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

std::optional<double> ParseSeconds(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < 0 || value > kMaxSeconds)
    return std::nullopt;
  return value;
}

// "A.B.C.D", each from 0 to 15 (upgrade::VersionText's form).
std::optional<std::uint16_t> ParseVersion(const std::string& text) {
  std::uint16_t version = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t end = part == 3 ? text.size() : text.find('.', start);
    if (end == std::string::npos) return std::nullopt;
    unsigned value = 0;
    const auto [at, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    if (end == start || ec != std::errc() || at != text.data() + end || value > 15)
      return std::nullopt;
    version = static_cast<std::uint16_t>(version << 4 | value);
    start = end + 1;
  }
  return version;
}

// The words of one line, its comment left out.
std::vector<std::string> Words(std::string line) {
  line = line.substr(0, line.find('#'));
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// One line's event; the reason when it is malformed.
std::string ParseLine(const std::vector<std::string>& words, BenchEvent& event) {
  if (words.size() < 3) return "needs SECONDS PORT plug|unplug|move";
  const std::optional<double> seconds = ParseSeconds(words[0]);
  if (!seconds) return "'" + words[0] + "' is no number of seconds from 0 to 604800";
  event.at = std::chrono::duration_cast<base::Clock::Duration>(std::chrono::duration<double>(*seconds));
  event.port = words[1];
  const std::string& kind = words[2];
  if (kind == "unplug") {
    event.kind = BenchEvent::Kind::kUnplug;
    if (words.size() > 3) return "unplug takes nothing more";
    return {};
  }
  if (kind == "move") {
    event.kind = BenchEvent::Kind::kMove;
    if (words.size() != 4) return "move needs the port the unit goes to";
    event.toPort = words[3];
    return {};
  }
  if (kind != "plug") return "'" + kind + "' is none of plug, unplug and move";
  event.kind = BenchEvent::Kind::kPlug;
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    if (key == "unit") {
      int number = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || number < 1)
        return "unit=N needs the number of a unit plugged in before";
      event.unit = number;
      event.again = true;
    } else if (key == "type" && !value.empty() && value.size() <= 16) {
      event.type = value;
    } else if (key == "version" && ParseVersion(value)) {
      event.version = ParseVersion(value);
    } else if (key == "mode" && (value == "bootloader" || value == "application")) {
      event.bootloader = value == "bootloader";
    } else if (key == "fault" && !value.empty()) {
      if (value.find(':') < value.find('=')) return "a fault names no port: the unit's is its own";
      if (std::string error = AddSimFault(value, event.faults); !error.empty()) return error;
      if (event.faults.back().kind == "exit-at") return "exit-at is no fault of a unit";
    } else {
      return "'" + word + "' is none of unit=N, type=TYPE (at most 16 characters), "
             "version=A.B.C.D, mode=bootloader and fault=KIND[=VALUE]";
    }
  }
  if (event.again && (event.type || event.version || event.bootloader))
    return "a unit plugged in again keeps its type, version and mode";
  return {};
}

}  // namespace

sim::SimFaults SimFaultsOf(const std::vector<SimFault>& given, std::chrono::milliseconds readTimeout,
                           const std::string& port) {
  sim::SimFaults faults;
  for (const SimFault& fault : given) {
    if (!fault.port.empty() && fault.port != port) continue;
    if (fault.kind == "silent") {
      faults.silent = true;
    } else if (fault.kind == "unplug-at-page") {
      faults.vanishAtPage = static_cast<unsigned>(*fault.value);
      faults.replugAfter = kReplugAfter;
    } else if (fault.kind == "page-error") {
      faults.errorPage = static_cast<unsigned>(*fault.value);
    } else if (fault.kind == "ignore-bootloader-request") {
      faults.ignoreBootloaderRequest = true;
    } else if (fault.kind == "no-return") {
      faults.noReturnAfterEnd = true;
    } else if (fault.kind == "reject-begin") {
      faults.rejectBegin = true;
    } else if (fault.kind == "late-reply") {
      faults.lateReplyAt = static_cast<std::uint64_t>(*fault.value);
      // By default one and a half read timeouts: past the exchange that
      // waited for it, into the next one.
      faults.lateReplyBy = fault.milliseconds ? std::chrono::milliseconds(*fault.milliseconds)
                                              : readTimeout * 3 / 2;
    }
  }
  return faults;
}

namespace {

// A bench file refused: what the operator gave is wrong.
base::Error Refused(std::string why) {
  return base::Error{base::Error::Kind::kInvalidInput, std::move(why)};
}

}  // namespace

base::Result<std::vector<BenchEvent>> ParseBench(std::string_view text) {
  std::vector<BenchEvent> events;
  std::istringstream in{std::string(text)};
  int number = 0;
  int units = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    BenchEvent event;
    event.line = number;
    if (std::string reason = ParseLine(words, event); !reason.empty())
      return Refused("line " + std::to_string(number) + ": " + reason);
    if (event.kind == BenchEvent::Kind::kPlug && !event.again) event.unit = ++units;
    events.push_back(std::move(event));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const BenchEvent& a, const BenchEvent& b) { return a.at < b.at; });
  // Played through once: each socket holds one unit at a time, and a unit
  // comes back only while it is away.
  std::map<std::string, int> held;
  std::set<int> away;
  for (const BenchEvent& event : events) {
    const std::string where = "line " + std::to_string(event.line) + ": ";
    const bool holds = held.contains(event.port);
    if (event.again && !away.contains(event.unit))
      return Refused(where + "unit " + std::to_string(event.unit) + " is not away then");
    if (event.kind == BenchEvent::Kind::kPlug && holds)
      return Refused(where + "port " + event.port + " holds a unit then");
    if (event.kind != BenchEvent::Kind::kPlug && !holds)
      return Refused(where + "port " + event.port + " holds no unit then");
    if (event.kind == BenchEvent::Kind::kMove && held.contains(event.toPort))
      return Refused(where + "port " + event.toPort + " holds a unit then");
    const int unit = event.kind == BenchEvent::Kind::kPlug ? event.unit : held[event.port];
    if (event.kind != BenchEvent::Kind::kPlug) held.erase(event.port);
    if (event.kind == BenchEvent::Kind::kUnplug) away.insert(unit);
    if (event.kind == BenchEvent::Kind::kPlug) away.erase(unit);
    if (event.kind != BenchEvent::Kind::kUnplug)
      held[event.kind == BenchEvent::Kind::kMove ? event.toPort : event.port] = unit;
  }
  return events;
}

SimBench::SimBench(sim::SimBus& bus, base::Clock& clock, std::vector<BenchEvent> events,
                   BenchDefaults defaults)
    : bus_(bus), clock_(clock), events_(std::move(events)), defaults_(std::move(defaults)) {
  for (const BenchEvent& event : events_)
    if (event.again) comesBack_.insert(event.unit);
}

SimBench::~SimBench() {
  std::vector<base::Clock::TaskId> tasks;
  std::map<std::string, Unit> units;
  std::map<int, Unit> away;
  {
    std::lock_guard lock(mutex_);
    tasks = std::move(tasks_);
    units = std::move(plugged_);
    away = std::move(away_);
  }
  for (const base::Clock::TaskId id : tasks) clock_.cancel(id);
  // Each unit leaves the bus and waits for its clock tasks.
  units.clear();
  away.clear();
}

void SimBench::SetUnitListener(UnitListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void SimBench::Start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  start_ = clock_.now();
  for (const BenchEvent& event : events_)
    tasks_.push_back(clock_.schedule(event.at, [this, &event] { Run(event); }));
}

std::size_t SimBench::EventsLeft() const {
  std::lock_guard lock(mutex_);
  return events_.size() - done_;
}

std::optional<base::Clock::TimePoint> SimBench::NextEventTime() const {
  std::lock_guard lock(mutex_);
  if (!started_ || done_ == events_.size()) return std::nullopt;
  return start_ + events_[done_].at;
}

std::map<std::string, int> SimBench::UnitsPlugged() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, int> units;
  for (const auto& [port, unit] : plugged_) units[port] = unit.number;
  return units;
}

void SimBench::Finish() {
  std::vector<std::pair<int, sim::DeviceState>> states;
  UnitListener listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
    for (const auto& [port, unit] : plugged_) states.emplace_back(unit.number, unit.device->state());
  }
  if (listener)
    for (const auto& [number, state] : states) listener(number, false, state);
}

void SimBench::Run(const BenchEvent& event) {
  UnitListener listener;
  Unit unit;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
    if (event.kind != BenchEvent::Kind::kPlug) {
      auto found = plugged_.find(event.port);
      if (found != plugged_.end()) {
        unit = std::move(found->second);
        plugged_.erase(found);
      }
    } else if (event.again) {
      auto found = away_.find(event.unit);
      if (found != away_.end()) {
        unit = std::move(found->second);
        away_.erase(found);
      }
    }
  }
  switch (event.kind) {
    case BenchEvent::Kind::kPlug: {
      if (event.again) {
        if (!unit.device) break;
        sim::SimDevice& device = *unit.device;
        device.setFaults(SimFaultsOf(event.faults, defaults_.readTimeout, event.port));
        device.moveToPort(event.port);
        {
          std::lock_guard lock(mutex_);
          plugged_[event.port] = std::move(unit);
        }
        device.plug();
        break;
      }
      sim::SimDeviceOptions options;
      options.version = event.version.value_or(defaults_.version);
      options.deviceType = event.type.value_or(defaults_.type);
      if (defaults_.reenumerationDelay) options.reenumerationDelay = *defaults_.reenumerationDelay;
      options.bootloaderKey = defaults_.bootloaderKey;
      options.plugged = false;
      options.port = event.port;
      unit.number = event.unit;
      unit.device = std::make_unique<sim::SimDevice>(bus_, options);
      sim::Flash flash = unit.device->flash();
      const sim::Flash own = sim::UnitConfiguration(options.deviceType, static_cast<std::uint32_t>(event.unit));
      for (unsigned r = sim::kFirstConfigRow; r <= sim::kLastConfigRow; ++r) flash[r] = own[r];
      // A unit whose programming was cut short: its application does not
      // verify, so it powers up in its boot loader.
      if (event.bootloader) flash[sim::kHeaderRow].fill(0xFF);
      unit.device->setFlash(flash);
      unit.device->setFaults(SimFaultsOf(event.faults, defaults_.readTimeout, event.port));
      if (listener) listener(unit.number, true, unit.device->state());
      sim::SimDevice& device = *unit.device;
      {
        std::lock_guard lock(mutex_);
        plugged_[event.port] = std::move(unit);
      }
      device.plug();
      break;
    }
    case BenchEvent::Kind::kUnplug:
      if (unit.device) {
        unit.device->unplug();
        if (listener) listener(unit.number, false, unit.device->state());
        {
          std::lock_guard lock(mutex_);
          if (comesBack_.contains(unit.number)) away_[unit.number] = std::move(unit);
        }
        unit.device.reset();
      }
      break;
    case BenchEvent::Kind::kMove:
      if (unit.device) {
        sim::SimDevice& device = *unit.device;
        device.unplug();
        device.moveToPort(event.toPort);
        {
          std::lock_guard lock(mutex_);
          plugged_[event.toPort] = std::move(unit);
        }
        device.plug();
      }
      break;
  }
  std::lock_guard lock(mutex_);
  ++done_;
}

}  // namespace vantrel::frontend
