/*
 * Plays a bus out of one stream of input bytes: enumerate() rebuilds the list of present
 * interfaces, open() hands out a Handle with its own copy of one entry, and each operation on a
 * Handle first looks its path up in the shared State. Enumerations and reads draw from the same
 * stream, so what a byte means depends on the calls made before it. Simulated time moves here only
 * in reads that time out.
 */
#include "fuzzed_bus.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "device/device_identity.h"

namespace vantrel::fuzz {

namespace {

// Enumeration byte: bits 0-1 what is there, bit 2 a new arrival (new path),
// bit 3 an unrelated interface first, bit 4 the open fails, bits 5-6 a
// string that can not be read (1 manufacturer, 2 product).
enum Presence { kApplication = 0, kBootloader = 1, kAbsent = 2, kLookalike = 3 };

// Read byte: bits 0-1 the kind of answer, bits 2-7 its parameter.
enum Answer { kReply = 0, kStatus = 1, kTimeout = 2, kOther = 3 };

}  // namespace

// Shared by the bus and its handles, so a handle can outlive the bus object. The input and the
// clock are held by reference and must outlive both.
struct FuzzedBus::State {
  State(FuzzInput& i, base::Clock& c) : input(i), clock(c) {}

  struct Interface {
    std::string path;
    device::HidAttributes attributes;
    std::u16string manufacturer;
    std::u16string product;
    bool openFails = false;
    bool manufacturerFails = false;
    bool productFails = false;
  };

  // The pointer goes into `present`, so the next enumeration or drop makes it stale.
  const Interface* find(const std::string& path) const {
    const auto it = std::find_if(present.begin(), present.end(),
                                 [&](const Interface& i) { return i.path == path; });
    return it == present.end() ? nullptr : &*it;
  }

  // The path is cleared last because the erase compares against it. Once empty, it makes the next
  // enumeration that shows the device give it a new path.
  void dropDevice() {
    present.erase(std::remove_if(present.begin(), present.end(),
                                 [&](const Interface& i) { return i.path == devicePath; }),
                  present.end());
    devicePath.clear();
  }

  FuzzInput& input;
  base::Clock& clock;
  std::vector<Interface> present;
  std::string devicePath;  // empty while the device is away
  int personality = -1;    // Presence of the current arrival
  // Only counts up, so that a handle from an earlier arrival does not match a later one.
  unsigned nextPath = 0;
  std::function<void(const device::Report&)> observer;
};

// Works whenever the latest list holds its path, also across enumerations that keep the device
// where it was.
class FuzzedBus::Handle final : public device::HidDevice {
 public:
  Handle(std::shared_ptr<State> state, State::Interface interface)
      : state_(std::move(state)), interface_(std::move(interface)) {}

  std::optional<device::HidAttributes> attributes() override {
    if (!Present()) return std::nullopt;
    return interface_.attributes;
  }
  std::optional<std::u16string> manufacturerString() override {
    if (!Present() || interface_.manufacturerFails) return std::nullopt;
    return interface_.manufacturer;
  }
  std::optional<std::u16string> productString() override {
    if (!Present() || interface_.productFails) return std::nullopt;
    return interface_.product;
  }

  // Takes no input byte. The observer is looked up at each write, so one set later also sees
  // writes on handles opened earlier.
  bool write(std::span<const std::uint8_t, device::kReportSize> report) override {
    if (!Present()) return false;
    if (state_->observer) {
      device::Report copy;
      std::copy(report.begin(), report.end(), copy.begin());
      state_->observer(copy);
    }
    return true;
  }

  device::ReadStatus read(std::span<std::uint8_t, device::kReportSize> report,
                          std::chrono::milliseconds timeout) override {
    if (!Present()) return device::ReadStatus::kError;
    // A late reply goes out before any new answer is drawn, even to a read with a zero timeout.
    if (!late_.empty()) {
      std::copy(late_.front().begin(), late_.front().end(), report.begin());
      late_.pop_front();
      return device::ReadStatus::kOk;
    }
    // A read that does not wait gets only what is queued, as on hidraw.
    if (timeout <= std::chrono::milliseconds::zero()) return device::ReadStatus::kTimeout;
    FuzzInput& input = state_->input;
    // For example 0x0C has kind 0 and parameter 3: four input bytes go to reply bytes 1 to 4, and
    // byte 0 stays zero. A used-up input gives 0x00, a reply of zeros that costs no time.
    const std::uint8_t answer = input.Byte();
    const unsigned parameter = answer >> 2;
    device::Report reply{};
    switch (answer & 3) {
      case kReply: {
        // 1 to 64 payload bytes; the rest stay zero.
        const auto bytes = input.Bytes(parameter + 1);
        std::copy(bytes.begin(), bytes.end(), reply.begin() + 1);
        break;
      }
      case kStatus:
        reply[1] = reply[2] = input.Byte();
        break;
      case kTimeout:
        state_->clock.sleepFor(timeout);
        return device::ReadStatus::kTimeout;
      default:
        // The lowest parameter bit decides: 0x07 drops the device, while 0x03 followed by 0x41
        // times out now and leaves a reply with 0x41 in bytes 1 and 2 for the next read.
        if (parameter & 1) {
          // The device drops off the bus in the middle of the exchange.
          state_->dropDevice();
          return device::ReadStatus::kError;
        }
        // The reply comes after the read has given up.
        reply[1] = reply[2] = input.Byte();
        late_.push_back(reply);
        state_->clock.sleepFor(timeout);
        return device::ReadStatus::kTimeout;
    }
    std::copy(reply.begin(), reply.end(), report.begin());
    return device::ReadStatus::kOk;
  }

 private:
  bool Present() const { return state_->find(interface_.path) != nullptr; }

  const std::shared_ptr<State> state_;
  const State::Interface interface_;
  std::deque<device::Report> late_;
};

FuzzedBus::FuzzedBus(FuzzInput& input, base::Clock& clock)
    : state_(std::make_shared<State>(input, clock)) {}

FuzzedBus::~FuzzedBus() = default;

std::vector<device::HidInterfaceInfo> FuzzedBus::enumerate() {
  State& s = *state_;
  // For example 0x2D lists the unrelated interface, then a boot loader under a new path whose
  // manufacturer string can not be read.
  const std::uint8_t choice = s.input.Byte();
  const int presence = choice & 3;
  const bool newArrival = (choice & 0x04) != 0;

  s.present.clear();
  if (choice & 0x08) {
    State::Interface mouse;
    mouse.path = "fuzz:other";
    mouse.attributes = {0x046D, 0xC077, 0x7200};
    mouse.manufacturer = u"Generic";
    mouse.product = u"Optical USB Mouse";
    s.present.push_back(std::move(mouse));
  }
  if (presence == kAbsent) {
    s.devicePath.clear();
    s.personality = -1;
  } else {
    // A device that changes what it shows has re-enumerated.
    if (s.devicePath.empty() || newArrival || presence != s.personality)
      s.devicePath = "fuzz:hidraw" + std::to_string(s.nextPath++);
    s.personality = presence;
    State::Interface device;
    device.path = s.devicePath;
    device.attributes = {device::kVendorId, device::kProductId, 0x0100};
    device.manufacturer = base::Utf8ToUtf16(device::kManufacturer);
    device.product = base::Utf8ToUtf16(presence == kBootloader ? device::kBootloaderProduct
                                                               : device::kApplicationProduct);
    if (presence == kLookalike) {
      // Strings of up to 15 units from the input, beyond single bytes too.
      const unsigned length = s.input.Byte() % 16;
      std::u16string text;
      for (unsigned i = 0; i < length; ++i) text += static_cast<char16_t>(s.input.Word());
      (s.input.Byte() & 1 ? device.manufacturer : device.product) = text;
    }
    // The interface is still listed when its open is set to fail; only open() reports it.
    device.openFails = (choice & 0x10) != 0;
    device.manufacturerFails = ((choice >> 5) & 3) == 1;
    device.productFails = ((choice >> 5) & 3) == 2;
    s.present.push_back(std::move(device));
  }

  std::vector<device::HidInterfaceInfo> list;
  for (const State::Interface& i : s.present)
    list.push_back({i.path, i.attributes.vendorId, i.attributes.productId, {}});
  return list;
}

device::HidBus::OpenResult FuzzedBus::open(const std::string& path) {
  const State::Interface* interface = state_->find(path);
  if (interface == nullptr) return base::Error{base::Error::Kind::kNotFound, path};
  if (interface->openFails) return base::Error{base::Error::Kind::kPermissionDenied, path};
  return std::unique_ptr<device::HidDevice>(std::make_unique<Handle>(state_, *interface));
}

void FuzzedBus::SetWriteObserver(std::function<void(const device::Report&)> observer) {
  state_->observer = std::move(observer);
}

}  // namespace vantrel::fuzz
