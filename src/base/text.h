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

// Text from a device made fit to show: each control character, C0
// (U+0000-U+001F), DEL (U+007F) and C1 (U+0080-U+009F), becomes "\xNN",
// NN its code point in upper-case hexadecimal, so that a terminal or a text
// view shows it instead of acting on it (ESC [ 8 m would hide the text
// after it, ESC ] 0 ; would set the terminal's title). Malformed UTF-8
// becomes U+FFFD; everything else is kept as it is.
std::string EscapeControls(std::string_view text);

// `text` as a JSON string, quotes included: quote and backslash escaped,
// control characters (below U+0020, and DEL) as \u00NN.
std::string JsonString(std::string_view text);

// The columns a terminal gives `text` (UTF-8 without control characters):
// two for each wide character (the East Asian ones and fullwidth forms),
// none for a combining mark or a zero-width one, one for anything else.
std::size_t DisplayColumns(std::string_view text);

// Decodes one code point from UTF-8 at `pos` and moves `pos` past it.
// Malformed input yields U+FFFD and moves one byte on.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

}  // namespace vantrel::base
