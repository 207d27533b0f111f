/*
 * Checks where a HotplugSource gets its events: a bus that reports its own changes is listened to
 * directly, and one that cannot is backed by a system monitor, unless the caller asked for the bus
 * alone. The emulated bus plays the first kind, a stub the second. Events are counted right after
 * each attach or detach without waiting, so the tests need the emulated bus to call its listener
 * before returning.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "frontend/hotplug_source.h"
#include "sim/sim_bus.h"
#include "sim/sim_interfaces.h"

namespace vantrel::frontend {
namespace {

using device::HotplugEvent;

// A bus that can not report its own events, as on real hardware.
class SilentBus final : public device::HidBus {
 public:
  // Nothing here concerns events, so HidBus's own default answer to a would-be listener stands,
  // and that makes this bus silent.
  std::vector<device::HidInterfaceInfo> enumerate() override { return {}; }
  OpenResult open(const std::string&) override {
    return base::Error{base::Error::Kind::kNotFound, "no such interface"};
  }
};

TEST(HotplugSource, TakesTheEmulatedBusOwnEventsUntilStopped) {
  base::VirtualClock clock;
  sim::SimBus bus(clock);
  std::vector<std::string> heard;
  {
    HotplugSource source(bus);
    ASSERT_TRUE(source.Start([&](const HotplugEvent& event) { heard.push_back(event.path); }));
    EXPECT_EQ(source.Monitor(), nullptr) << "no system monitor beside a bus that reports itself";
    const std::string path = bus.attach(sim::MouseInterface());
    bus.detach(path);
    // The arrival and the removal carry the same path, so one device leaves two equal entries.
    EXPECT_EQ(heard, (std::vector<std::string>{path, path}));

    source.Stop();
    bus.attach(sim::MouseInterface());
    EXPECT_EQ(heard.size(), 2u) << "stopped";

    ASSERT_TRUE(source.Start([&](const HotplugEvent& event) { heard.push_back(event.path); }));
    bus.attach(sim::MouseInterface());
    EXPECT_EQ(heard.size(), 3u) << "started again";
  }
  // The source was destroyed while started, without Stop(), so its destructor has to remove the
  // listener, which refers to it.
  bus.attach(sim::MouseInterface());
  EXPECT_EQ(heard.size(), 3u) << "a source that is gone leaves no listener behind";
}

TEST(HotplugSource, FallsBackToTheSystemMonitorWhenTheBusCanNotReport) {
  SilentBus bus;
  HotplugSource source(bus);
  const base::Result<void> started = source.Start([](const HotplugEvent&) {});
  // Some machines offer no monitor. The failed start must still leave no monitor and give a reason
  // before the test is skipped.
  if (!started) {
    const std::string error = started.error().detail;
    EXPECT_EQ(source.Monitor(), nullptr);
    EXPECT_FALSE(error.empty()) << "a source that can not start says why";
    GTEST_SKIP() << "hotplug events are not available here: " << error;
  }
  ASSERT_NE(source.Monitor(), nullptr);
#ifndef _WIN32
  EXPECT_GE(source.Monitor()->PollDescriptor(), 0) << "udev's descriptor, for the event loop";
#endif
  source.Stop();
  EXPECT_EQ(source.Monitor(), nullptr);
}

// A window that follows the system's events itself takes only the bus's:
// a bus that can not report opens no monitor either.
TEST(HotplugSource, FollowingTheBusAloneOpensNoMonitor) {
  base::VirtualClock clock;
  sim::SimBus emulated(clock);
  SilentBus silent;
  HotplugSource reporting(emulated);
  HotplugSource quiet(silent);
  int heard = 0;
  EXPECT_TRUE(reporting.FollowBus([&](const HotplugEvent&) { ++heard; }));
  EXPECT_FALSE(quiet.FollowBus([&](const HotplugEvent&) { ++heard; }));
  EXPECT_EQ(quiet.Monitor(), nullptr);
  emulated.attach(sim::MouseInterface());
  EXPECT_EQ(heard, 1);
  reporting.Stop();
  emulated.attach(sim::MouseInterface());
  EXPECT_EQ(heard, 1) << "stopped";
}

}  // namespace
}  // namespace vantrel::frontend
