#pragma once

#include <cstdint>
#include <string>

#include "sim/flash_layout.h"

namespace vantrel::sim {

// Builds the application firmware of the emulated device: rows 84 to 243
// (header with the information record and the check value, then the code
// rows), deterministic for a given version. Other rows of the result are
// left erased (0xFF).
Flash BuildApplication(std::uint16_t version);

// The factory-default configuration block that an image programs into
// row 255.
Row FactoryConfigRow();

// The configuration a device leaves the factory line with (rows 249 to 255
// in the result; other rows erased), carrying `deviceType` in row 254.
// It differs from FactoryConfigRow() in row 255, so a configuration that is
// not restored after an upgrade shows.
Flash DeviceConfiguration(const std::string& deviceType);

}  // namespace vantrel::sim
