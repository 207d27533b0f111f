/*
 * Derives the places of the session log and the history from environment variables alone, without
 * looking at the disk. An empty path means that there is no usable place.
 */
#include "frontend/state_directory.h"

#include <cstdlib>

namespace vantrel::frontend {

namespace {

// std::getenv gives null for an unset variable; an empty text fails on its terminating zero.
bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::filesystem::path SessionLogDirectory(const char* xdgStateHome, const char* home) {
  if (Absolute(xdgStateHome)) return std::filesystem::path(xdgStateHome) / "vantrel";
  if (Absolute(home)) return std::filesystem::path(home) / ".local" / "state" / "vantrel";
  return {};
}

std::filesystem::path DefaultSessionLogDirectory() {
#ifdef _WIN32
  // Windows programs keep such state in the user's local application data.
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && std::filesystem::path(local).is_absolute())
    return std::filesystem::path(local) / "vantrel";
  return {};
#else
  return SessionLogDirectory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
#endif
}

std::filesystem::path DefaultHistoryFile() {
  const std::filesystem::path directory = DefaultSessionLogDirectory();
  // Joined to an empty path, the file name alone would point into the working directory.
  return directory.empty() ? directory : directory / kHistoryFileName;
}

}  // namespace vantrel::frontend
