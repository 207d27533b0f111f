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
  std::vector<device::HidInterfaceInfo> enumerate() override { return {}; }
  OpenResult open(const std::string& path) override {
    return base::Error{base::Error::Kind::kNotFound, path};
  }
};

TEST(HotplugSource, TakesTheEmulatedBusOwnEventsUntilStopped) {
  base::VirtualClock clock;
  sim::SimBus bus(clock);
  std::vector<std::string> heard;
  {
    HotplugSource source(bus);
    ASSERT_TRUE(source.Start([&](const HotplugEvent& event) { heard.push_back(event.path); }));
    EXPECT_EQ(source.Monitor(), nullptr) << "no udev monitor beside a bus that reports itself";
    const std::string path = bus.attach(sim::MouseInterface());
    bus.detach(path);
    EXPECT_EQ(heard, (std::vector<std::string>{path, path}));

    source.Stop();
    bus.attach(sim::MouseInterface());
    EXPECT_EQ(heard.size(), 2u) << "stopped";

    ASSERT_TRUE(source.Start([&](const HotplugEvent& event) { heard.push_back(event.path); }));
    bus.attach(sim::MouseInterface());
    EXPECT_EQ(heard.size(), 3u) << "started again";
  }
  bus.attach(sim::MouseInterface());
  EXPECT_EQ(heard.size(), 3u) << "a source that is gone leaves no listener behind";
}

TEST(HotplugSource, FallsBackToTheUdevMonitorWhenTheBusCanNotReport) {
  SilentBus bus;
  HotplugSource source(bus);
  std::string error;
  const bool started = source.Start([](const HotplugEvent&) {}, &error);
  if (!started) {
    EXPECT_EQ(source.Monitor(), nullptr);
    EXPECT_FALSE(error.empty()) << "a source that can not start says why";
    GTEST_SKIP() << "hotplug events are not available here: " << error;
  }
  ASSERT_NE(source.Monitor(), nullptr);
  EXPECT_GE(source.Monitor()->fd(), 0);
  source.Stop();
  EXPECT_EQ(source.Monitor(), nullptr);
}

}  // namespace
}  // namespace vantrel::frontend
