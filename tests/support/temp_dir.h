#pragma once

#include <gtest/gtest.h>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantrel::testing {

// A new directory of the test's own under the test temporary directory,
// removed with all it holds when the owner goes. Each one has a unique name,
// so tests running at the same time never share one.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vantrel") {
    // create_directory makes the directory only when the name is free, so a
    // name taken by another test is simply tried again with a new suffix.
    // Both systems have it; mkdtemp is not there on Windows.
    const std::filesystem::path base(::testing::TempDir());
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / (prefix + "-" + std::to_string(pick() % 1000000000));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("can not make a directory under " + base.string());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A name inside the directory; nothing is made there.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantrel::testing
