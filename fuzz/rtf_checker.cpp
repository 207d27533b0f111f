#include "rtf_checker.h"

#include <cstdlib>

namespace vantrel::fuzz {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string At(std::size_t pos, const std::string& what) {
  return what + " at byte " + std::to_string(pos);
}

}  // namespace

std::string CheckRtfDocument(std::string_view doc) {
  // With the first byte an opening brace, the depth can not fall below zero later.
  if (doc.empty() || doc[0] != '{') return "the document does not open a group";
  int depth = 0;
  std::size_t pos = 0;
  while (pos < doc.size()) {
    const char c = doc[pos];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return At(pos, "a byte beyond 7 bits");
    if (byte < 0x20 && c != '\r' && c != '\n') return At(pos, "a control character");
    if (c == '{') {
      ++depth;
      ++pos;
      continue;
    }
    if (c == '}') {
      // The brace that closes the first group must be the last byte: "{}}" fails at byte 2, and so
      // would a line break there.
      if (--depth == 0 && pos + 1 != doc.size()) return At(pos + 1, "text after the final brace");
      ++pos;
      continue;
    }
    if (c != '\\') {
      ++pos;
      continue;
    }
    const std::size_t start = pos++;
    if (pos == doc.size()) return At(start, "a backslash at the end");
    if (!IsLetter(doc[pos])) {
      // A control symbol: one character; a hexadecimal one takes two digits.
      if (doc[pos] == '\'' &&
          (pos + 2 >= doc.size() || !IsHex(doc[pos + 1]) || !IsHex(doc[pos + 2])))
        return At(start, "\\' without two hexadecimal digits");
      // Steps over an escaped brace as well, so \{ and \} do not change the depth.
      pos += doc[pos] == '\'' ? 3 : 1;
      continue;
    }
    const std::size_t nameStart = pos;
    while (pos < doc.size() && IsLetter(doc[pos])) ++pos;
    const std::string_view name = doc.substr(nameStart, pos - nameStart);
    if (name.size() > 32) return At(start, "a control word longer than 32 letters");
    const std::size_t numberStart = pos;
    if (pos < doc.size() && doc[pos] == '-') ++pos;
    const std::size_t digitsStart = pos;
    while (pos < doc.size() && IsDigit(doc[pos])) ++pos;
    const std::size_t digits = pos - digitsStart;
    if (digitsStart != numberStart && digits == 0) return At(start, "a '-' without digits");
    if (digits > 10) return At(start, "a parameter of more than 10 digits");
    if (name == "u") {
      if (digits == 0) return At(start, "\\u without a number");
      // The view has no terminating zero, so the number is copied for strtol.
      const long value = std::strtol(std::string(doc.substr(numberStart, pos - numberStart)).c_str(),
                                     nullptr, 10);
      // Takes a 16-bit unit in signed or unsigned form: -10179 and 55357 both pass.
      if (value < -32768 || value > 65535) return At(start, "\\u out of range");
    }
    if (pos < doc.size() && doc[pos] == ' ') ++pos;
  }
  if (depth != 0) return "the braces do not balance: " + std::to_string(depth) + " left open";
  return {};
}

}  // namespace vantrel::fuzz
