// A short tour of the emulated device: connect, read the version and the
// device type, ask for the boot loader and find it again.

#include <chrono>
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "device/cusb_hardware.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"

namespace {

using namespace std::chrono_literals;
using namespace vantrel;

// The version word as four hexadecimal digits separated by dots.
std::string VersionText(std::uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%X.%X.%X", version >> 12 & 0xF, version >> 8 & 0xF,
                version >> 4 & 0xF, version & 0xF);
  return text;
}

}  // namespace

int main() {
  base::RealClock clock;
  sim::SimBus bus(clock);
  sim::SimDevice device(bus);
  device::CUSBHardWare link(bus);

  if (link.ConnectApplication()) {
    std::puts("No device in application mode.");
    return 1;
  }
  std::puts("Device connected in application mode.");
  link.ReadDeviceInfo();
  const std::string type = link.ReadDeviceType().value_or("");
  std::printf("Firmware version %s, device type %s\n", VersionText(link.FirmwareVersion()).c_str(),
              type.empty() ? "[NULL]" : type.c_str());

  std::puts("Asking for boot loader mode.");
  link.RequestBootloader();
  for (int attempt = 1; attempt <= 20; ++attempt) {
    clock.sleepFor(100ms);
    if (!link.ConnectBootloader()) {
      std::puts("Device connected in boot loader mode.");
      return 0;
    }
  }
  std::puts("The device did not come back in boot loader mode.");
  return 1;
}
