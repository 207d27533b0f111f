// vantrel-devsim: the emulated Pelion device of vantrel-cli --simulate,
// served as a real USB HID device of this machine through the kernel's
// gadget framework. The device logic runs on an in-process SimBus on real
// time; a GadgetBridge turns each of its arrivals and departures into a
// real bind and unbind and carries its reports. Commands from the control
// pipe restart or unplug the device; SIGTERM or SIGINT ends the program,
// saving --sim-state when given.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/release.h"
#include "base/clock.h"
#include "base/errno_error.h"
#include "base/files.h"
#include "cli/options.h"
#include "frontend/simulation.h"
#include "frontend/exit_code.h"
#include "sim/gadget_bridge.h"
#include "sim/gadget_port.h"

namespace vantrel::cli {
namespace {

using frontend::ExitCode;
using frontend::Status;

void Say(const std::string& text) {
  std::printf("vantrel-devsim: %s\n", text.c_str());
  std::fflush(stdout);
}

ExitCode Fail(const std::string& text) {
  std::fprintf(stderr, "vantrel-devsim: %s\n", text.c_str());
  return ExitCode::kFailed;
}

// The named pipe of --control: made at start, removed at the end. It is
// opened for reading and writing, so that it never reads as ended while no
// writer has it open.
class ControlPipe {
 public:
  ~ControlPipe() {
    fd_.Reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  base::Result<void> Open(const std::string& path) {
    // A pipe left by a run that was killed is taken over.
    struct stat existing {};
    const bool leftOver = ::lstat(path.c_str(), &existing) == 0 && S_ISFIFO(existing.st_mode);
    if (!leftOver && ::mkfifo(path.c_str(), 0600) != 0)
      return base::ErrnoError("cannot make the control pipe " + path, errno);
    path_ = path;
    fd_.Reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.Valid()) return base::ErrnoError("cannot open the control pipe " + path, errno);
    return {};
  }

  int Fd() const { return fd_.Get(); }

  // The whole command lines written so far.
  std::vector<std::string> Read() {
    char buffer[256];
    ssize_t count;
    while ((count = ::read(fd_.Get(), buffer, sizeof buffer)) > 0) pending_.append(buffer, count);
    std::vector<std::string> lines;
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      lines.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return lines;
  }

 private:
  std::string path_;
  base::UniqueFd fd_;
  std::string pending_;
};

// "unplug-at-page P": the device drops off the bus at the first half of
// page P of a programming pass and stays away until "plug", as when the
// cable is pulled in the middle of the pass. False when `command` is not
// that command with a page number from 0 to 255.
bool ArmUnplugAtPage(const std::string& command, sim::SimDevice& device) {
  constexpr std::string_view kCommand = "unplug-at-page ";
  if (!command.starts_with(kCommand)) return false;
  const char* const first = command.data() + kCommand.size();
  const char* const last = command.data() + command.size();
  unsigned page = 0;
  const auto [end, code] = std::from_chars(first, last, page);
  if (code != std::errc() || end != last || first == last || page > 255) return false;
  sim::SimFaults faults = device.faults();
  faults.vanishAtPage = page;
  faults.replugAfter.reset();
  device.setFaults(faults);
  return true;
}

void Obey(const std::string& command, sim::SimDevice& device) {
  if (command == "bootloader") {
    device.switchPersonality(sim::Personality::kBootloader);
  } else if (command == "application") {
    device.switchPersonality(sim::Personality::kApplication);
  } else if (command == "unplug") {
    device.unplug();
  } else if (command == "plug") {
    device.plug();
  } else if (!ArmUnplugAtPage(command, device)) {
    Say("unknown command '" + command +
        "' (bootloader, application, unplug, plug or unplug-at-page P)");
    return;
  }
  Say("command: " + command);
}

// The signals arrive through a descriptor, so that one poll waits for them,
// the control pipe and the bridge alike. Invalid, with errno set, on failure.
base::UniqueFd TakeSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return base::UniqueFd();
  return base::UniqueFd(signalfd(-1, &signals, SFD_CLOEXEC));
}

// Carries the device's reports and obeys the control pipe until SIGTERM or
// SIGINT, or until serving fails; says what it carried on its way out.
ExitCode Serve(sim::GadgetBridge& bridge, int signalFd, ControlPipe& control,
               sim::SimDevice& device) {
  ExitCode status = ExitCode::kCompleted;
  while (true) {
    if (const base::Result<void> served = bridge.serve(); !served) {
      status = Fail(served.error().detail);
      break;
    }
    std::vector<pollfd> waiting = bridge.waitSet();
    const std::size_t own = waiting.size();
    waiting.push_back({signalFd, POLLIN, 0});
    if (control.Fd() >= 0) waiting.push_back({control.Fd(), POLLIN, 0});
    if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) {
      status = Fail(std::string("cannot wait: ") + std::strerror(errno));
      break;
    }
    if (waiting[own].revents & POLLIN) break;  // SIGTERM or SIGINT
    if (waiting.size() > own + 1 && (waiting[own + 1].revents & POLLIN))
      for (const std::string& command : control.Read()) Obey(command, device);
  }
  Say("received " + std::to_string(device.receivedCount()) + " reports, sent " +
      std::to_string(bridge.inputReports()) + ", lost " +
      std::to_string(bridge.droppedInputReports()));
  return status;
}

ExitCode Run(const DevsimOptions& options) {
  const base::UniqueFd signalFd = TakeSignals();
  if (!signalFd.Valid()) return Fail(std::strerror(errno));
  ControlPipe control;
  if (!options.controlFile.empty()) {
    if (const base::Result<void> opened = control.Open(options.controlFile); !opened)
      return Fail(opened.error().detail);
  }

  base::RealClock clock;
  // The device answers to the same key as the programs on this machine.
  const base::Result<device::BootloaderKey> key = device::BootloaderKey::FromEnvironment();
  if (!key) return Fail(key.error().detail);
  base::Result<std::unique_ptr<frontend::Simulation>> created =
      frontend::Simulation::Create(options.device, clock, key.value());
  if (!created) return Fail(created.error().detail);
  const std::unique_ptr<frontend::Simulation> simulation = std::move(created).value();
  sim::UsbGadgetPort port(sim::GadgetPaths{.controller = options.controller});
  ExitCode status = ExitCode::kCompleted;
  {
    sim::GadgetBridge bridge(simulation->Bus(), port, Say);
    status = Serve(bridge, signalFd.Get(), control, simulation->Device());
  }
  if (const base::Result<void> saved = simulation->SaveState(); !saved)
    status = Fail(saved.error().detail);
  return status;
}

}  // namespace
}  // namespace vantrel::cli

int main(int argc, char** argv) {
  using namespace vantrel::cli;
  vantrel::base::OpenStandardDescriptors();
  const DevsimParseResult parsed = ParseDevsimOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::fprintf(stderr, "vantrel-devsim: %s\nTry 'vantrel-devsim --help'.\n",
                 parsed.error().detail.c_str());
    return Status(ExitCode::kUsage);
  }
  if (parsed->help) {
    std::fputs(DevsimUsageText().c_str(), stdout);
    return Status(ExitCode::kCompleted);
  }
  if (parsed->version) {
    std::puts(vantrel::app::ProgramVersion("vantrel-devsim").c_str());
    return Status(ExitCode::kCompleted);
  }
  return Status(Run(parsed.value()));
}
