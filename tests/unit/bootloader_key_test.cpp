/*
 * Checks how a bootloader key is obtained: built in by default, parsed from a string, taken from
 * an environment variable or read from a file. A refusal comes back as an error result, and the
 * string and file tests also look for refused content in its text, which must not be there. The
 * environment test changes state shared by the whole process, so it removes the variable again
 * when done. The file tests write real files into a temporary directory that goes away with its
 * owner.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "device/bootloader_key.h"
#include "support/temp_dir.h"

using vantrel::device::BootloaderKey;

TEST(BootloaderKey, BuiltInKeyIs25PrintableCharacters) {
  const BootloaderKey key;
  // The limits are inclusive: 0x20 is the space and 0x7E the tilde, the ends of printable ASCII.
  for (const auto byte : key.bytes()) {
    EXPECT_GE(byte, 0x20);
    EXPECT_LE(byte, 0x7E);
  }
}

TEST(BootloaderKey, ParseRefusesWrongLengthAndUnprintableCharacters) {
  const std::string good(25, 'k');
  ASSERT_TRUE(BootloaderKey::Parse(good));
  EXPECT_EQ(BootloaderKey::Parse(good)->bytes()[0], 'k');

  // The first two miss the length by one on either side. The last two are 25 characters long, so
  // only their last character can be the reason: the tab (0x09) lies below the printable range,
  // 0xE9 above it.
  for (const std::string& bad : {std::string(24, 'k'), std::string(26, 'k'),
                                std::string(24, 'k') + "\t", std::string(24, 'k') + "\xe9"}) {
    const auto parsed = BootloaderKey::Parse(bad);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, vantrel::base::Error::Kind::kInvalidInput);
    const std::string error = parsed.error().detail;
    EXPECT_NE(error.find("25 printable ASCII characters"), std::string::npos) << error;
    // The refused value itself is never repeated in the message.
    EXPECT_EQ(error.find(bad), std::string::npos);
  }
}

// Sets (or with null, removes) a variable of this process's environment.
void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value given to _putenv_s removes the variable, so null and "" come to the same here.
  _putenv_s(name, value == nullptr ? "" : value);
#else
  // The last argument of setenv makes it replace a value that is already set.
  if (value == nullptr)
    ::unsetenv(name);
  else
    ::setenv(name, value, 1);
#endif
}

TEST(BootloaderKey, EnvironmentOverridesTheBuiltInKey) {
  // Removed first, so that a value inherited from the shell can not decide the result.
  SetEnvironment(BootloaderKey::kEnvironmentVariable, nullptr);
  EXPECT_EQ(BootloaderKey::FromEnvironment().value(), BootloaderKey());

  SetEnvironment(BootloaderKey::kEnvironmentVariable, std::string(25, 'z').c_str());
  // Index 24 is the last of the 25 bytes, so the value was taken to its end.
  EXPECT_EQ(BootloaderKey::FromEnvironment()->bytes()[24], 'z');

  // A variable that is set but bad is an error that names the variable; the built-in key does not
  // quietly take its place.
  SetEnvironment(BootloaderKey::kEnvironmentVariable, "short");
  const auto refused = BootloaderKey::FromEnvironment();
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error().detail.find("VANTREL_BOOTLOADER_KEY"), std::string::npos);
  SetEnvironment(BootloaderKey::kEnvironmentVariable, nullptr);
}

TEST(BootloaderKey, FromFileReadsTheFirstLine) {
  const vantrel::testing::TempDir dir("vantrel-key");
  const std::string path = (dir / "key.txt").string();
  // Binary mode keeps "\r\n" as written on every system. The carriage return must not count as
  // part of the line: with it the key would have 26 characters and be refused.
  std::ofstream(path, std::ios::binary) << std::string(25, 'f') << "\r\nrest\n";
  const auto key = BootloaderKey::FromFile(path);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(key->bytes()[0], 'f');
  EXPECT_FALSE(BootloaderKey::FromFile(path + ".missing"));
}

// Every kind of path the operator may give: what is refused says why and
// never holds the file's content; a key that others may read is used, with
// a warning.
TEST(BootloaderKey, FromFileTakesOnlyASmallRegularFileAndWarnsWhenOthersMayReadIt) {
  namespace fs = std::filesystem;
  const vantrel::testing::TempDir scratch("vantrel-key-files");
  const fs::path& dir = scratch.path();
  const std::string key(25, 'k');
  // Makes a file and returns its path, so a row of the table below can create its own file in
  // place. The mode is set by chmod after writing, because the mode given at creation would be cut
  // down by the umask.
  const auto write = [&](const std::string& name, const std::string& content, mode_t mode) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
#ifdef _WIN32
    (void)mode;
#else
    ::chmod(path.c_str(), mode);
#endif
    return path.string();
  };
  const std::string fifo = (dir / "fifo").string();
#ifdef _WIN32
  // Windows has no named pipes among files, no /dev and no read permission
  // for others.
  const std::set<std::string> linuxOnly = {"named pipe without a writer", "device",
                                           "readable by all", "readable by the group",
                                           "readable by others only"};
#else
  const std::set<std::string> linuxOnly;
  // Nobody opens the writing end, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
  const std::string sparse = write("sparse", "", 0600);
  fs::resize_file(sparse, 256u << 20);  // like /dev/zero read as a file, without the disk

  struct Case {
    const char* what;
    std::string path;
    const char* error;    // empty: the key is read
    const char* warning;  // empty: none
  };
  // The key and its newline take 26 bytes, so 4071 more make 4097, one over the limit, and 4070
  // more make exactly 4096. The "readable by the group" and "readable by others only" keys have no
  // newline, so a first line that ends with the file counts too.
  const Case cases[] = {
      {"missing", (dir / "missing").string(), "No such file or directory", ""},
      {"directory", dir.string(), "is not a regular file", ""},
      {"named pipe without a writer", fifo, "is not a regular file", ""},
      {"device", "/dev/zero", "is not a regular file", ""},
      {"huge", sparse, "is larger than 4096 bytes", ""},
      {"one byte too many", write("4097", key + "\n" + std::string(4097 - 26, 'x'), 0600),
       "is larger than 4096 bytes", ""},
      {"largest", write("4096", key + "\n" + std::string(4096 - 26, 'x'), 0600), "", ""},
      {"private", write("private", key + "\n", 0600), "", ""},
      {"readable by all", write("world", key + "\n", 0644), "", "may be read by other users"},
      {"readable by the group", write("group", key, 0640), "", "may be read by other users"},
      {"readable by others only", write("others", key, 0604), "", "may be read by other users"},
      {"bad key", write("bad", "secret-but-short\n", 0600), "25 printable ASCII", ""},
  };
  for (const Case& c : cases) {
    if (linuxOnly.contains(c.what)) continue;
    SCOPED_TRACE(c.what);
    // Fresh for each case, so a warning from an earlier file can not pass for this one's.
    std::string warning;
    const auto read = BootloaderKey::FromFile(c.path, &warning);
    const std::string error = read.error().detail;
    if (*c.error == 0) {
      ASSERT_TRUE(read) << error;
      EXPECT_EQ(read->bytes()[24], 'k');
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find(c.path), std::string::npos) << error;
      // These are pieces of what the refused files hold: the short key, the good key and the
      // padding. As the message must contain the path, no file name above may contain one of them.
      EXPECT_EQ(error.find("secret"), std::string::npos) << error;
      EXPECT_EQ(error.find("kkkk"), std::string::npos) << error;
      EXPECT_EQ(error.find("xxxx"), std::string::npos) << error;
    }
    // Compared both ways: a warning where none is expected fails as well, also for a refused file.
    EXPECT_EQ(warning.empty(), *c.warning == 0) << warning;
    if (*c.warning != 0) {
      EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
      EXPECT_EQ(warning.find(key), std::string::npos) << warning;
    }
  }
}
