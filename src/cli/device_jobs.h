#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "app/station_core.h"
#include "base/clock.h"
#include "base/result.h"
#include "cli/cli_view.h"
#include "cli/result_json.h"
#include "cli/terminal_output.h"
#include "device/device_link.h"
#include "device/hid_bus.h"
#include "upgrade/devices_present.h"

namespace vantrel::cli {

using app::PortDirectoryName;

// What `vantrel-cli list` tells of one device present.
using ListedDevice = upgrade::PresentDevice;

// Asked before each exchange of a search of several devices; true ends the
// search there (an interrupt came), with the devices read whole so far.
using StopAsked = std::function<bool()>;

// The devices with the program's identity present now, one per port, in
// port order (upgrade::DevicesPresent). Interfaces that the bus lists
// without a port are left out. A stop asked ends the search with the
// devices read whole so far.
std::vector<ListedDevice> ListDevices(device::HidBus& bus, const device::LinkSettings& settings,
                                      const StopAsked& stopped = {});
// One line per device: port, personality, version, type; "No device
// found." when there is none.
std::string ListText(const std::vector<ListedDevice>& devices);
std::string ListJson(const std::vector<ListedDevice>& devices);

// The ports of the devices present now (ListDevices), for --all.
std::vector<std::string> DevicePorts(device::HidBus& bus, const device::LinkSettings& settings,
                                     const StopAsked& stopped = {});

// What the jobs of several devices share: the per-port dialog settings
// (app::PortDialogSettings) and the workflow they all run.
struct DeviceJobSettings : app::PortDialogSettings {
  app::Workflow workflow = app::Workflow::kUpgrade;
};

// One job per device, all at once: each device has its own dialog (link
// bound to its port, console, backup directory, session log lines marked
// with its port) and its workflow runs on that dialog's own worker thread.
// Console lines and progress go to `output` under the device's port.
class DeviceJobs {
 public:
  struct Job {
    std::string port;
    std::filesystem::path backupDirectory;
    std::unique_ptr<CliView> view;
    std::unique_ptr<app::DialogCore> dialog;
  };

  DeviceJobs(device::HidBus& bus, base::Clock& clock, DeviceJobSettings settings,
             const std::vector<std::string>& ports, TerminalOutput& output);
  ~DeviceJobs();
  DeviceJobs(const DeviceJobs&) = delete;
  DeviceJobs& operator=(const DeviceJobs&) = delete;

  // Creates the backup directories (not for a version query, which writes
  // nothing) and starts every job. A device whose backup directory can not
  // be made gets no job: then nothing starts, and the error says why.
  base::Result<void> Start();
  bool Running() const;
  // Asks each running job to stop while that is safe; true when at least
  // one has changed its device and goes on to its end.
  bool RequestStop();
  void Wait();

  std::vector<Job>& Jobs() { return jobs_; }
  // Each device's summary, in the order of the ports.
  std::vector<JobSummary> Summaries() const;

 private:
  const DeviceJobSettings settings_;
  TerminalOutput& output_;
  std::vector<Job> jobs_;
};

// The command the operator types to start `action` for the device at
// `port`.
using RecoveryCommand =
    std::function<std::string(upgrade::RecoveryAction action, const std::string& port)>;

// The closing table, 80 columns wide: port, type, version before and after
// and verdict, one row per device, and under the row of a device that did
// not pass the reason, wrapped, with each of `command`'s commands in it on
// a line of its own, whole, so that it can be pasted.
std::string SummaryTable(app::Workflow workflow, const std::vector<JobSummary>& summaries,
                         const RecoveryCommand& command);
// Whether every device's job completed.
bool AllCompleted(const std::vector<JobSummary>& summaries);

}  // namespace vantrel::cli
