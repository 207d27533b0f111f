#pragma once

#include <array>
#include <string>

namespace vantrel::app {

// The program's own release number, shown in the version line.
inline constexpr std::array<unsigned, 4> kRelease = {0, 0, 6, 0};

// The release number as text, "0.0.6.0".
inline std::string ReleaseText() {
  return std::to_string(kRelease[0]) + "." + std::to_string(kRelease[1]) + "." +
         std::to_string(kRelease[2]) + "." + std::to_string(kRelease[3]);
}

}  // namespace vantrel::app
