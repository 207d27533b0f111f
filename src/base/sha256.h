#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vantrel::base {

// The SHA-256 digest of `data` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace vantrel::base
