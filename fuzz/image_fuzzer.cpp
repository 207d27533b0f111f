// Any bytes as firmware image text. The reader and checker never crash; an
// image that fails the check sends nothing to the device and says so; an
// image that passes is sent exactly as its lines say: one report for each
// begin and end line, two half-page reports for each page line, nothing for
// other lines. A second, plain reading of the image rules here decides
// which texts must pass.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "console/console_log.h"
#include "device/device_link.h"
#include "fuzz_check.h"
#include "unit/scripted_hid.h"
#include "upgrade/firmware_image.h"
#include "upgrade/firmware_source.h"
#include "upgrade/program_firmware.h"

namespace {

using vantrel::fuzz::Require;
using Line = std::vector<std::uint8_t>;

class TextSource final : public vantrel::upgrade::FirmwareSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  std::optional<std::string_view> Image() const override { return text_; }

 private:
  std::string_view text_;
};

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lines a programming pass handles, as bytes, or nullopt when the text
// must be refused: lines end at CR or LF and empty ones do not count; the
// pass ends at the first line of 8 characters or fewer; every line before it
// holds only hexadecimal digits, at most 510; a page line (FF 39) has 156
// digits, its data bytes 12 to 75 sum to byte 76 and bytes 0 to 76 sum to
// byte 77. A text without any line is refused.
std::optional<std::vector<Line>> PlainReading(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    if (i > start) lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  if (lines.empty()) return std::nullopt;
  std::vector<Line> pass;
  for (const std::string_view line : lines) {
    if (line.size() <= 8) break;
    if (line.size() > 510) return std::nullopt;
    Line bytes;
    for (std::size_t i = 0; i < line.size(); i += 2) {
      const int high = Digit(line[i]);
      const int low = i + 1 < line.size() ? Digit(line[i + 1]) : 0;
      if (high < 0 || low < 0) return std::nullopt;
      // A last single digit stands alone as a byte.
      bytes.push_back(static_cast<std::uint8_t>(i + 1 < line.size() ? high << 4 | low : high));
    }
    if (bytes[0] == 0xFF && bytes[1] == 0x39) {
      if (line.size() != 156) return std::nullopt;
      unsigned data = 0;
      for (std::size_t i = 12; i < 76; ++i) data += bytes[i];
      unsigned all = 0;
      for (std::size_t i = 0; i < 77; ++i) all += bytes[i];
      if (static_cast<std::uint8_t>(data) != bytes[76] || static_cast<std::uint8_t>(all) != bytes[77])
        return std::nullopt;
    }
    pass.push_back(std::move(bytes));
  }
  return pass;
}

std::uint8_t At(const Line& line, std::size_t i) { return i < line.size() ? line[i] : 0; }

// The reports a pass sends for `lines`, payload in bytes 1 to 64.
std::vector<vantrel::device::Report> ExpectedReports(const std::vector<Line>& lines) {
  std::vector<vantrel::device::Report> reports;
  for (const Line& line : lines) {
    if (At(line, 0) != 0xFF) continue;
    const std::uint8_t kind = At(line, 1);
    if (kind == 0x38 || kind == 0x3B) {
      vantrel::device::Report report{};
      for (std::size_t i = 0; i < 10; ++i) report[1 + i] = At(line, i);
      reports.push_back(report);
    } else if (kind == 0x39) {
      for (std::size_t half = 0; half < 2; ++half) {
        vantrel::device::Report report{};
        for (std::size_t i = 0; i < 12; ++i) report[1 + i] = At(line, i);
        report[13] = static_cast<std::uint8_t>(half);
        for (std::size_t i = 0; i < 32; ++i) report[14 + i] = At(line, 12 + 32 * half + i);
        unsigned sum = 0;
        for (std::size_t i = 1; i <= 45; ++i) sum += report[i];
        report[46] = static_cast<std::uint8_t>(sum);
        reports.push_back(report);
      }
    }
  }
  return reports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto plain = PlainReading(text);
  const auto image = upgrade::ReadFirmwareImage(text);
  Require(image.has_value() == plain.has_value(), "the image check agrees with the image rules");

  fakes::ScriptedHid hid;
  base::VirtualClock clock;
  device::DeviceLink link(hid.bus);
  Require(link.ConnectBootloader(), "the scripted boot loader is found");
  console::ConsoleLog console;
  const upgrade::WorkflowContext ctx{link, console, clock, {}, {}};
  const TextSource source(text);
  const upgrade::ProgrammingOutcome outcome = upgrade::ProgramFirmware(ctx, source);

  Require(outcome.imageFound == image.has_value(), "the pass runs only for a checked image");
  if (!image) {
    Require(hid.Written().empty(), "nothing is sent for an image that fails the check");
    Require(console.Text() == "Error,Can not find firmware.\r\n", "a refused image says so");
    return 0;
  }
  Require(image->lines.size() == plain->size(), "the pass handles the lines before its end");
  Require(hid.Written() == ExpectedReports(*plain), "the image is sent as its lines say");
  return 0;
}
