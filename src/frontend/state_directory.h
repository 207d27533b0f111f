#pragma once

#include <filesystem>

namespace vantrel::frontend {

// The directory of the session log of both programs: vantrel/ in
// $XDG_STATE_HOME, or in ~/.local/state when that is unset, empty or not an
// absolute path. Empty when neither gives an absolute directory.
std::filesystem::path SessionLogDirectory(const char* xdgStateHome, const char* home);
// The same from this process's environment; on Windows vantrel\ in
// %LOCALAPPDATA%.
std::filesystem::path DefaultSessionLogDirectory();

// The history of every job: this file in the session log's directory.
inline constexpr char kHistoryFileName[] = "history.sqlite3";
// DefaultSessionLogDirectory() / kHistoryFileName; empty when that
// directory is.
std::filesystem::path DefaultHistoryFile();

}  // namespace vantrel::frontend
