// Any bytes as the content of membuff.bin. The reader takes exactly 448
// bytes as the seven blocks in their order and refuses everything else. A
// restore from such a file onto the emulated device writes nothing and
// keeps the file when it is refused, or when its blocks 254 down to 249
// (those programming leaves in place) are not the device's: it is another
// device's backup. Otherwise it writes the seven blocks to rows 255 down to
// 249, confirms them and deletes the file. An input whose first byte is
// even gets the device's own blocks 254 to 249, so that both ways are
// taken.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "console/console_log.h"
#include "device/device_link.h"
#include "fuzz_check.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "upgrade/configuration_backup.h"

namespace {

using namespace vantrel;
using fuzz::Require;
namespace fs = std::filesystem;

// One emulated device in application mode on its own bus, found once, and
// a folder for the backup file; kept for all runs of the process.
struct Rig {
  Rig() {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder = base / ("vantrel-backup-fuzzer-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    factory = device.flash();
    Require(link.ConnectApplication(), "the emulated device is found");
  }
  ~Rig() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  base::VirtualClock clock;
  sim::SimBus bus{clock};
  sim::SimDevice device{bus};
  device::DeviceLink link{bus};
  console::ConsoleLog console;
  fs::path folder;
  sim::Flash factory{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  std::vector<std::uint8_t> bytes(data, data + size);
  const bool own = size == upgrade::kBackupSize && data[0] % 2 == 0;
  for (int row = 254; own && row >= 249; --row)
    std::copy(rig.factory[row].begin(), rig.factory[row].end(),
              bytes.begin() + (upgrade::kFirstConfigBlock - row) * device::kBlockSize);
  const std::span<const std::uint8_t> content(bytes);
  const auto blocks = upgrade::ParseBackup(content);
  Require(blocks.has_value() == (size == upgrade::kBackupSize), "only 448 bytes make a backup");
  if (blocks)
    for (std::size_t i = 0; i < upgrade::kConfigBlocks; ++i)
      Require(std::equal(blocks->at(i).begin(), blocks->at(i).end(),
                         content.begin() + i * device::kBlockSize),
              "the blocks are the file's bytes in order");

  rig.device.setFlash(rig.factory);
  rig.device.clearReceived();
  rig.console.Clear();
  const fs::path file = rig.folder / upgrade::kBackupFileName;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));

  const upgrade::WorkflowContext ctx{rig.link, rig.console, rig.clock, {}, {}};
  const upgrade::RestoreResult result =
      upgrade::RestoreConfiguration(ctx, rig.folder, {254, 253, 252, 251, 250, 249}).result;
  const sim::Flash flash = rig.device.flash();
  if (!blocks) {
    Require(result == upgrade::RestoreResult::kRefused, "a refused file restores nothing");
    Require(rig.device.receivedCount() == 0, "nothing is sent for a refused file");
    Require(flash == rig.factory, "the device keeps its configuration");
    Require(fs::exists(file) && fs::file_size(file) == size, "a refused file is kept as it was");
    return 0;
  }
  bool sameDevice = true;
  for (int row = 254; row >= 249; --row)
    sameDevice = sameDevice && blocks->at(upgrade::kFirstConfigBlock - row) == rig.factory[row];
  if (!sameDevice) {
    Require(result == upgrade::RestoreResult::kWrongDevice, "another device's backup is refused");
    Require(flash == rig.factory, "the device keeps its configuration");
    Require(fs::exists(file) && fs::file_size(file) == size, "another device's backup is kept");
    fs::remove(file);
    return 0;
  }
  Require(result == upgrade::RestoreResult::kRestored, "a whole backup is restored");
  for (std::size_t i = 0; i < upgrade::kConfigBlocks; ++i)
    Require(flash[upgrade::kFirstConfigBlock - i] == blocks->at(i), "each block is in its row");
  Require(!fs::exists(file), "a confirmed restore deletes the file");
  return 0;
}
