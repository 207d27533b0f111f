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

// A program's name and the release, "vantrel-cli 0.0.6.0": what --version
// prints and what heads each job in the session log.
inline std::string ProgramVersion(const std::string& program) {
  return program + " " + ReleaseText();
}

}  // namespace vantrel::app
