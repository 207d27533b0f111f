#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "device/bootloader_key.h"

using vantrel::device::BootloaderKey;

TEST(BootloaderKey, BuiltInKeyIs25PrintableCharacters) {
  const BootloaderKey key;
  for (const auto byte : key.bytes()) {
    EXPECT_GE(byte, 0x20);
    EXPECT_LE(byte, 0x7E);
  }
}

TEST(BootloaderKey, ParseRefusesWrongLengthAndUnprintableCharacters) {
  std::string error;
  const std::string good(25, 'k');
  ASSERT_TRUE(BootloaderKey::Parse(good, error));
  EXPECT_EQ(BootloaderKey::Parse(good, error)->bytes()[0], 'k');

  for (const std::string& bad : {std::string(24, 'k'), std::string(26, 'k'),
                                std::string(24, 'k') + "\t", std::string(24, 'k') + "\xe9"}) {
    error.clear();
    EXPECT_FALSE(BootloaderKey::Parse(bad, error));
    EXPECT_NE(error.find("25 printable ASCII characters"), std::string::npos) << error;
    // The refused value itself is never repeated in the message.
    EXPECT_EQ(error.find(bad), std::string::npos);
  }
}

TEST(BootloaderKey, EnvironmentOverridesTheBuiltInKey) {
  std::string error;
  ::unsetenv(BootloaderKey::kEnvironmentVariable);
  EXPECT_EQ(*BootloaderKey::FromEnvironment(error), BootloaderKey());

  ::setenv(BootloaderKey::kEnvironmentVariable, std::string(25, 'z').c_str(), 1);
  EXPECT_EQ(BootloaderKey::FromEnvironment(error)->bytes()[24], 'z');

  ::setenv(BootloaderKey::kEnvironmentVariable, "short", 1);
  EXPECT_FALSE(BootloaderKey::FromEnvironment(error));
  EXPECT_NE(error.find("VANTREL_BOOTLOADER_KEY"), std::string::npos);
  ::unsetenv(BootloaderKey::kEnvironmentVariable);
}

TEST(BootloaderKey, FromFileReadsTheFirstLine) {
  const std::string path = ::testing::TempDir() + "vantrel_key.txt";
  std::ofstream(path) << std::string(25, 'f') << "\r\nrest\n";
  std::string error;
  const auto key = BootloaderKey::FromFile(path, error);
  ASSERT_TRUE(key) << error;
  EXPECT_EQ(key->bytes()[0], 'f');
  EXPECT_FALSE(BootloaderKey::FromFile(path + ".missing", error));
  std::remove(path.c_str());
}
