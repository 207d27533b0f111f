#pragma once

// Pelion units for the tests of backups and recovery: each with a type, a
// port and a configuration of its own, and the flash an upgrade stopped at
// some point leaves them with.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/workflow_runner.h"
#include "sim/firmware_builder.h"
#include "sim/firmware_image_text.h"
#include "sim/flash_layout.h"
#include "upgrade/unit_identity.h"
#include "upgrade/workflow_settings.h"

namespace vantrel::tests {

inline constexpr std::uint16_t kOldVersion = 0x0015;
// The version of the embedded image (res/firmware.hex).
inline constexpr std::uint16_t kImageVersion = sim::kImageFirmwareVersion;
// The configuration blocks the embedded image does not program.
inline const std::vector<int> kKeptBlocks = {254, 253, 252, 251, 250, 249};

// The job that carries out the advice `action` (kNone: an upgrade).
inline app::Workflow WorkflowOf(upgrade::RecoveryAction action) {
  switch (action) {
    case upgrade::RecoveryAction::kBootloaderUpgrade: return app::Workflow::kBootloaderUpgrade;
    case upgrade::RecoveryAction::kRestore: return app::Workflow::kRestore;
    case upgrade::RecoveryAction::kDiscardRecord: return app::Workflow::kDiscardRecord;
    case upgrade::RecoveryAction::kNone:
    case upgrade::RecoveryAction::kUpgrade: break;
  }
  return app::Workflow::kUpgrade;
}

// A unit: its type, its port and its configuration (row 255 its own
// settings), which `calibration` makes its own in every row.
struct Unit {
  Unit(std::string type, std::string port, std::uint8_t calibration)
      : type(std::move(type)), port(std::move(port)), config(sim::DeviceConfiguration(this->type)) {
    for (unsigned row = sim::kFirstConfigRow; row <= sim::kLastConfigRow; ++row)
      config[row][20] ^= calibration;
  }
  std::string type;
  std::string port;
  sim::Flash config;

  // Its seven configuration blocks as a backup file holds them.
  std::vector<std::uint8_t> Backup() const {
    std::vector<std::uint8_t> content;
    for (int row = 255; row >= 249; --row)
      content.insert(content.end(), config[row].begin(), config[row].end());
    return content;
  }
  upgrade::UnitIdentity Identity() const {
    upgrade::UnitIdentity identity = upgrade::IdentityOfBackup(Backup(), kKeptBlocks);
    identity.port = port;
    return identity;
  }
};

// The flash of `unit` with the application of `version` (old and new halves
// when `partly`, which does not verify) and row 255 as given.
inline sim::Flash FlashOf(const Unit& unit, std::uint16_t version, bool partly,
                          const sim::Row& row255) {
  sim::Flash flash = sim::BuildApplication(kOldVersion);
  const sim::Flash fresh = sim::BuildApplication(version);
  for (unsigned row = sim::kFirstApplicationRow; row <= sim::kLastApplicationRow; ++row)
    if (!partly || row < 160) flash[row] = fresh[row];
  for (unsigned row = sim::kFirstConfigRow; row <= sim::kLastConfigRow; ++row)
    flash[row] = unit.config[row];
  flash[sim::kLastConfigRow] = row255;
  return flash;
}

// A job's log without its page lines, for a failure message.
inline std::string Brief(const std::string& log) {
  std::string brief;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(">Program page.") == std::string::npos) brief += line + "\n";
    start = end + 1;
  }
  return brief;
}

}  // namespace vantrel::tests
