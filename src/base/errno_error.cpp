/*
 * Turns an errno value into an Error, pairing a coarse kind for callers to branch on with
 * strerror's words for people to read.
 */
#include "base/errno_error.h"

#include <cerrno>
#include <cstring>

namespace vantrel::base {

Error::Kind ErrnoKind(int code) {
  switch (code) {
    case EACCES:
    case EPERM: return Error::Kind::kPermissionDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO: return Error::Kind::kNotFound;
    case EBUSY: return Error::Kind::kBusy;
    default: return Error::Kind::kIo;
  }
}

Error ErrnoError(const std::string& text, int code) {
  // Without this test, code 0 would add strerror's words for success.
  return {ErrnoKind(code), code == 0 ? text : text + ": " + std::strerror(code)};
}

Error ErrnoError(int code) { return {ErrnoKind(code), std::strerror(code)}; }

}  // namespace vantrel::base
