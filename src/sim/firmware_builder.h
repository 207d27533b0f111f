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

// The configuration of unit number `unit` of a line of units of one type:
// DeviceConfiguration(deviceType) with bytes 32 to 35 of each of rows 249
// to 255 set from the unit's number and the row's, so that no two units
// share a row there, among the rows programming leaves in place and those
// it backs up alike.
Flash UnitConfiguration(const std::string& deviceType, std::uint32_t unit);

}  // namespace vantrel::sim
