/*
 * Checks a live monitor's descriptor and its quiet start, then, through the static EventFrom and a
 * table of inputs, which udev actions become hotplug events. The first test is skipped where no
 * monitor can be created; the second needs none.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/udev_monitor.h"

using vantrel::device::HotplugEvent;
using vantrel::platform::linux::UdevMonitor;

namespace {

TEST(UdevMonitor, StartsWithAPollableNonBlockingDescriptorAndNothingPending) {
  auto created = UdevMonitor::Create();
  if (!created) GTEST_SKIP() << "hotplug events are not available here: " << created.error().detail;
  const std::unique_ptr<UdevMonitor> monitor = std::move(created).value();
  ASSERT_NE(monitor, nullptr);

  // The expected source depends on the machine: the udev daemon's control socket exists only where
  // the daemon has been set up, so without it the kernel's own events are expected.
  const bool daemonRuns = ::access("/run/udev/control", F_OK) == 0;
  EXPECT_EQ(monitor->source(), daemonRuns ? "udev" : "kernel");

  const int fd = monitor->fd();
  ASSERT_GE(fd, 0);
  const int flags = ::fcntl(fd, F_GETFL);
  ASSERT_NE(flags, -1);
  // With O_NONBLOCK set, readEvents cannot hang an event loop.
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_TRUE(monitor->readEvents().empty());
  // A read that found nothing must leave the next one just as empty.
  EXPECT_TRUE(monitor->readEvents().empty());
}

TEST(UdevMonitor, EventsFromUdevActions) {
  using Kind = HotplugEvent::Kind;
  struct Case {
    const char* action;
    const char* devnode;
    std::optional<Kind> kind;
  };
  // Actions match by exact case, so "ADD" gives nothing, and a null or empty node gives no event
  // even for "add".
  const Case cases[] = {
      {"add", "/dev/hidraw3", Kind::kArrival},
      {"remove", "/dev/hidraw3", Kind::kRemoval},
      {"change", "/dev/hidraw3", std::nullopt},
      {"bind", "/dev/hidraw3", std::nullopt},
      {"ADD", "/dev/hidraw3", std::nullopt},
      {"add", nullptr, std::nullopt},
      {"add", "", std::nullopt},
      {nullptr, "/dev/hidraw3", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto event = UdevMonitor::EventFrom(c.action, c.devnode);
    SCOPED_TRACE(std::string(c.action ? c.action : "(null)") + " " + (c.devnode ? c.devnode : "(null)"));
    ASSERT_EQ(event.has_value(), c.kind.has_value());
    // Past the assertion both sides agree, so an event here means c.kind holds a value to
    // dereference.
    if (!event) continue;
    EXPECT_EQ(event->kind, *c.kind);
    EXPECT_EQ(event->path, c.devnode);
  }
}

}  // namespace
