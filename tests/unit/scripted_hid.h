#pragma once

// A bus with one boot loader interface whose answers a test scripts. Every
// report written is recorded; each write is answered (or not) by a replier
// that sees the report and its position among all reports written. Replies
// wait in one input queue, where a test may also put reports of its own;
// reads take no time.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "device/device_identity.h"
#include "device/hid_bus.h"

namespace vantrel::fakes {

class ScriptedHid {
 public:
  // The reply to the report written at `index` (0 for the first), or
  // nullopt for no reply (the read times out).
  using Replier = std::function<std::optional<device::Report>(std::size_t index,
                                                              const device::Report& written)>;

  // A reply whose bytes 1 and 2 are given; the rest zero.
  static device::Report Reply(std::uint8_t byte1, std::uint8_t byte2) {
    device::Report reply{};
    reply[1] = byte1;
    reply[2] = byte2;
    return reply;
  }
  // What a working boot loader answers to every good report.
  static std::optional<device::Report> AllOk(std::size_t, const device::Report&) {
    return Reply(0x20, 0x20);
  }

  struct State {
    Replier replier = AllOk;
    bool record = true;
    std::size_t writes = 0;
    std::vector<device::Report> written;
    // Input reports waiting to be read, oldest first.
    std::deque<device::Report> queue;
    // When set, every read gets this report at once: a device that floods.
    std::optional<device::Report> flood;
    // The timeout of every read, in order.
    std::vector<std::chrono::milliseconds> reads;
  };

  class Device final : public device::HidDevice {
   public:
    explicit Device(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::optional<device::HidAttributes> attributes() override {
      return device::HidAttributes{device::kVendorId, device::kProductId, 0x0100};
    }
    std::optional<std::u16string> manufacturerString() override {
      return base::Utf8ToUtf16(device::kManufacturer);
    }
    std::optional<std::u16string> productString() override {
      return base::Utf8ToUtf16(device::kBootloaderProduct);
    }
    bool write(std::span<const std::uint8_t, device::kReportSize> report) override {
      device::Report copy;
      std::copy(report.begin(), report.end(), copy.begin());
      if (state_->record) state_->written.push_back(copy);
      if (auto reply = state_->replier(state_->writes++, copy)) state_->queue.push_back(*reply);
      return true;
    }
    device::ReadStatus read(std::span<std::uint8_t, device::kReportSize> report,
                            std::chrono::milliseconds timeout) override {
      state_->reads.push_back(timeout);
      if (state_->flood) {
        std::copy(state_->flood->begin(), state_->flood->end(), report.begin());
        return device::ReadStatus::kOk;
      }
      if (state_->queue.empty()) return device::ReadStatus::kTimeout;
      std::copy(state_->queue.front().begin(), state_->queue.front().end(), report.begin());
      state_->queue.pop_front();
      return device::ReadStatus::kOk;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Bus final : public device::HidBus {
   public:
    explicit Bus(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::vector<device::HidInterfaceInfo> enumerate() override {
      return {{"scripted:0", device::kVendorId, device::kProductId, {}}};
    }
    OpenResult open(const std::string&) override {
      return std::unique_ptr<device::HidDevice>(std::make_unique<Device>(state_));
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state = std::make_shared<State>();
  Bus bus{state};

  const std::vector<device::Report>& Written() const { return state->written; }
  void SetReplier(Replier replier) { state->replier = std::move(replier); }
};

}  // namespace vantrel::fakes
