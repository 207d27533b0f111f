#include <gtest/gtest.h>

#include <filesystem>

#include "sim/gadget_device.h"
#include "support/temp_dir.h"

using namespace vantrel::sim;
namespace fs = std::filesystem;

namespace {

using vantrel::testing::TempDir;
using vantrel::base::Error;
using Kind = Error::Kind;

bool IsEmpty(const fs::path& directory) { return fs::is_empty(directory); }

const GadgetIdentity kIdentity{0x04B4, 0xE006, 0x0100, "Maker", "Product", "1"};

// Serving a gadget needs the kernel's configfs, which a build machine does
// not offer; what can be checked here is that a failed set-up says why and
// leaves nothing behind. The guest's checks serve real gadgets.
TEST(GadgetDevice, WithoutAControllerFailsBeforeMakingAnything) {
  TempDir root;
  fs::create_directory(root.path() / "gadgets");
  const GadgetPaths paths{root.path() / "gadgets", root.path() / "udc", {}};
  auto created = GadgetDevice::Create(kIdentity, paths);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, Kind::kNotFound);
  const std::string error = created.error().detail;
  EXPECT_EQ(error.rfind("no USB device controller in " + paths.controllers.string(), 0), 0u) << error;
  EXPECT_TRUE(IsEmpty(paths.gadgets));

  // An empty controller list is the same.
  fs::create_directory(paths.controllers);
  created = GadgetDevice::Create(kIdentity, paths);
  EXPECT_EQ(created.error(),
            (Error{Kind::kNotFound, "no USB device controller in " + paths.controllers.string()}));
}

// Several gadgets at once each take a controller of their own, by name; a
// name that is not there fails rather than falling back to another one.
TEST(GadgetDevice, ANamedControllerMustBePresent) {
  TempDir root;
  GadgetPaths paths{root.path() / "gadgets", root.path() / "udc", "fake_udc.1"};
  fs::create_directories(paths.controllers / "fake_udc.0");
  fs::create_directory(paths.gadgets);
  auto created = GadgetDevice::Create(kIdentity, paths);
  EXPECT_EQ(created.error(),
            (Error{Kind::kNotFound, "no USB device controller fake_udc.1 in " + paths.controllers.string()}));
  EXPECT_TRUE(IsEmpty(paths.gadgets));

  // Once it is there, the set-up goes on to the gadget's attributes.
  fs::create_directory(paths.controllers / "fake_udc.1");
  created = GadgetDevice::Create(kIdentity, paths);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().detail.find("idVendor: No such file or directory"), std::string::npos)
      << created.error().detail;
}

TEST(GadgetDevice, AFailedSetUpRemovesWhatItMade) {
  TempDir root;
  // A plain directory takes the gadget's directory but has none of the
  // attributes configfs would add to it, so the first attribute fails.
  const GadgetPaths paths{root.path() / "gadgets", root.path() / "udc", {}};
  fs::create_directories(paths.controllers / "fake_udc.0");
  fs::create_directory(paths.gadgets);
  const auto created = GadgetDevice::Create(kIdentity, paths);
  ASSERT_FALSE(created);
  // The attribute is not there (ENOENT).
  EXPECT_EQ(created.error().kind, Kind::kNotFound);
  EXPECT_NE(created.error().detail.find("idVendor: No such file or directory"), std::string::npos)
      << created.error().detail;
  EXPECT_TRUE(IsEmpty(paths.gadgets));
}

}  // namespace
