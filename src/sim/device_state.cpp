#include "sim/device_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/text.h"

namespace vantrel::sim {

namespace {

constexpr std::string_view kFirstLine = "Vantrel emulated device state 1";
constexpr std::string_view kPersonalityPrefix = "personality ";
// Far more than the rows take (about 35 KB): a file that is larger is no
// state file.
constexpr std::size_t kMaxStateFileSize = 1 << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses "row <index> <128 hexadecimal digits>" for the expected index.
bool ParseRow(std::string_view line, unsigned index, Row& row) {
  // The space after the index keeps "row 1 " from matching row 12. As the caller counts the index
  // up, a missing, repeated or misplaced row fails here.
  const std::string prefix = "row " + std::to_string(index) + " ";
  if (line.substr(0, prefix.size()) != prefix) return false;
  line.remove_prefix(prefix.size());
  if (line.size() != 2 * kRowSize) return false;
  for (std::size_t i = 0; i < kRowSize; ++i) {
    const int high = HexDigit(line[2 * i]);
    const int low = HexDigit(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 165. A bad digit further on
    // leaves the row partly written, so the caller must drop it on failure.
    row[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

std::string_view PersonalityName(Personality personality) {
  return personality == Personality::kApplication ? "application" : "bootloader";
}

base::Result<void> SaveDeviceState(const std::string& path, const DeviceState& state) {
  const std::string temporary = path + ".tmp";
  const std::string shown = base::ShownPath(path);
  // Whatever stands at the temporary name (a named pipe would hold the
  // program) goes; a new file is made there.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kFirstLine << '\n' << kPersonalityPrefix << PersonalityName(state.personality) << '\n';
    for (unsigned index = 0; index < kRowCount; ++index)
      out << "row " << index << ' ' << base::HexBytes(state.flash[index], "") << '\n';
    out.flush();
    if (!out) {
      const int reason = errno;
      std::remove(temporary.c_str());
      return base::Error{base::Error::Kind::kIo, "Can not write the device state file " + shown +
                                                     ": " + std::strerror(reason) + "."};
    }
  }
  // std::filesystem replaces the old file on every system (std::rename does
  // not on Windows).
  if (std::error_code code; std::filesystem::rename(temporary, path, code), code) {
    std::remove(temporary.c_str());
    return base::Error{base::Error::Kind::kIo,
                       "Can not write the device state file " + shown + ": " + code.message() + "."};
  }
  return {};
}

base::Result<DeviceState> LoadDeviceState(const std::string& path) {
  using Kind = base::Error::Kind;
  const std::string shown = base::ShownPath(path);
  // Read without waiting: a named pipe or a device in the file's place is
  // refused at once.
  const base::PrivateFileRead file = base::ReadRegularFile(path, kMaxStateFileSize);
  if (file.status == base::PrivateFileRead::Status::kMissing) {
    return base::Error{Kind::kNotFound, "Can not read the device state file " + shown + ": " +
                                            std::strerror(ENOENT) + "."};
  }
  if (file.status == base::PrivateFileRead::Status::kRefused) {
    return base::Error{Kind::kIo, "The device state file " + file.error.detail + "."};
  }
  std::istringstream in(std::string(file.content.begin(), file.content.end()));
  std::size_t lineNumber = 0;
  std::string line;
  const auto nextLine = [&] {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++lineNumber;
    return true;
  };
  const auto fail = [&](const std::string& what) {
    return base::Error{Kind::kIo, shown + " line " + std::to_string(lineNumber) + ": " + what};
  };

  if (!nextLine() || line != kFirstLine) {
    lineNumber = 1;
    return fail("not an emulated device state file.");
  }
  DeviceState state;
  if (!nextLine()) {
    return base::Error{Kind::kIo, shown + ": the file ends before the personality."};
  }
  const std::string_view personality = std::string_view(line).substr(
      line.rfind(kPersonalityPrefix, 0) == 0 ? kPersonalityPrefix.size() : line.size());
  if (personality == PersonalityName(Personality::kApplication))
    state.personality = Personality::kApplication;
  else if (personality == PersonalityName(Personality::kBootloader))
    state.personality = Personality::kBootloader;
  else
    return fail("expected \"personality application\" or \"personality bootloader\".");

  for (unsigned index = 0; index < kRowCount; ++index) {
    if (!nextLine()) {
      return base::Error{Kind::kIo, shown + ": the file ends after " + std::to_string(index) +
                                        " of " + std::to_string(kRowCount) + " rows."};
    }
    if (!ParseRow(line, index, state.flash[index]))
      return fail("expected \"row " + std::to_string(index) + "\" and " +
                  std::to_string(2 * kRowSize) + " hexadecimal digits.");
  }
  while (nextLine())
    if (!line.empty()) return fail("unexpected text after the last row.");
  return state;
}

}  // namespace vantrel::sim
