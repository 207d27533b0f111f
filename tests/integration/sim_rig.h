#pragma once

// A device link on an emulated bus with one emulated device, on simulated
// time, recording the link's trace and the bus's hotplug events; and the
// image lines a programming pass sends.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "device/device_link.h"
#include "device/link_trace.h"
#include "sim/firmware_builder.h"
#include "sim/flash_layout.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"

namespace vantrel::tests {

using namespace std::chrono_literals;

struct SimRig {
  explicit SimRig(sim::SimDeviceOptions options = {}, device::LinkSettings settings = {})
      : device(std::in_place, bus, std::move(options)), link(bus, std::move(settings)) {
    link.SetTraceSink([this](const device::TraceEvent& event) {
      std::lock_guard lock(mutex);
      trace.push_back(event);
    });
    bus.setHotplugListener([this](const device::HotplugEvent& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    });
  }

  // The reports the link wrote, in order.
  std::vector<device::Report> written() {
    std::lock_guard lock(mutex);
    std::vector<device::Report> reports;
    for (const auto& event : trace)
      if (event.kind == device::TraceEvent::Kind::kWrite) reports.push_back(event.report);
    return reports;
  }
  std::size_t readCount() {
    std::lock_guard lock(mutex);
    std::size_t count = 0;
    for (const auto& event : trace) count += event.kind == device::TraceEvent::Kind::kRead;
    return count;
  }
  void clearRecords() {
    std::lock_guard lock(mutex);
    trace.clear();
    events.clear();
    device->clearReceived();
  }

  // The records outlive the bus, the device and the link, which report to
  // them up to their destruction.
  std::mutex mutex;
  std::vector<device::TraceEvent> trace;
  std::vector<device::HotplugEvent> events;
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::optional<sim::SimDevice> device;
  device::DeviceLink link;
};

// A report with the given bytes from byte 0 on and zeros after them.
inline device::Report MakeReport(std::initializer_list<std::uint8_t> bytes) {
  device::Report report{};
  std::copy(bytes.begin(), bytes.end(), report.begin());
  return report;
}

// A begin (0x38) or end (0x3B) line: FF kind key[8].
inline std::vector<std::uint8_t> CommandLine(
    std::uint8_t kind, const std::array<std::uint8_t, 8>& key = sim::kProgrammingKey) {
  std::vector<std::uint8_t> line = {0xFF, kind};
  line.insert(line.end(), key.begin(), key.end());
  return line;
}

// A page line: FF 39 key[8] page-hi page-lo data[64] datasum linesum.
inline std::vector<std::uint8_t> PageLine(
    unsigned page, const sim::Row& data,
    const std::array<std::uint8_t, 8>& key = sim::kProgrammingKey) {
  std::vector<std::uint8_t> line = CommandLine(device::kKindPage, key);
  line.push_back(static_cast<std::uint8_t>(page >> 8));
  line.push_back(static_cast<std::uint8_t>(page));
  line.insert(line.end(), data.begin(), data.end());
  unsigned dataSum = 0;
  for (const auto byte : data) dataSum += byte;
  line.push_back(static_cast<std::uint8_t>(dataSum));
  unsigned lineSum = 0;
  for (const auto byte : line) lineSum += byte;
  line.push_back(static_cast<std::uint8_t>(lineSum));
  return line;
}

// The page lines of a whole image: the application rows of `version` and
// the factory configuration row as page 255.
inline std::vector<std::vector<std::uint8_t>> ImagePages(std::uint16_t version) {
  const sim::Flash image = sim::BuildApplication(version);
  std::vector<std::vector<std::uint8_t>> pages;
  for (unsigned row = sim::kFirstApplicationRow; row <= sim::kLastApplicationRow; ++row)
    pages.push_back(PageLine(row, image[row]));
  pages.push_back(PageLine(sim::kLastConfigRow, sim::FactoryConfigRow()));
  return pages;
}

}  // namespace vantrel::tests
