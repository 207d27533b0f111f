#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

using base::Error;
using Kind = Error::Kind;

// Context added as an error rises goes before what the innermost step said,
// layer on layer, and the kind stays the innermost cause's.
TEST(ErrorWithin, PutsTheCallersContextBeforeTheCauseAndKeepsItsKind) {
  const struct {
    Error inner;
    const char* expected;
  } cases[] = {
      {{Kind::kTimeout, "read failed: no reply within 1000 ms"},
       "writing block 252: read failed: no reply within 1000 ms"},
      {{Kind::kBusy, ""}, "writing block 252: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const Error outer = c.inner.Within("writing block 252");
    EXPECT_EQ(outer.kind, c.inner.kind);
    EXPECT_EQ(outer.detail, c.expected);
  }
  const Error twice = Error{Kind::kIo, "write failed"}.Within("page 155").Within("programming");
  EXPECT_EQ(twice, (Error{Kind::kIo, "programming: page 155: write failed"}));
  EXPECT_EQ(twice.text(), "I/O error: programming: page 155: write failed");
  // No failure gains no context.
  EXPECT_FALSE(Error{}.Within("saving").failed());
  EXPECT_EQ(Error{}.Within("saving").detail, "");
}

TEST(ErrorWithin, ResultsCarryTheContextOnlyWhenTheyFailed) {
  base::Result<int> value = 7;
  base::Result<int> kept = std::move(value).Within("reading");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value(), 7);

  base::Result<int> failed = Error{Kind::kNotFound, "no device"};
  base::Result<int> risen = std::move(failed).Within("reading");
  EXPECT_EQ(risen.error(), (Error{Kind::kNotFound, "reading: no device"}));

  EXPECT_TRUE(base::Result<void>{}.Within("saving").ok());
  const base::Result<void> refused = Error{Kind::kRefused, "locked"};
  EXPECT_EQ(refused.Within("saving").error(), (Error{Kind::kRefused, "saving: locked"}));
}

}  // namespace
}  // namespace vantrel
