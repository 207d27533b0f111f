// The device as the program sees it, faulty or hostile: a whole workflow of
// the dialog (the upgrade mostly) runs on simulated time against a device
// whose presence and every reply come from the input. Whatever it answers:
// - the run ends through the workflow frame, with the five controls enabled
//   and the focus on the console, within a bound of simulated time;
// - "Update your device OK" shows only when the device confirmed the whole
//   programming pass;
// - the boot loader request goes out only while a complete configuration
//   backup is on disk, and that backup is deleted only when the restore was
//   confirmed.
//
// The first input byte sets the run up: bits 0-1 the workflow (the upgrade
// twice as often), bit 2 the whole embedded image instead of a short one,
// bit 3 a backup file left by an earlier run. The rest is the device's.
// With VANTREL_FUZZ_SHOW=1 in the environment each run prints its log, for
// a look at what an input does.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "device/device_link.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzzed_bus.h"
#include "support/recording_view.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/firmware_image.h"

namespace {

using namespace vantrel;
using namespace std::chrono_literals;
using fuzz::Require;
namespace fs = std::filesystem;

// The longest a workflow may take on any device: the three mode phases at
// 20 attempts a stage, every read timing out, and the whole image.
constexpr auto kRunBound = 30min;

// The embedded image cut down to its begin line, two application pages, the
// configuration page and its end line: the same exchanges in a fraction of
// the time, so that the fuzzer gets through many more runs.
class ShortImage final : public upgrade::FirmwareSource {
 public:
  ShortImage() {
    const auto whole = upgrade::EmbeddedFirmware().Image();
    const auto lines = upgrade::SplitImageLines(*whole);
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, lines.size() - 2,
                                lines.size() - 1})
      text_ += std::string(lines[i]) + "\r\n";
  }
  std::optional<std::string_view> Image() const override { return text_; }

 private:
  std::string text_;
};

// A folder for membuff.bin, in memory where the system has one: the backup
// is written through to the disk, which would slow every run.
class BackupFolder {
 public:
  BackupFolder() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path_ = base / ("vantrel-device-fuzzer-" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~BackupFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  void Empty() const {
    for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

bool CompleteBackupIn(const fs::path& folder) {
  std::error_code error;
  const auto size = fs::file_size(folder / upgrade::kBackupFileName, error);
  return !error && size == upgrade::kBackupSize;
}

bool IsBootloaderRequest(const device::Report& report) {
  return report[1] == 0xAA && report[2] == 0x55 && report[3] == device::kCmdRequestBootloader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ShortImage shortImage;
  static const BackupFolder folder;
  folder.Empty();

  fuzz::FuzzInput input(data, size);
  const std::uint8_t setup = input.Byte();
  static constexpr app::Workflow kWorkflows[] = {app::Workflow::kUpgrade, app::Workflow::kUpgrade,
                                                 app::Workflow::kBootloaderUpgrade,
                                                 app::Workflow::kVersionQuery};
  const app::Workflow workflow = kWorkflows[setup & 3];
  if (setup & 0x08)
    std::ofstream(folder.Path() / upgrade::kBackupFileName, std::ios::binary)
        << std::string(upgrade::kBackupSize, '\x5A');

  base::VirtualClock clock;
  fuzz::FuzzedBus bus(input, clock);
  bool requestWithoutBackup = false;
  bool requestSent = false;
  bus.SetWriteObserver([&](const device::Report& report) {
    if (!IsBootloaderRequest(report)) return;
    requestSent = true;
    if (!CompleteBackupIn(folder.Path())) requestWithoutBackup = true;
  });
  testing::RecordingView view;
  app::DialogSettings settings;
  settings.backupDirectory = folder.Path();
  settings.firmware = (setup & 0x04) ? nullptr : &shortImage;

  app::DialogCore dialog(bus, view, clock, device::LinkSettings{}, settings);
  dialog.OnInitDialog();
  const auto start = clock.now();
  dialog.Run(workflow);

  Require(clock.now() - start <= kRunBound, "the run ends within its bound of simulated time");
  Require(view.FrameControlsEnabled(), "the controls are enabled again");
  Require(view.Focus() == app::kIdConsole, "the frame ends with the focus on the console");
  Require(!dialog.WorkflowRunning(), "no workflow is left running");

  const upgrade::WorkflowResult result = dialog.LastResult();
  const bool confirmed = result.programming && result.programming->Confirmed();
  const std::string text = dialog.Console().Text();
  if (const char* show = std::getenv("VANTREL_FUZZ_SHOW"); show != nullptr && *show == '1')
    std::fprintf(stderr, "%s\n", text.c_str());
  Require(text.find("Update your device OK") == std::string::npos || confirmed,
          "success is shown only for a confirmed programming pass");
  if (workflow != app::Workflow::kVersionQuery)
    Require(result.outcome != upgrade::WorkflowOutcome::kCompleted || confirmed,
            "a completed upgrade was confirmed by the device");
  Require(!requestWithoutBackup, "the boot loader request waits for a complete backup");
  if (requestSent)
    Require(result.restore == upgrade::RestoreResult::kRestored || CompleteBackupIn(folder.Path()),
            "the backup is kept until the configuration is restored");

  // A device event after the run is handled as at any time.
  dialog.OnDeviceChange(app::DeviceChange::kArrival);
  return 0;
}
