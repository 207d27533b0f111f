#pragma once

#include <string>

namespace vantrel::app {

// The two names under which a window keeps other copies of itself from
// starting (on Linux lock files, on Windows named mutexes), and what the
// copy that finds one of them taken says before it ends.
inline constexpr char kFirstGuard[] = "{A3F31077923E447CB7E532595EF67D21}";
inline constexpr char kSecondGuard[] = "{023078A3-C1BE-404c-A727-5428AB9F9A7A}";
inline constexpr char kAlreadyRunning[] = "已经运行了一个程序，禁止同时开启两个相同的程序!";
// The same in English, for whoever does not read the line above (or has no
// font for it).
inline constexpr char kAlreadyRunningEnglish[] =
    "Vantrel is already running. Two copies of it can not run at the same time.";
// The message of the second copy: both lines, the running copy's window
// brought to the front meanwhile.
inline std::string AlreadyRunningMessage() {
  return std::string(kAlreadyRunning) + "\n" + kAlreadyRunningEnglish;
}

}  // namespace vantrel::app
