// Each workflow runs on the emulated device while another thread fires
// device events at random moments of simulated time: the device leaves,
// comes back, changes personality; an unrelated device comes and goes. The
// bus's hotplug events reach the dialog the way a front-end delivers them:
// queued to one event thread and handled there one at a time. The moments
// and the events come from a seeded generator; a failure names its seed.
//
// Every run must end (within a bound of simulated time) with the controls
// enabled, no console line torn by another thread's text, the device's
// configuration either on the device or still in a backup file, and a link
// that holds the device or nothing: once the run has ended and its events
// have been handled, a link that holds an interface while the device is
// present must be able to exchange with it (an interface of an earlier
// arrival is gone, and its exchanges fail). A link left holding the
// interface of a device that has gone and not come back is allowed: the
// core keeps it until the next connect.
//
// VANTREL_LONG=1 runs 1,000 seeds per workflow instead of a few dozen;
// VANTREL_SEED=N runs that one seed only.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "sim/sim_interfaces.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "upgrade/configuration_backup.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::Workflow;
using sim::Personality;

// Runs tasks one at a time, in the order they were posted, on a thread of
// its own: the test's stand-in for a front-end's event thread, and for the
// thread that fires the device events.
class TaskThread {
 public:
  TaskThread() : thread_([this] { Loop(); }) {}
  ~TaskThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }

  // Returns once every task posted before the call, and any task those
  // posted meanwhile, has run.
  void Flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return tasks_.empty() && !busy_; });
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      busy_ = true;
      lock.unlock();
      task();
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Watches the console for a line that one thread began and another thread's
// text (or clearing) broke into before the line was ended.
class TearDetector {
 public:
  void operator()(const console::ConsoleEvent& event) {
    const std::thread::id self = std::this_thread::get_id();
    if (openBy_ && *openBy_ != self) {
      std::string what = event.kind == console::ConsoleEvent::Kind::kClear
                             ? std::string("clear")
                             : "\"" + event.run.text + "\"";
      tears_.push_back("after \"" + lastText_ + "\" came " + what + " from another thread");
    }
    if (event.kind == console::ConsoleEvent::Kind::kClear) {
      openBy_.reset();
      return;
    }
    lastText_ = event.run.text;
    if (lastText_.ends_with("\n"))
      openBy_.reset();
    else
      openBy_ = self;
  }
  // Read after the run, when no thread appends any more.
  const std::vector<std::string>& Tears() const { return tears_; }

 private:
  std::optional<std::thread::id> openBy_;
  std::string lastText_;
  std::vector<std::string> tears_;
};

enum class Action { kUnplug, kPlug, kToApplication, kToBootloader, kOtherArrives, kOtherLeaves };

struct Case {
  Workflow workflow;
  int command;
};

void PrintTo(const Case& c, std::ostream* out) { *out << "the command " << c.command; }

int Runs() {
  const char* long_ = std::getenv("VANTREL_LONG");
  return long_ != nullptr && std::string(long_) == "1" ? 1000 : 24;
}

std::optional<unsigned> OnlySeed() {
  const char* seed = std::getenv("VANTREL_SEED");
  if (seed == nullptr) return std::nullopt;
  return static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
}

// The configuration rows in the order of a backup file: 255 down to 249.
std::string ConfigurationBytes(const sim::Flash& flash) {
  std::string bytes;
  for (int row = upgrade::kFirstConfigBlock; row >= upgrade::kLastConfigBlock; --row)
    bytes.append(flash[row].begin(), flash[row].end());
  return bytes;
}

std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InterleavingTest : public ::testing::TestWithParam<Case> {
 protected:
  // One run; reports its failures with the seed.
  void RunOnce(unsigned seed);

  vantrel::testing::TempDir scratch{"vantrel-interleaving"};
  // Made again, empty, for each run.
  fs::path folder = scratch / "backup";
};

void InterleavingTest::RunOnce(unsigned seed) {
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VANTREL_SEED=" + std::to_string(seed) +
               " runs it alone)");
  const Case c = GetParam();
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  fs::remove_all(folder);
  fs::create_directories(folder);

  base::VirtualClock clock;
  sim::SimBus bus(clock);
  sim::SimDeviceOptions options;
  options.personality =
      c.workflow == Workflow::kBootloaderUpgrade ? Personality::kBootloader : Personality::kApplication;
  options.version = uniform(0, 1) ? 0x0015 : 0x0060;
  options.reenumerationDelay = std::chrono::milliseconds(uniform(0, 1500));
  sim::SimDevice device(bus, options);
  const std::string original = ConfigurationBytes(device.flash());
  if (c.workflow == Workflow::kBootloaderUpgrade)
    std::ofstream(folder / upgrade::kBackupFileName, std::ios::binary) << original;

  testing::RecordingView view;
  app::DialogSettings settings;
  settings.backupDirectory = folder;
  TearDetector tears;
  {
    app::DialogCore dialog(bus, view, clock, device::LinkSettings{}, settings);
    dialog.Console().AddListener(std::ref(tears));
    TaskThread events;
    TaskThread firing;
    // The bus's events in order, for the message of a failure.
    std::mutex historyMutex;
    std::string history;
    bus.setHotplugListener([&](const device::HotplugEvent& event) {
      {
        std::lock_guard lock(historyMutex);
        history += (event.kind == device::HotplugEvent::Kind::kArrival ? " +" : " -") + event.path;
      }
      const app::DeviceChange change = app::DeviceChangeOf(event);
      events.Post([&dialog, change] { dialog.OnDeviceChange(change); });
    });

    // The events, at random moments of the run's first 20 simulated
    // seconds; they fire on their own thread while the worker goes on.
    std::string other;
    std::vector<base::Clock::TaskId> moments;
    const int count = uniform(1, 6);
    for (int i = 0; i < count; ++i) {
      const auto action = static_cast<Action>(uniform(0, 5));
      const auto at = std::chrono::milliseconds(uniform(0, 20000));
      moments.push_back(clock.schedule(at, [&, action] {
        firing.Post([&, action] {
          switch (action) {
            case Action::kUnplug: device.unplug(); break;
            case Action::kPlug: device.plug(); break;
            case Action::kToApplication: device.switchPersonality(Personality::kApplication); break;
            case Action::kToBootloader: device.switchPersonality(Personality::kBootloader); break;
            case Action::kOtherArrives:
              if (other.empty()) other = bus.attach(sim::MouseInterface());
              break;
            case Action::kOtherLeaves:
              if (!other.empty()) bus.detach(std::exchange(other, {}));
              break;
          }
        });
      }));
    }

    const auto start = clock.now();
    events.Post([&] {
      dialog.OnInitDialog();
      dialog.OnCommand(c.command);
    });
    events.Flush();
    dialog.WaitForWorkflows();
    const auto took = clock.now() - start;

    // The run is over: the events still to come are dropped, those under
    // way are finished, a device on its way back arrives, and every device
    // event is handled.
    for (const auto id : moments) clock.cancel(id);
    firing.Flush();
    clock.advance(5s);
    events.Flush();

    EXPECT_LE(took, 10min) << "the run ends within a bound of simulated time";
    EXPECT_TRUE(view.FrameControlsEnabled());
    EXPECT_FALSE(dialog.WorkflowRunning());
    EXPECT_TRUE(tears.Tears().empty()) << "torn line: " << tears.Tears().front();
    if (device.isPresent() && dialog.Link().HasDevice()) {
      std::string failure;
      dialog.Link().SetTraceSink([&](const device::TraceEvent& event) {
        if (event.kind == device::TraceEvent::Kind::kFailure) failure = event.failure;
      });
      EXPECT_TRUE(dialog.Link().ReadDeviceInfo())
          << "the link holds an interface that is gone while the device is present at "
          << device.path() << " (" << failure << "); bus events:" << history;
      dialog.Link().SetTraceSink({});
    }
    bus.setHotplugListener({});
  }

  bool kept = ConfigurationBytes(device.flash()) == original;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("membuff") && name.ends_with(".bin") && FileBytes(entry.path()) == original)
      kept = true;
  }
  EXPECT_TRUE(kept) << "the configuration is neither on the device nor in a backup file";
}

TEST_P(InterleavingTest, DeviceEventsAtRandomMomentsNeverBreakARun) {
  if (const auto seed = OnlySeed()) return RunOnce(*seed);
  const int runs = Runs();
  for (int i = 0; i < runs && !HasFailure(); ++i)
    RunOnce(static_cast<unsigned>(1000 * (static_cast<int>(GetParam().workflow) + 1) + i));
}

INSTANTIATE_TEST_SUITE_P(
    Workflows, InterleavingTest,
    ::testing::Values(Case{Workflow::kUpgrade, app::kIdUpgrade},
                      Case{Workflow::kBootloaderUpgrade, app::kIdBootloaderMode},
                      Case{Workflow::kVersionQuery, app::kIdGetFirmwareVersion}),
    [](const ::testing::TestParamInfo<Case>& info) {
      switch (info.param.workflow) {
        case Workflow::kUpgrade: return std::string("Upgrade");
        case Workflow::kBootloaderUpgrade: return std::string("BootloaderUpgrade");
        case Workflow::kVersionQuery: return std::string("VersionQuery");
        case Workflow::kRestore: return std::string("Restore");
        case Workflow::kDiscardRecord: return std::string("DiscardRecord");
      }
      return std::string();
    });

}  // namespace
}  // namespace vantrel
