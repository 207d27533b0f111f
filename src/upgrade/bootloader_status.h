#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel::upgrade {

// The boot loader answers with one status byte per half-page, one code per
// bit. The text of a single code; the empty text for 0 or for more than one
// bit set.
std::string_view BootloaderStatusText(std::uint8_t code);

// Whether a page status (high byte from the first half's reply, low byte
// from the second's) says the page was written: the low byte is "OK" and
// the high byte is "OK" or empty.
bool PageConfirmed(std::uint16_t status);

}  // namespace vantrel::upgrade
