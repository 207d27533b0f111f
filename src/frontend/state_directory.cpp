#include "frontend/state_directory.h"

#include <cstdlib>

namespace vantrel::frontend {

namespace {

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::filesystem::path SessionLogDirectory(const char* xdgStateHome, const char* home) {
  if (Absolute(xdgStateHome)) return std::filesystem::path(xdgStateHome) / "vantrel";
  if (Absolute(home)) return std::filesystem::path(home) / ".local" / "state" / "vantrel";
  return {};
}

std::filesystem::path DefaultSessionLogDirectory() {
  return SessionLogDirectory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

}  // namespace vantrel::frontend
