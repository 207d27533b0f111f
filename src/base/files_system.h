#pragma once

// What files_common.cpp and each system's files*.cpp share beyond
// base/files.h; private to vantrel_base.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/errno_error.h"
#include "base/files.h"
#include "base/result.h"

namespace vantrel::base {

// The steps of AtomicFile that call the system, one implementation per
// system; the rest of AtomicFile is files_common.cpp's.
// Creates `temporary` for writing, exclusively and never through a link,
// for this user alone: its descriptor; an invalid one when the name is
// taken, so that another is tried; the error ("can not create NAME: why")
// otherwise.
Result<UniqueFd> CreateTemporaryFile(const std::filesystem::path& temporary);
// Flushes the file of `fd` to disk and closes it; the error, its detail the
// system's reason alone, when either fails.
Result<void> FlushAndClose(UniqueFd& fd);
// Renames `from` over `to` and waits until the new name is on disk; the
// error, its detail the system's reason alone, when the rename fails.
Result<void> RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads at most buffer.size() bytes from `fd`: the number read, 0 at the
// end of the file, or -1 with errno set. One implementation per system.
std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> buffer);

// ReadPrivateFile (`privateOnly`) and ReadRegularFile, one implementation
// per system: opens `path` without blocking, never through a link when
// `privateOnly`, checks what it is (and for a private file its owner and
// who may write it) and its size, then reads it with ReadCheckedFile.
// `name` is the file in the errors.
PrivateFileRead ReadFileChecked(const std::filesystem::path& path, std::size_t maxSize,
                                bool privateOnly, const std::string& name);

// Reads `fd`, a file of ReadPrivateFile's that passed its checks, to its
// end: kOk with its content, or kRefused when it can not be read or holds
// more than `maxSize` bytes after all (it may have grown since it was
// looked at). `name` is the file's name in the error.
PrivateFileRead ReadCheckedFile(int fd, std::size_t maxSize, const std::string& name);

// A read refused for `problem`: `error` as it is (the system's when the
// file can not be examined or read), or kRefused with `why` for a file that
// a rule of ReadPrivateFile's refuses.
PrivateFileRead RefusedRead(PrivateFileRead::Problem problem, Error error);
PrivateFileRead RefusedRead(PrivateFileRead::Problem problem, std::string why);

#ifdef _WIN32
// The kind of the system's error `code` (GetLastError, a DWORD):
// kNotFound, kPermissionDenied or kIo, as FileErrorKind.
Error::Kind WindowsErrorKind(unsigned long code);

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
