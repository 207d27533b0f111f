#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device/protocol.h"

namespace vantrel::upgrade {

// An image is text: lines of hexadecimal digits, two per byte, most
// significant digit first. A converted line is held in a buffer of 255
// bytes, so a line has at most 510 digits.
inline constexpr std::size_t kLineBufferSize = 255;
inline constexpr std::size_t kMaxLineDigits = 2 * kLineBufferSize;
using LineBuffer = std::array<std::uint8_t, kLineBufferSize>;

// A line of this many characters or fewer ends the programming pass.
inline constexpr std::size_t kEndOfPassLength = 8;
// Characters of a page line.
inline constexpr std::size_t kPageLineDigits = 2 * device::kPageLineBytes;

// Parses up to 8 hexadecimal digits (either case) into `value`, first digit
// most significant. More than 8 characters: false, `value` unchanged. A
// character that is not a digit: false, `value` holding the digits before
// it at their places. The empty text gives 0 and true.
bool ParseHexNumber(std::u16string_view text, std::uint32_t& value);

// Converts one line (without its line end; a NUL ends it early) two
// characters to a byte, a last single character making one more byte, and
// stores byte i/2 for character i. Bytes after the last one written keep
// their content. Characters past the 510th would not fit and are dropped.
void HexLineToBytes(std::string_view line, std::span<std::uint8_t, kLineBufferSize> buffer);

// The lines of an image text. CR and LF both end a line and a run of them
// counts as one, so no line is empty; a last line without a line end counts.
std::vector<std::string_view> SplitImageLines(std::string_view text);

// An image ready to be programmed: the lines that a pass handles, already
// converted, in order.
struct FirmwareImage {
  std::vector<LineBuffer> lines;
  // How many of them are page lines (marker 0xFF, kind 0x39).
  int pageLines = 0;
  // The firmware version a device reports once the image is programmed:
  // the information record's, from the last page line for the application
  // header page that holds one; nullopt when no line does.
  std::optional<std::uint16_t> version;
};

// Splits, checks and converts an image text. The pass handles the lines up
// to the first one of 8 characters or fewer; each of those must hold only
// hexadecimal digits, at most 510 of them, and each page line must be 156
// digits long with its data check and line check right. Lines after the
// end of the pass are never used and are not looked at. nullopt when a line
// fails, or when the text holds no line at all.
std::optional<FirmwareImage> ReadFirmwareImage(std::string_view text);

// The pages that the page lines of `image` program, in their order.
std::vector<unsigned> ProgrammedPages(const FirmwareImage& image);

}  // namespace vantrel::upgrade
