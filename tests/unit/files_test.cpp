// The file helpers that keep the backup and the upgrade record safe: the
// digest, reading only a private file, writing whole files, the lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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
  struct Case {
    const char* name;
    PrivateFileRead::Status status;
    const char* error;
    Problem problem;  // what the operator would put right
  };
  const Case cases[] = {
      {"good", PrivateFileRead::Status::kOk, "", Problem::kNone},
      {"missing", PrivateFileRead::Status::kMissing, "", Problem::kNone},
      {"shared", PrivateFileRead::Status::kRefused, "others may write shared", Problem::kWritableByOthers},
      {"open", PrivateFileRead::Status::kRefused, "others may write open", Problem::kWritableByOthers},
      {"long", PrivateFileRead::Status::kRefused, "long is 6 bytes, more than 5", Problem::kTooLarge},
      {"folder", PrivateFileRead::Status::kRefused, "folder is not a regular file", Problem::kKind},
      {"link", PrivateFileRead::Status::kRefused, "link is a symbolic link", Problem::kKind},
      {"pipe", PrivateFileRead::Status::kRefused, "pipe is not a regular file", Problem::kKind},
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
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_EQ(read.content.size(), c.status == PrivateFileRead::Status::kOk ? 5u : 0u);
  }
}

// The write fault of the tests fails an AtomicFile as a full disk would:
// nothing appears under the target's name, and only the files it names
// are hit.
TEST_F(FilesTest, WriteFaultFailsOnlyTheFilesItNames) {
  SetWriteFaultForTesting([](const fs::path& target) { return target.filename() == "full" ? ENOSPC : 0; });
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(dir / "full", Bytes("x"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(WriteFileAtomically(dir / "room", Bytes("x"), error)) << error;
  SetWriteFaultForTesting({});
  EXPECT_TRUE(WriteFileAtomically(dir / "full", Bytes("x"), error)) << error;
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
    std::string error;
    auto file = AtomicFile::Create(target, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Write(Bytes("half")));
    // Dropped without a commit: the old content stays, nothing is left.
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(target, Bytes("new"), error)) << error;
  const auto read = ReadPrivateFile(target, 10);
  ASSERT_EQ(read.status, PrivateFileRead::Status::kOk) << read.error;
  EXPECT_EQ(std::string(read.content.begin(), read.content.end()), "new");
#ifndef _WIN32
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(WriteFileAtomically(dir / "no" / "such", Bytes("x"), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(FilesTest, SecondLockOnAFileIsBusyUntilTheFirstGoes) {
  std::string error;
  std::optional<FileLock> first;
  std::optional<FileLock> second;
  ASSERT_EQ(FileLock::TryAcquire(dir / "lock", first, error), FileLock::Status::kLocked) << error;
  EXPECT_EQ(FileLock::TryAcquire(dir / "lock", second, error), FileLock::Status::kBusy);
  EXPECT_FALSE(second);
  first.reset();
  EXPECT_EQ(FileLock::TryAcquire(dir / "lock", second, error), FileLock::Status::kLocked);
#ifndef _WIN32
  fs::create_symlink(dir / "lock", dir / "link");
  std::optional<FileLock> viaLink;
  EXPECT_EQ(FileLock::TryAcquire(dir / "link", viaLink, error), FileLock::Status::kError);
#endif
}

}  // namespace
}  // namespace vantrel::base
