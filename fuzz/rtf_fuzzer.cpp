// Console runs of any text and any format, written as a Rich Text Format
// document: the document is always one balanced group of well-formed
// control words and 7-bit text (see rtf_checker.h).
//
// The input is text; an escape byte (0x1B) starts a new run and is followed
// by its format: flags (bit 0 bold, bit 1 italic, bit 2 underline, bit 3 a
// face of its own follows as a length byte and its bytes), three colour
// bytes and a 16-bit signed height. Two escape bytes stand for one in the
// text. Plain text, a log transcript say, is one run in the default format.

#include <cstdint>
#include <string>
#include <vector>

#include "console/console_log.h"
#include "console/rtf_writer.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "rtf_checker.h"

namespace {

using namespace vantrel;
constexpr std::uint8_t kEscape = 0x1B;

console::CharFormat ReadFormat(std::uint8_t flags, fuzz::FuzzInput& input) {
  console::CharFormat format;
  format.bold = flags & 1;
  format.italic = flags & 2;
  format.underline = flags & 4;
  if (flags & 8) {
    const auto face = input.Bytes(input.Byte());
    format.face.assign(face.begin(), face.end());
  }
  const console::COLORREF red = input.Byte();
  const console::COLORREF green = input.Byte();
  format.colour = red | green << 8 | console::COLORREF{input.Byte()} << 16;
  format.height = static_cast<std::int16_t>(input.Word());
  return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  std::vector<console::TextRun> runs(1);
  while (!input.Empty()) {
    const std::uint8_t byte = input.Byte();
    if (byte != kEscape) {
      runs.back().text += static_cast<char>(byte);
      continue;
    }
    const std::uint8_t next = input.Byte();
    if (next == kEscape)
      runs.back().text += static_cast<char>(kEscape);
    else
      runs.push_back({{}, ReadFormat(next, input)});
  }
  const std::string document = console::WriteRtf(runs);
  const std::string problem = fuzz::CheckRtfDocument(document);
  if (!problem.empty()) fuzz::Require(false, problem.c_str());
  return 0;
}
