#pragma once

#include <cstdint>

namespace vantrel::device {

// The identity both personalities of the device report. Only the product
// string tells application mode from boot loader mode.
inline constexpr std::uint16_t kVendorId = 0x04B4;
inline constexpr std::uint16_t kProductId = 0xE006;
inline constexpr char kManufacturer[] = "Pelion Electronics";
inline constexpr char kApplicationProduct[] = "PelionV4";
inline constexpr char kBootloaderProduct[] = "PelionBootloader";

}  // namespace vantrel::device
