// vantrel-gadget-echo: serves a USB HID gadget with the device's identity in
// application mode and answers every output report with the same 64 bytes.
// SIGUSR1 re-enumerates it as the boot loader, SIGUSR2 as the application;
// SIGTERM or SIGINT removes the gadget and ends the program. Needs root and
// Linux's gadget framework with a device controller (dummy_hcd in the USB
// test guest).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "device/device_identity.h"
#include "sim/gadget_device.h"

namespace {

using vantrel::sim::GadgetDevice;
using vantrel::sim::GadgetReport;

constexpr char kName[] = "vantrel-gadget-echo";

int Fail(const std::string& text) {
  std::cerr << kName << ": " << text << std::endl;
  return 1;
}

}  // namespace

int main() {
  namespace device = vantrel::device;

  // The signals arrive through a descriptor, so that one poll waits for
  // them and for the host's reports alike.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaddset(&signals, signal);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return Fail(std::strerror(errno));
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) return Fail(std::strerror(errno));

  vantrel::base::Result<std::unique_ptr<GadgetDevice>> created =
      GadgetDevice::Create({.vendorId = device::kVendorId,
                            .productId = device::kProductId,
                            .manufacturer = device::kManufacturer,
                            .product = device::kApplicationProduct,
                            .serialNumber = "0001"});
  if (!created) return Fail(created.error().detail);
  const std::unique_ptr<GadgetDevice> gadget = std::move(created).value();
  std::cout << kName << ": serving " << gadget->identity().product << " on " << gadget->controller()
            << std::endl;

  const GadgetDevice::ReportHandler echo = [](std::span<const std::uint8_t, device::kPayloadSize> output) {
    GadgetReport input;
    std::copy(output.begin(), output.end(), input.begin());
    return std::optional<GadgetReport>(input);
  };
  unsigned long served = 0;
  while (true) {
    pollfd waiting[] = {{signalFd, POLLIN, 0}, {gadget->fd(), POLLIN, 0}};
    if (poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(std::strerror(errno));
    }
    if (waiting[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signalFd, &info, sizeof info) != sizeof info) return Fail(std::strerror(errno));
      if (info.ssi_signo != SIGUSR1 && info.ssi_signo != SIGUSR2) break;
      const char* product = info.ssi_signo == SIGUSR1 ? device::kBootloaderProduct : device::kApplicationProduct;
      if (const auto done = gadget->reenumerate(product); !done) return Fail(done.error().detail);
      std::cout << kName << ": re-enumerated as " << product << std::endl;
      continue;  // the gadget's descriptor changed
    }
    if (waiting[1].revents & ~POLLIN) return Fail("the gadget's node failed");
    if (waiting[1].revents & POLLIN) {
      const auto status = gadget->pump(echo, std::chrono::milliseconds(0));
      if (!status) return Fail(status.error().detail);
      if (status.value() == GadgetDevice::PumpStatus::kServed) ++served;
    }
  }
  std::cout << kName << ": answered " << served << " reports" << std::endl;
  close(signalFd);
  return 0;
}
