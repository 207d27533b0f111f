// The Linux side of platform/platform.h: hidapi's hidraw backend, udev's
// device events, signals and terminals.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/escape_terminal.h"
#include "platform/linux/hidapi_bus.h"
#include "platform/linux/udev_monitor.h"
#include "platform/platform.h"

namespace vantrel::platform {

std::unique_ptr<device::HidBus> CreateHidBus() { return std::make_unique<linux::HidapiBus>(); }

std::string UnopenableAdvice() {
  return "Install the udev rule of Vantrel (cmake --install puts it in /usr/lib/udev/rules.d) "
         "and plug the device in again, or run as a user with access to it.";
}

namespace {

// The udev monitor's descriptor, polled.
class UdevHotplugMonitor final : public HotplugMonitor {
 public:
  explicit UdevHotplugMonitor(std::unique_ptr<linux::UdevMonitor> monitor)
      : monitor_(std::move(monitor)) {}

  std::vector<device::HotplugEvent> WaitForEvents(std::chrono::milliseconds wait) override {
    pollfd fd{monitor_->fd(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return {};
    return monitor_->readEvents();
  }
  int PollDescriptor() const override { return monitor_->fd(); }

 private:
  std::unique_ptr<linux::UdevMonitor> monitor_;
};

// SIGINT, SIGTERM and SIGHUP are blocked in every thread (the workers
// inherit the mask) and taken by sigtimedwait on the main thread.
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

base::Result<std::unique_ptr<HotplugMonitor>> HotplugMonitor::Create() {
  base::Result<std::unique_ptr<linux::UdevMonitor>> monitor = linux::UdevMonitor::Create();
  if (!monitor) return monitor.error();
  return std::unique_ptr<HotplugMonitor>(
      std::make_unique<UdevHotplugMonitor>(std::move(monitor).value()));
}

void TakeOverInterrupts() {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool WaitForInterrupt(std::chrono::milliseconds wait) {
  const sigset_t set = InterruptSignals();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>((wait - seconds).count() * 1000000)};
  return sigtimedwait(&set, nullptr, &timeout) > 0;
}

// Signals wait for the main thread to take them; nothing holds the process.
void JobEnded() {}

namespace {

// A terminal device; its size as the kernel keeps it (80 by 24 when it
// has none, as on a serial line).
class TtyTerminal final : public EscapeTerminal {
 public:
  using EscapeTerminal::EscapeTerminal;
  int Columns() override { return Size().ws_col > 0 ? Size().ws_col : 80; }
  int Rows() override { return Size().ws_row > 0 ? Size().ws_row : 24; }

 private:
  winsize Size() const {
    winsize size{};
    if (::ioctl(::fileno(file_), TIOCGWINSZ, &size) != 0) size = {};
    return size;
  }
};

}  // namespace

std::unique_ptr<Terminal> OpenTerminal(std::FILE* file) {
  if (::isatty(::fileno(file)) == 0) return nullptr;
  return std::make_unique<TtyTerminal>(file);
}

}  // namespace vantrel::platform
