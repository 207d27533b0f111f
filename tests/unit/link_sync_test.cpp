// The device link keeps itself in step with a device whose input queue holds
// reports that no exchange asked for: they are dropped before an exchange,
// and a device that floods the link holds no exchange for ever.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/link_trace.h"
#include "unit/scripted_hid.h"

using namespace vantrel;
using namespace std::chrono_literals;
using device::DeviceLink;
using device::Report;
using fakes::ScriptedHid;

namespace {

struct ScriptedLink {
  ScriptedLink() {
    link.SetTraceSink(
        [this](const device::TraceEvent& event) { trace.push_back(device::FormatTraceLine(event)); });
    EXPECT_TRUE(link.ConnectBootloader());
    hid.state->reads.clear();
  }

  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::copy_if(trace.begin(), trace.end(), std::back_inserter(lines),
                 [&](const std::string& line) { return line.starts_with(prefix); });
    return lines;
  }
  std::size_t TimedReads() const {
    const auto& reads = hid.state->reads;
    return static_cast<std::size_t>(
        std::count_if(reads.begin(), reads.end(), [](auto timeout) { return timeout > 0ms; }));
  }

  ScriptedHid hid;
  DeviceLink link{hid.bus};
  std::vector<std::string> trace;
};

// FF kind key[8], padded to a page line's length.
std::vector<std::uint8_t> Line(std::uint8_t kind) {
  std::vector<std::uint8_t> line(device::kPageLineBytes, 0);
  line[0] = device::kLineMarker;
  line[1] = kind;
  return line;
}

const std::string kStaleLine = "! dropped stale reply 00 08 08 00";

}  // namespace

// Every exchange that reads a reply drops what was queued before it, and
// reads its own reply, not the oldest one.
TEST(LinkSync, ReportsQueuedBeforeAnExchangeAreDroppedAndTraced) {
  const struct {
    const char* name;
    std::function<bool(DeviceLink&)> run;
  } exchanges[] = {
      {"boot loader command",
       [](DeviceLink& link) { return link.SendBootloaderCommand(Line(device::kKindBegin)); }},
      {"page",
       [](DeviceLink& link) {
         const auto page = link.ProgramPage(Line(device::kKindPage));
         return page.answered && page.status == 0x2020;
       }},
      {"read block",
       [](DeviceLink& link) {
         device::Block block{};
         return link.ReadBlock(250, block) && block[0] == 0x20 && block[1] == 0x20;
       }},
      {"device information",
       [](DeviceLink& link) {
         return link.ReadDeviceInfo() && link.DeviceInformation()[0] == 0x20;
       }},
  };
  for (const auto& exchange : exchanges) {
    SCOPED_TRACE(exchange.name);
    ScriptedLink rig;
    // The device answers a command once, at its last report: a read block
    // header waits for its parameter report.
    rig.hid.SetReplier([](std::size_t, const Report& w) -> std::optional<Report> {
      if (w[1] == 0xAA && w[2] == 0x55 && w[3] == device::kCmdReadBlock) return std::nullopt;
      return ScriptedHid::Reply(0x20, 0x20);
    });
    const Report stale = ScriptedHid::Reply(0x08, 0x08);
    rig.hid.state->queue = {stale, stale, stale};
    EXPECT_TRUE(exchange.run(rig.link));
    EXPECT_TRUE(rig.hid.state->queue.empty());
    const auto dropped = rig.Lines("! dropped stale reply ");
    ASSERT_EQ(dropped.size(), 3u);
    EXPECT_TRUE(dropped[0].starts_with(kStaleLine)) << dropped[0];
    EXPECT_EQ(dropped[0].size(), std::string("! dropped stale reply ").size() + 65 * 3 - 1);
    // The drops come before the first report written.
    EXPECT_TRUE(rig.trace[3].starts_with("> ")) << rig.trace[3];
    EXPECT_EQ(rig.TimedReads(), rig.Lines("< ").size()) << "no wait for a device in step";
  }
}

TEST(LinkSync, AFloodingDeviceHoldsNoExchangeForEver) {
  ScriptedLink rig;
  rig.hid.state->flood = ScriptedHid::Reply(0x08, 0x08);
  // The exchange goes on after a bounded number of drops; the reply it then
  // reads is the flood's, which is no acknowledge.
  EXPECT_FALSE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  EXPECT_EQ(rig.Lines("! dropped stale reply ").size(), DeviceLink::kMaxStaleReports);
  EXPECT_EQ(rig.hid.Written().size(), 1u);

  // After a timeout the wait for quiet takes at most a few read timeouts.
  rig.hid.state->flood.reset();
  rig.hid.SetReplier([](std::size_t, const Report&) { return std::nullopt; });
  EXPECT_FALSE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  rig.hid.state->flood = ScriptedHid::Reply(0x08, 0x08);
  rig.hid.state->reads.clear();
  EXPECT_FALSE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  EXPECT_EQ(rig.TimedReads(), DeviceLink::kQuietSpellReads + 1) << "the quiet spell and the reply";
  EXPECT_LE(rig.hid.state->reads.size(),
            (DeviceLink::kQuietSpellReads + 1) * (DeviceLink::kMaxStaleReports + 1));
}

// A timeout puts the link out of step until a quiet spell or a connect.
TEST(LinkSync, OnlyAnExchangeAfterATimeoutWaitsForQuiet) {
  ScriptedLink rig;
  rig.hid.SetReplier([](std::size_t i, const Report&) -> std::optional<Report> {
    if (i == 0) return std::nullopt;
    return ScriptedHid::Reply(0x20, 0x20);
  });
  EXPECT_FALSE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  EXPECT_EQ(rig.TimedReads(), 1u);
  EXPECT_TRUE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  EXPECT_EQ(rig.TimedReads(), 3u) << "one wait for quiet before the second exchange";
  EXPECT_TRUE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  EXPECT_EQ(rig.TimedReads(), 4u) << "in step again";

  rig.hid.SetReplier([](std::size_t i, const Report&) -> std::optional<Report> {
    if (i == 3) return std::nullopt;
    return ScriptedHid::Reply(0x20, 0x20);
  });
  EXPECT_FALSE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  EXPECT_TRUE(rig.link.ConnectBootloader());
  rig.hid.state->reads.clear();
  EXPECT_TRUE(rig.link.SendBootloaderCommand(Line(device::kKindBegin)));
  EXPECT_EQ(rig.TimedReads(), 1u) << "a connect starts in step";
}
