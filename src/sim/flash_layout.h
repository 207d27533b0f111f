#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/protocol.h"

namespace vantrel::sim {

// The emulated device's flash: 256 rows of 64 bytes. A row is what the
// application calls a block and what the boot loader calls a page.
inline constexpr std::size_t kRowCount = 256;
inline constexpr std::size_t kRowSize = device::kBlockSize;
using Row = std::array<std::uint8_t, kRowSize>;
using Flash = std::array<Row, kRowCount>;

// Rows 0 to 83 hold the boot loader and are write protected.
inline constexpr unsigned kFirstBootloaderRow = 0;
inline constexpr unsigned kLastBootloaderRow = 83;
// Rows 84 to 243 hold the application; row 84 is its header.
inline constexpr unsigned kHeaderRow = device::kApplicationHeaderPage;
inline constexpr unsigned kFirstApplicationRow = 84;
inline constexpr unsigned kLastApplicationRow = 243;
// Rows 249 to 255 hold the configuration; row 254 carries the device type
// in bytes 48 to 63. Rows 244 to 248 are unused and write protected.
inline constexpr unsigned kFirstConfigRow = 249;
inline constexpr unsigned kLastConfigRow = 255;
inline constexpr unsigned kDeviceTypeRow = device::kDeviceTypeBlock;
inline constexpr std::size_t kDeviceTypeOffset = device::kDeviceTypeOffset;
inline constexpr std::size_t kDeviceTypeLength = device::kDeviceTypeLength;

// Application header (row 84):
//   bytes 0-3    magic "PAPP"
//   bytes 4-44   the 41-byte device information record the application
//                reports; record bytes 1-2 are the version word (little-endian)
//   bytes 48-51  check value: CRC-32 of rows 85 to 243, little-endian
inline constexpr std::array<std::uint8_t, 4> kHeaderMagic = device::kApplicationMagic;
inline constexpr std::size_t kInfoOffset = device::kHeaderInfoOffset;
inline constexpr std::size_t kCheckOffset = 48;

// The 8-byte key that every line of a firmware image carries and that the
// boot loader checks in every programming report.
inline constexpr device::LineKey kProgrammingKey = {0x5A, 0xC3, 0x1E, 0x87,
                                                                0x42, 0xB9, 0x6D, 0xF0};

// CRC-32 (IEEE 802.3, reflected, initial and final value 0xFFFFFFFF).
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// The check value of the application rows after the header.
std::uint32_t ApplicationCheck(const Flash& flash);

// Whether the application rows hold a whole, intact application: the
// boot loader starts it only then.
bool ApplicationVerifies(const Flash& flash);

// The information record the application reports, from its header.
device::DeviceInfo InformationRecord(const Flash& flash);
std::uint16_t FirmwareVersion(const Flash& flash);

}  // namespace vantrel::sim
