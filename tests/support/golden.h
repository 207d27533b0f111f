#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::testing {

// Compares `actual` with tests/fixtures/golden/<name>. With
// VANTREL_UPDATE_GOLDEN=1 in the environment the file is written instead,
// for a reviewed change of the expected output.
inline void ExpectGolden(const std::string& name, const std::string& actual) {
  const char* source = std::getenv("VANTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VANTREL_SOURCE_DIR is not set";
  const std::string path = std::string(source) + "/tests/fixtures/golden/" + name;
  const char* update = std::getenv("VANTREL_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path
                  << " (run the test once with VANTREL_UPDATE_GOLDEN=1 and review it)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "differs from " << path;
}

}  // namespace vantrel::testing
