#pragma once

#include <filesystem>

namespace vantrel::base {

// Failures of the file helpers on demand, for tests: a full disk, a
// read-only file system or a failed rename without making one. The file
// helpers (AtomicFile, OpenForAppend) ask InjectedFileFault before each
// operation of theirs; nothing arms a fault outside tests.

enum class FileOperation {
  kCreate,  // a file made: AtomicFile's temporary file, a file opened to append
  kWrite,   // a write of AtomicFile
  kRename,  // AtomicFile's rename onto the final name
};

// Makes the `first`-th operation of `operation` from now on (1: the next
// one) on a file in `directory` or below it fail with the system error
// `error` (an errno value: ENOSPC, EROFS, EIO, ...), and the `count` - 1
// after it too (kEvery: all of them, as a disk that stays full). An empty
// `directory` stands for every file. Replaces the fault armed before for
// `operation`.
inline constexpr int kEvery = -1;
void FailFileOperation(FileOperation operation, int error, int first = 1, int count = 1,
                       const std::filesystem::path& directory = {});
// Disarms every fault.
void ClearFileFaults();

// For the file helpers: the errno that this operation of `operation` on
// `file` is to fail with, or 0 when it is to be attempted. Counts the
// operation when the fault is about that file.
int InjectedFileFault(FileOperation operation, const std::filesystem::path& file);

}  // namespace vantrel::base
