/*
 * Turns the text of an image into byte buffers for programming and checks it on the way, so that a
 * bad line gives no image at all rather than a partial one. ReadFirmwareImage splits the text,
 * converts each line up to the end of the pass, checks the page lines and picks up the version;
 * ProgrammedPages reads page numbers from the converted lines. The split lines are views into the
 * caller's text, but the finished image holds its own bytes.
 */
#include "upgrade/firmware_image.h"

#include <algorithm>

namespace vantrel::upgrade {

namespace {

constexpr int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Going through unsigned char keeps a byte of 0x80 or above from being sign-extended where char is
// signed.
constexpr bool IsHexDigit(char c) { return DigitValue(static_cast<unsigned char>(c)) >= 0; }

}  // namespace

bool ParseHexNumber(std::u16string_view text, std::uint32_t& value) {
  if (text.size() > 8) return false;
  value = 0;
  // "1F" starts at shift 4, giving 0x10, then adds 0xF at shift 0. Empty text starts at -4, but
  // the loop does not run, so that shift is not used.
  int shift = 4 * (static_cast<int>(text.size()) - 1);
  for (const char16_t c : text) {
    const int digit = DigitValue(c);
    if (digit < 0) return false;
    value |= static_cast<std::uint32_t>(digit) << shift;
    shift -= 4;
  }
  return true;
}

void HexLineToBytes(std::string_view line, std::span<std::uint8_t, kLineBufferSize> buffer) {
  line = line.substr(0, line.find('\0'));
  const std::size_t length = std::min(line.size(), kMaxLineDigits);
  for (std::size_t i = 0; i < length; i += 2) {
    // Characters are single bytes; each is widened as it is.
    const std::size_t count = std::min<std::size_t>(2, length - i);
    char16_t pair[2] = {};
    for (std::size_t k = 0; k < count; ++k) pair[k] = static_cast<unsigned char>(line[i + k]);
    std::uint32_t value = 0;
    // A character that is not a digit leaves the digits before it; the
    // image check keeps such lines away from the device.
    ParseHexNumber(std::u16string_view(pair, count), value);
    // "ABC" stores 0xAB and then 0x0C, as the last single character is parsed as a number of its
    // own.
    buffer[i / 2] = static_cast<std::uint8_t>(value);
  }
}

std::vector<std::string_view> SplitImageLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > pos) lines.push_back(text.substr(pos, end - pos));
    // Steps over one line end. In CR LF the LF then starts an empty piece, which the test above
    // drops.
    pos = end + 1;
  }
  return lines;
}

std::optional<FirmwareImage> ReadFirmwareImage(std::string_view text) {
  const auto lines = SplitImageLines(text);
  if (lines.empty()) return std::nullopt;
  FirmwareImage image;
  image.lines.reserve(lines.size());
  for (const std::string_view line : lines) {
    if (line.size() <= kEndOfPassLength) break;
    const bool allDigits =
        std::all_of(line.begin(), line.end(), [](char c) { return IsHexDigit(c); });
    // The length has to be tested here because HexLineToBytes would cut a longer line silently.
    if (line.size() > kMaxLineDigits || !allDigits) return std::nullopt;
    LineBuffer& bytes = image.lines.emplace_back();  // all zero
    HexLineToBytes(line, bytes);
    if (bytes[device::kLineMarkerByte] == device::kLineMarker &&
        bytes[device::kLineKindByte] == device::kKindPage) {
      if (line.size() != kPageLineDigits || !device::PageLineChecksHold(bytes))
        return std::nullopt;
      ++image.pageLines;
      if (device::LinePage(bytes) == device::kApplicationHeaderPage) {
        const auto data = std::span(bytes).subspan<device::kLinePageData, device::kBlockSize>();
        if (const auto info = device::HeaderInformation(data))
          image.version = device::FirmwareVersionOf(*info);
      }
    }
  }
  return image;
}

// A page that occurs in two page lines is listed twice.
std::vector<unsigned> ProgrammedPages(const FirmwareImage& image) {
  std::vector<unsigned> pages;
  for (const LineBuffer& line : image.lines)
    if (line[device::kLineMarkerByte] == device::kLineMarker &&
        line[device::kLineKindByte] == device::kKindPage)
      pages.push_back(device::LinePage(line));
  return pages;
}

}  // namespace vantrel::upgrade
