#pragma once

#include <string>
#include <string_view>

namespace vantrel::fuzz {

// Checks that `document` is one balanced Rich Text Format group of plain
// 7-bit text: it opens with "{", its braces balance outside escapes and the
// group closes on its last character; every control word is a backslash,
// 1 to 32 letters, an optional parameter of at most 10 digits after an
// optional "-", and an optional space; every "\'" is followed by two
// hexadecimal digits; "\u" carries a number from -32768 to 65535; the only
// control characters are CR and LF. Returns an empty text when all holds,
// otherwise what failed and where.
std::string CheckRtfDocument(std::string_view document);

}  // namespace vantrel::fuzz
