// The file helpers that keep the backup and the upgrade record safe: the
// digest, reading only a private file, writing whole files, the lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/file_faults.h"
#include "base/files.h"
#include "base/sha256.h"
#include "support/temp_dir.h"

namespace vantrel::base {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(Bytes("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(Bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding.
  EXPECT_EQ(Sha256Hex(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(Bytes(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

class FilesTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::string& content, mode_t mode = 0600) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
#ifdef _WIN32
    (void)mode;  // the folder's access list decides on Windows
#else
    ::chmod(path.c_str(), mode);
#endif
    return path;
  }
  vantrel::testing::TempDir scratch{"vantrel-files"};
  fs::path dir = scratch.path();
};

TEST_F(FilesTest, ReadPrivateFileTakesOnlyAPrivateRegularFileOfItsSize) {
  Write("good", "12345");
  Write("shared", "12345", 0620);
  Write("open", "12345", 0602);
  Write("long", "123456");
  fs::create_directory(dir / "folder");
  using Problem = PrivateFileRead::Problem;
  using Kind = Error::Kind;
  struct Case {
    const char* name;
    PrivateFileRead::Status status;
    Kind kind;
    const char* error;
    Problem problem;  // what the operator would put right
  };
  const Case cases[] = {
      {"good", PrivateFileRead::Status::kOk, Kind::kNone, "", Problem::kNone},
      {"missing", PrivateFileRead::Status::kMissing, Kind::kNotFound, "", Problem::kNone},
      {"shared", PrivateFileRead::Status::kRefused, Kind::kRefused, "others may write shared",
       Problem::kWritableByOthers},
      {"open", PrivateFileRead::Status::kRefused, Kind::kRefused, "others may write open",
       Problem::kWritableByOthers},
      {"long", PrivateFileRead::Status::kRefused, Kind::kRefused, "long is 6 bytes, more than 5",
       Problem::kTooLarge},
      {"folder", PrivateFileRead::Status::kRefused, Kind::kRefused, "folder is not a regular file",
       Problem::kKind},
      {"link", PrivateFileRead::Status::kRefused, Kind::kRefused, "link is a symbolic link",
       Problem::kKind},
      {"pipe", PrivateFileRead::Status::kRefused, Kind::kRefused, "pipe is not a regular file",
       Problem::kKind},
  };
#ifdef _WIN32
  // Windows has no write bits for others nor named pipes in folders, and
  // making a link needs a privilege: those cases are Linux's.
  const std::set<std::string> linuxOnly = {"shared", "open", "link", "pipe"};
#else
  const std::set<std::string> linuxOnly;
  fs::create_symlink(dir / "good", dir / "link");
  ::mkfifo((dir / "pipe").c_str(), 0600);
#endif
  for (const Case& c : cases) {
    if (linuxOnly.contains(c.name)) continue;
    SCOPED_TRACE(c.name);
    const auto read = ReadPrivateFile(dir / c.name, 5);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.error.kind, c.kind);
    EXPECT_EQ(read.error.detail, c.error);
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_EQ(read.content.size(), c.status == PrivateFileRead::Status::kOk ? 5u : 0u);
  }
}

// The write fault of the tests fails an AtomicFile as a full disk would:
// nothing appears under the target's name, and only the files it names
// are hit.
// A fault armed for one file fails that file's writes and no other's.
TEST_F(FilesTest, WriteFaultFailsOnlyTheFileItNames) {
  FailFileOperation(FileOperation::kWrite, ENOSPC, 1, kEvery, dir / "full");
  const Result<void> full = WriteFileAtomically(dir / "full", Bytes("x"));
  EXPECT_FALSE(full);
  EXPECT_NE(full.error().detail.find(std::strerror(ENOSPC)), std::string::npos)
      << full.error().detail;
  Result<void> written = WriteFileAtomically(dir / "room", Bytes("x"));
  EXPECT_TRUE(written) << written.error().detail;
  ClearFileFaults();
  written = WriteFileAtomically(dir / "full", Bytes("x"));
  EXPECT_TRUE(written) << written.error().detail;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "no temporary file left behind";
}

// A directory held open is found again after it was moved, also when
// another one took its old name.
TEST_F(FilesTest, HeldDirectoryFollowsItsDirectory) {
  fs::create_directory(dir / "backups");
  const HeldDirectory held = HeldDirectory::Open(dir / "backups");
  ASSERT_TRUE(held.Valid());
  EXPECT_TRUE(fs::equivalent(held.CurrentPath(), dir / "backups"));
  fs::rename(dir / "backups", dir / "moved");
  fs::create_directory(dir / "backups");
#ifdef _WIN32
  std::error_code error;
  if (!fs::equivalent(held.CurrentPath(), dir / "moved", error))
    GTEST_SKIP() << "this system keeps a directory handle's first name after a rename (Wine does)";
#endif
  EXPECT_TRUE(fs::equivalent(held.CurrentPath(), dir / "moved")) << held.CurrentPath();
  EXPECT_FALSE(HeldDirectory::Open(dir / "none").Valid());
}

TEST_F(FilesTest, AtomicFileAppearsOnlyWholeAndPrivate) {
  const fs::path target = Write("target", "old");
  {
    Result<AtomicFile> file = AtomicFile::Create(target);
    ASSERT_TRUE(file) << file.error().detail;
    ASSERT_TRUE(file->Write(Bytes("half")));
    // Dropped without a commit: the old content stays, nothing is left.
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  const Result<void> written = WriteFileAtomically(target, Bytes("new"));
  ASSERT_TRUE(written) << written.error().detail;
  const auto read = ReadPrivateFile(target, 10);
  ASSERT_EQ(read.status, PrivateFileRead::Status::kOk) << read.error.detail;
  EXPECT_EQ(std::string(read.content.begin(), read.content.end()), "new");
#ifndef _WIN32
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  const Result<void> nowhere = WriteFileAtomically(dir / "no" / "such", Bytes("x"));
  EXPECT_EQ(nowhere.error().kind, Error::Kind::kNotFound) << "its directory is not there";
  EXPECT_FALSE(nowhere.error().detail.empty());
}

// A file that can not be written says why in the system's words, whichever
// step failed, with the kind of the system's error; the target keeps what it
// held and no temporary file stays.
TEST_F(FilesTest, FailedAtomicWriteSaysWhyAndLeavesTheTargetAsItWas) {
  struct Case {
    FileOperation operation;
    int error;
    const char* says;
    Error::Kind kind;
  };
  const Case cases[] = {
      {FileOperation::kCreate, EROFS, "can not create ", Error::Kind::kIo},
      {FileOperation::kCreate, EACCES, "can not create ", Error::Kind::kPermissionDenied},
      {FileOperation::kWrite, ENOSPC, "can not write ", Error::Kind::kIo},
      {FileOperation::kRename, EIO, "can not rename ", Error::Kind::kIo},
      {FileOperation::kRename, EPERM, "can not rename ", Error::Kind::kPermissionDenied},
  };
  const fs::path target = Write("target", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.says) + std::strerror(c.error));
    FailFileOperation(c.operation, c.error);
    const Result<void> written = WriteFileAtomically(target, Bytes("new"));
    ClearFileFaults();
    const std::string& error = written.error().detail;
    EXPECT_EQ(written.error().kind, c.kind);
    EXPECT_EQ(error.find(c.says), 0u) << error;
    EXPECT_NE(error.find(std::string(": ") + std::strerror(c.error)), std::string::npos) << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    const auto read = ReadPrivateFile(target, 10);
    EXPECT_EQ(std::string(read.content.begin(), read.content.end()), "old");
  }
  // A disk that fills up after the first write: the second one fails, and
  // every one after it; files elsewhere are not on that disk.
  const fs::path full = dir / "full";
  fs::create_directory(full);
  FailFileOperation(FileOperation::kWrite, ENOSPC, 2, kEvery, full);
  const Result<void> elsewhere = WriteFileAtomically(dir / "elsewhere", Bytes("x"));
  EXPECT_TRUE(elsewhere) << elsewhere.error().detail;
  Result<AtomicFile> file = AtomicFile::Create(full / "target");
  ASSERT_TRUE(file) << file.error().detail;
  EXPECT_TRUE(file->Write(Bytes("first")));
  EXPECT_FALSE(file->Write(Bytes("second")));
  EXPECT_EQ(file->Commit().error(),
            (Error{Error::Kind::kIo,
                   "can not write " + (full / "target").string() + ": " + std::strerror(ENOSPC)}));
  EXPECT_EQ(InjectedFileFault(FileOperation::kWrite, full / "x"), ENOSPC) << "the disk stays full";
  ClearFileFaults();
}

// The lock of a directory is the directory's own: nothing is made in it, so
// a read-only directory takes it too, and every name of one directory
// meets the same lock. Only a lock held elsewhere is kBusy, which the jobs
// answer with "wait until that job ends"; a directory that can not be used
// is any other kind.
TEST_F(FilesTest, SecondLockOnADirectoryIsBusyUntilTheFirstGoesAndLeavesNothingThere) {
  using Kind = Error::Kind;
  const fs::path locked = dir / "backups";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  {
    const Result<DirectoryLock> first = DirectoryLock::TryAcquire(locked);
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_EQ(DirectoryLock::TryAcquire(locked).error(),
              (Error{Kind::kBusy, "another job holds " + locked.string()}));
    // Another spelling of the same directory.
    EXPECT_EQ(DirectoryLock::TryAcquire(dir / "backups" / ".." / "backups" / "").error().kind,
              Kind::kBusy);
#ifdef _WIN32
    EXPECT_EQ(DirectoryLock::TryAcquire(dir / "BACKUPS").error().kind, Kind::kBusy)
        << "Windows names differ in case only";
#endif
    EXPECT_TRUE(DirectoryLock::TryAcquire(dir)) << "its parent is another directory";
  }
  EXPECT_TRUE(DirectoryLock::TryAcquire(locked)) << "free again once the first went";
  EXPECT_TRUE(fs::is_empty(locked));
  fs::permissions(locked, fs::perms::owner_all);

  Write("plain", "x");
  const struct {
    const char* name;
    Kind kind;
  } unusable[] = {{"missing", Kind::kNotFound}, {"plain", Kind::kIo}};
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.name);
    const Result<DirectoryLock> lock = DirectoryLock::TryAcquire(dir / c.name);
    EXPECT_EQ(lock.error().kind, c.kind);
    EXPECT_EQ(lock.error().detail.find("can not open " + (dir / c.name).string() + ": "), 0u)
        << lock.error().detail;
  }
}

#ifndef _WIN32
// A program started with standard output (or input, or error) closed: each
// closed one is put on the null device, so a file opened after that never
// becomes standard output. Run in a child, whose descriptors may be closed.
TEST_F(FilesTest, ClosedStandardDescriptorsAreOpenedOnTheNullDevice) {
  const fs::path file = dir / "opened";
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(closed);
      OpenStandardDescriptors();
      const Result<UniqueFd> opened = OpenForAppend(file);
      struct stat standard {}, null {};
      const bool onNull = ::fstat(closed, &standard) == 0 && ::stat("/dev/null", &null) == 0 &&
                          standard.st_rdev == null.st_rdev && S_ISCHR(standard.st_mode);
      ::_exit(opened && opened->Get() > 2 && onNull ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}
#endif

}  // namespace
}  // namespace vantrel::base
