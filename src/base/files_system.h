#pragma once

// What files_common.cpp and each system's files*.cpp share beyond
// base/files.h; private to vantrel_base.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/files.h"

namespace vantrel::base {

// Reads at most buffer.size() bytes from `fd`: the number read, 0 at the
// end of the file, or -1 with errno set. One implementation per system.
std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> buffer);

// Reads `fd`, a file of ReadPrivateFile's that passed its checks, to its
// end: kOk with its content, or kRefused when it can not be read or holds
// more than `maxSize` bytes after all (it may have grown since it was
// looked at). `name` is the file's name in the error.
PrivateFileRead ReadCheckedFile(int fd, std::size_t maxSize, const std::string& name);

#ifdef _WIN32
// Why ReadPrivateFile may not trust a file with the security descriptor
// `descriptor` (a SECURITY_DESCRIPTOR), named `name`, as Linux asks of a
// file's owner and mode: it must belong to this process's user (or to the
// owner its token gives what it creates, the Administrators group for an
// elevated administrator), and neither Everyone, Authenticated Users nor
// Users may write it, change its access list or its owner; a missing or
// null access list lets everyone. Empty when it may be trusted.
std::string SecurityProblem(const void* descriptor, const std::string& name);
#endif

}  // namespace vantrel::base
