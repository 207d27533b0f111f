#include <gtest/gtest.h>

#include <array>

#include "base/text.h"

using namespace vantrel::base;

TEST(Text, Utf16AndUtf8RoundTripIncludingSurrogatePairs) {
  const std::u16string wide = u"A\u00e9\u6587\U0001F600";
  const std::string narrow = Utf16ToUtf8(wide);
  EXPECT_EQ(narrow, "A\xc3\xa9\xe6\x96\x87\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToUtf16(narrow), wide);
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  // A truncated sequence, a stray continuation byte and an overlong form.
  EXPECT_EQ(Utf8ToUtf16("\xe6\x96"), std::u16string(u"\uFFFD\uFFFD"));
  EXPECT_EQ(Utf8ToUtf16("\x80"), std::u16string(u"\uFFFD"));
  EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), std::u16string(u"\uFFFD\uFFFD"));
}

TEST(Text, Latin1AndHex) {
  EXPECT_EQ(Latin1ToUtf8("A\xe9"), "A\xc3\xa9");
  const std::array<std::uint8_t, 3> bytes = {0x00, 0xAA, 0x5f};
  EXPECT_EQ(HexBytes(bytes), "00 AA 5F");
  EXPECT_EQ(HexBytes(bytes, ""), "00AA5F");
}

TEST(Text, EscapeControlsShowsControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"MY-SETTINGS", "MY-SETTINGS"},
      {"a\\x1B b", "a\\x1B b"},                        // a backslash is kept as it is
      {"\x1b[8mhidden", "\\x1B[8mhidden"},             // would hide what follows
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},      // would set the terminal title
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f\x20\x7e\x7f", "\\x01\\x1F ~\\x7F"},   // edges of C0 and DEL
      {Latin1ToUtf8("\x9b" "2J\x80\x9f\xa0\xe9"),       // C1 as Latin-1 brings it
       "\\x9B2J\\x80\\x9F\xc2\xa0\xc3\xa9"},            // U+00A0 and on are text
      {"\xe2\x80\xa8\xf0\x9f\x98\x80", "\xe2\x80\xa8\xf0\x9f\x98\x80"},
      {"\xc2", "\xef\xbf\xbd"},                         // malformed: U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

TEST(Text, DisplayColumnsCountsWhatATerminalShows) {
  struct Case {
    std::string in;
    std::size_t columns;
  };
  const Case cases[] = {
      {"", 0},
      {"PV4-STANDARD", 12},
      {"caf\xc3\xa9", 4},                    // two bytes, one column
      {"e\xcc\x81", 1},                      // a combining accent takes none
      {"\xe4\xb8\xad\xe6\x96\x87", 4},       // two wide characters
      {"\xef\xbc\xa1" "B", 3},                  // a fullwidth letter and a plain one
      {"\xf0\x9f\x98\x80", 2},               // an emoji
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayColumns(c.in), c.columns) << c.in;
}

TEST(Text, Utf32ToUtf16) {
  struct Case {
    std::u32string in;
    std::u16string out;
  };
  const Case cases[] = {
      {U"", u""},
      {U"PelionV4", u"PelionV4"},
      {U"\u00e9\uFFFF", u"\u00e9\uFFFF"},                 // last unit that needs no pair
      {U"\U00010000", {char16_t(0xD800), char16_t(0xDC00)}},  // first pair
      {U"a\U0001F600b", u"a\U0001F600b"},
      {U"\U0010FFFF", {char16_t(0xDBFF), char16_t(0xDFFF)}},  // last code point
      {std::u32string{char32_t(0xD800), char32_t(0xDFFF)}, u"\uFFFD\uFFFD"},  // lone surrogates
      {std::u32string{char32_t(0x110000), char32_t(0xFFFFFFFF)}, u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf32ToUtf16(c.in), c.out) << Utf16ToUtf8(c.out);
}

namespace vantrel::base {
namespace {

TEST(JsonString, EscapesWhatJsonNeedsAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"PV4 \"A\\B\"", "\"PV4 \\\"A\\\\B\\\"\""},
      {"a\x1b[8m\x7f", "\"a\\u001b[8m\\u007f\""},
      {"\xc3\xa9\xc2\x9b", "\"\xc3\xa9\xc2\x9b\""},  // UTF-8 stays as it is
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

}  // namespace
}  // namespace vantrel::base
