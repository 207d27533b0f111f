#pragma once

#include <string>

#include "base/result.h"

namespace vantrel::base {

// The kind of failure a system error number (errno) stands for: permission
// denied for EACCES and EPERM, not found for ENOENT, ENODEV and ENXIO, busy
// for EBUSY, an I/O error for the rest (and for 0).
Error::Kind ErrnoKind(int code);

// `text` followed by the system's words for `code` ("cannot open X: No such
// file or directory"), `text` alone when `code` is 0, of ErrnoKind's kind.
Error ErrnoError(const std::string& text, int code);
// The system's words for `code` alone, of ErrnoKind's kind, for a caller
// that puts its own context before them (Error::Within).
Error ErrnoError(int code);

}  // namespace vantrel::base
