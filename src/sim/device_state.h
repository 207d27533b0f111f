#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sim/flash_layout.h"

namespace vantrel::sim {

enum class Personality { kApplication, kBootloader };

// "application" or "bootloader".
std::string_view PersonalityName(Personality personality);

// What an emulated device keeps between runs: the personality it was in
// and its whole flash.
struct DeviceState {
  Personality personality = Personality::kApplication;
  Flash flash{};

  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// The state file is text:
//   Vantrel emulated device state 1
//   personality application
//   row 0 <128 hexadecimal digits>
//   ...
//   row 255 <128 hexadecimal digits>
// Writing goes through a temporary file that replaces `path` at the end, so
// an interrupted save never leaves half a file. A failure's detail says
// what is wrong (and on which line) in a sentence: kNotFound for a missing
// file, kIo for anything else.
base::Result<void> SaveDeviceState(const std::string& path, const DeviceState& state);
base::Result<DeviceState> LoadDeviceState(const std::string& path);

}  // namespace vantrel::sim
