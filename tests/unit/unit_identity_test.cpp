#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upgrade/embedded_firmware.h"
#include "upgrade/firmware_image.h"
#include "upgrade/unit_identity.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel {
namespace {

using upgrade::UnitIdentity;

// The embedded image programs the application and the factory row 255: the
// six other configuration blocks tell a unit, and it brings 0.0.6.0.
TEST(UnitIdentity, TheEmbeddedImageLeavesBlocks254To249AndBringsItsVersion) {
  const upgrade::EmbeddedFirmware firmware;
  EXPECT_EQ(upgrade::KeptConfigBlocks(firmware), (std::vector<int>{254, 253, 252, 251, 250, 249}));
  const auto image = upgrade::ReadFirmwareImage(*firmware.Image());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->version, 0x0060);
}

TEST(UnitIdentity, OnlyWhatBothKnowIsCompared) {
  const UnitIdentity owner{"PV4-A", "1-1.3", {254, 253}, std::string(64, 'a')};
  struct Case {
    const char* name;
    UnitIdentity attached;
    const char* mismatch;  // empty: it may be the owner
  };
  const Case cases[] = {
      {"the same", owner, ""},
      {"another type", {"PV4-B", "1-1.3", {254, 253}, std::string(64, 'a')},
       "its type is PV4-B, not PV4-A"},
      {"other blocks", {"PV4-A", "1-1.3", {254, 253}, std::string(64, 'b')},
       "its configuration blocks 254 253, which programming leaves as they are, differ"},
      {"another port", {"PV4-A", "1-1.4", {254, 253}, std::string(64, 'a')},
       "it is at port 1-1.4, not 1-1.3 (its configuration blocks match: if it is the same device, "
       "connect it there again)"},
      {"no port known", {"PV4-A", "", {254, 253}, std::string(64, 'a')}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(upgrade::IdentityMismatch(owner, c.attached), c.mismatch);
  }
  // An owner known by its type alone (a record of the older format with no
  // backup to read) is told by the type only.
  EXPECT_EQ(upgrade::IdentityMismatch({"PV4-A", "", {}, ""}, cases[2].attached), "");
}

TEST(UpgradeJournal, KeepsTheUnitsIdentityAndReadsTheOlderFormat) {
  upgrade::UpgradeJournal journal;
  journal.step = upgrade::JournalStep::kProgrammed;
  journal.job = "upgrade";
  journal.deviceType = "PV4-A";
  journal.port = "1-1.3";
  journal.keptBlocks = {254, 253, 252, 251, 250, 249};
  journal.keptSha256 = std::string(64, 'c');
  const auto back = upgrade::ParseJournal(upgrade::JournalJson(journal));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Identity(), journal.Identity());

  // Written before the record kept the identity: the unit is not known by
  // it, and the record still counts.
  const auto older = upgrade::ParseJournal(
      R"({"step": "programmed", "job": "upgrade", "device_type": "PV4-A", "started": "", )"
      R"("firmware_version_before": "", "backup_sha256": ""})");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->Identity(), (UnitIdentity{"PV4-A", "", {}, ""}));

  // Blocks that are no configuration blocks make no record; a fingerprint
  // without its blocks is worth nothing.
  EXPECT_FALSE(upgrade::ParseJournal(R"({"step": "programmed", "kept_blocks": "254 12"})"));
  const auto loose = upgrade::ParseJournal(R"({"step": "programmed", "kept_sha256": "ab"})");
  ASSERT_TRUE(loose);
  EXPECT_TRUE(loose->keptSha256.empty());
}

}  // namespace
}  // namespace vantrel
