#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::base {

// Texts inside the program are UTF-8; device strings arrive as UTF-16 and
// single-byte device fields as Latin-1.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// Code points above U+FFFF become surrogate pairs; surrogates and values
// beyond U+10FFFF are not characters and become U+FFFD.
std::u16string Utf32ToUtf16(std::u32string_view text);
std::string Latin1ToUtf8(std::string_view bytes);

// Upper-case hexadecimal bytes separated by `separator`, e.g. "00 AA 55".
std::string HexBytes(std::span<const std::uint8_t> bytes, std::string_view separator = " ");

// Decodes one code point from UTF-8 at `pos` and moves `pos` past it.
// Malformed input yields U+FFFD and moves one byte on.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

}  // namespace vantrel::base
