// The window under load, on the offscreen platform:
// - the event thread's longest stall while a full upgrade runs on the
//   emulated device (real time, so device events and console lines arrive
//   while the event thread works) with an unrelated device coming and going;
// - the console widget holding 100,000 lines: the cost of one more line
//   (appended at the end with a cursor and its format) and of scrolling to
//   a new place and painting it.
//
//   cmake --build build -j2 --target gui_bench
//   build/bin/gui_bench --benchmark_filter=Stall --benchmark_repetitions=20
//   build/bin/gui_bench --benchmark_filter=Console
//
// A stall is the longest time between two ticks of a 1 ms timer on the event
// thread, on the wall clock: it counts the time the thread waited for a
// processor as well as the time it worked. Other figures tell them apart:
// - longest_stall_ms: that wall-clock gap;
// - longest_busy_ms: the most processor time the event thread itself used
//   between two ticks, which is what the window's own work costs it;
// - control_stall_ms: the longest gap of idle control threads, one pinned to
//   each processor, that only wake every millisecond: what the machine
//   alone imposes;
// - unshared_stall_ms: the longest event-thread gap less the part of it
//   that a control thread was held up too. A gap that a control thread on
//   the same processor shares is the machine's (a loaded or throttled
//   host), not the window's. On the shared 2-core build machines a
//   processor is held still for 100 to 140 ms about once a minute, in any
//   process, one processor at a time.
// Run 20 repetitions and quote the distribution of each, with the load.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "base/clock.h"
#include "console/palette.h"
#include "gui/console_view.h"
#include "gui/dialog_window.h"
#include "gui/user_prompts.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "sim/sim_interfaces.h"

namespace {

using namespace vantrel;
using namespace std::chrono_literals;

// A mouse that is plugged in and out every `period` on the clock, from the
// clock's own thread, until it is destroyed. Its tasks share its state, so
// one that runs late finds it stopped.
class FlappingMouse {
 public:
  FlappingMouse(sim::SimBus& bus, base::Clock& clock, base::Clock::Duration period)
      : state_(std::make_shared<State>(bus, clock, period)) {
    std::lock_guard lock(state_->mutex);
    Next(state_);
  }
  ~FlappingMouse() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->clock.cancel(state_->task);
  }
  int changes() const {
    std::lock_guard lock(state_->mutex);
    return state_->changes;
  }

 private:
  struct State {
    State(sim::SimBus& b, base::Clock& c, base::Clock::Duration p) : bus(b), clock(c), period(p) {}
    sim::SimBus& bus;
    base::Clock& clock;
    const base::Clock::Duration period;
    mutable std::mutex mutex;
    bool stopped = false;
    int changes = 0;
    base::Clock::TaskId task = 0;
    std::string path;
  };

  // With the state's lock held.
  static void Next(const std::shared_ptr<State>& state) {
    state->task = state->clock.schedule(state->period, [state] {
      std::lock_guard lock(state->mutex);
      if (state->stopped) return;
      if (state->path.empty())
        state->path = state->bus.attach(sim::MouseInterface());
      else
        state->bus.detach(std::exchange(state->path, {}));
      ++state->changes;
      Next(state);
    });
  }

  std::shared_ptr<State> state_;
};

// Processor time used by the calling thread so far.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

using TimePoint = std::chrono::steady_clock::time_point;
using Gap = std::pair<TimePoint, TimePoint>;  // from one wake-up to the next
constexpr auto kNoticedGap = 2ms;

// Threads that wake every millisecond and do nothing else, one pinned to
// each processor, until destroyed: the gaps between their wake-ups are what
// the machine alone imposes.
class ControlThreads {
 public:
  ControlThreads() {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned cpu = 0; cpu < processors; ++cpu) {
      threads_.emplace_back([this, cpu](std::stop_token stop) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        auto last = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
          std::this_thread::sleep_for(1ms);
          const auto now = std::chrono::steady_clock::now();
          if (now - last > kNoticedGap) {
            std::lock_guard lock(mutex_);
            gaps_.emplace_back(last, now);
          }
          last = now;
        }
      });
    }
  }
  // Stops the threads and hands over their gaps.
  std::vector<Gap> finish() {
    threads_.clear();
    return std::move(gaps_);
  }

 private:
  std::mutex mutex_;
  std::vector<Gap> gaps_;
  std::vector<std::jthread> threads_;
};

double Ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The part of `gap` that no control gap covers, at most: the gap less its
// largest overlap with one control gap.
std::chrono::nanoseconds Unshared(const Gap& gap, const std::vector<Gap>& control) {
  std::chrono::nanoseconds shared{};
  for (const Gap& other : control) {
    const auto from = std::max(gap.first, other.first);
    const auto to = std::min(gap.second, other.second);
    if (to > from) shared = std::max<std::chrono::nanoseconds>(shared, to - from);
  }
  return gap.second - gap.first - shared;
}

void BM_EventThreadStallDuringUpgrade(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir backupDir;
    base::RealClock clock;
    sim::SimBus bus(clock);
    sim::SimDeviceOptions options;
    options.reenumerationDelay = 300ms;
    sim::SimDevice device(bus, options);
    gui::UnattendedPrompts prompts;
    app::DialogSettings settings;
    settings.backupDirectory = backupDir.path().toStdString();
    gui::DialogWindow window(bus, clock, {}, settings, prompts);
    window.initDialog();
    window.show();
    FlappingMouse mouse(bus, clock, 150ms);

    // A timer due every millisecond on the event thread: the longest time
    // between two of its ticks is the longest the thread was held up.
    QElapsedTimer elapsed;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    auto last = std::chrono::steady_clock::now();
    std::chrono::nanoseconds longest{};
    std::vector<Gap> gaps;  // those over kNoticedGap
    std::chrono::nanoseconds lastCpu{};
    std::chrono::nanoseconds longestBusy{};
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const auto now = std::chrono::steady_clock::now();
      longest = std::max<std::chrono::nanoseconds>(longest, now - last);
      if (now - last > kNoticedGap) gaps.emplace_back(last, now);
      last = now;
      const auto cpu = ThreadCpuTime();
      longestBusy = std::max(longestBusy, cpu - lastCpu);
      lastCpu = cpu;
      if (!window.dialog().WorkflowRunning()) loop.quit();
    });
    ControlThreads control;
    elapsed.start();
    last = std::chrono::steady_clock::now();
    lastCpu = ThreadCpuTime();
    tick.start();
    window.button(app::kIdUpgrade)->click();
    loop.exec();
    tick.stop();
    const std::vector<Gap> controlGaps = control.finish();
    window.dialog().WaitForWorkflows();

    state.SetIterationTime(elapsed.nsecsElapsed() / 1e9);
    std::chrono::nanoseconds longestControl{}, longestUnshared{};
    for (const Gap& gap : gaps)
      longestUnshared = std::max(longestUnshared, Unshared(gap, controlGaps));
    for (const Gap& gap : controlGaps)
      longestControl = std::max<std::chrono::nanoseconds>(longestControl, gap.second - gap.first);
    state.counters["longest_stall_ms"] = Ms(longest);
    state.counters["longest_busy_ms"] = Ms(longestBusy);
    state.counters["control_stall_ms"] = Ms(longestControl);
    state.counters["unshared_stall_ms"] = Ms(longestUnshared);
    state.counters["mouse_events"] = mouse.changes();
    state.counters["console_blocks"] = window.console().document()->blockCount();
    state.counters["completed"] =
        window.dialog().LastResult().outcome == upgrade::WorkflowOutcome::kCompleted;
  }
}
BENCHMARK(BM_EventThreadStallDuringUpgrade)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr int kLines = 100'000;

console::TextRun Line(int i) {
  static constexpr console::COLORREF kColours[] = {console::kGreen, console::kYellow,
                                                   console::kRed, console::kCyan,
                                                   console::kLightCyan, console::kWhite};
  console::TextRun run;
  run.text = ">Program page.[" + std::to_string(i % 256) + "] OK OK\r\n";
  run.format.colour = kColours[i % std::size(kColours)];
  run.format.bold = i % 7 == 0;
  run.format.height = i % 50 == 0 ? console::kLargeHeight : console::kNormalHeight;
  return run;
}

// A console widget of the window's size holding kLines lines.
struct FullConsole {
  FullConsole() {
    view.resize(600, 300);
    view.show();
    for (int i = 0; i < kLines; ++i) view.appendRun(Line(i));
    QCoreApplication::processEvents();
  }
  gui::ConsoleView view;
};

void BM_ConsoleAppendAt100kLines(benchmark::State& state) {
  FullConsole console;
  int i = kLines;
  for (auto _ : state) {
    console.view.appendRun(Line(i++));
    // The widget follows the document: layout of the new line, scroll bar.
    QCoreApplication::processEvents();
  }
  state.counters["lines"] = console.view.document()->blockCount();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleAppendAt100kLines)->Unit(benchmark::kMicrosecond);

void BM_ConsoleScrollAt100kLines(benchmark::State& state) {
  FullConsole console;
  QScrollBar* bar = console.view.verticalScrollBar();
  std::mt19937 random(7);
  for (auto _ : state) {
    bar->setValue(std::uniform_int_distribution<int>(0, bar->maximum())(random));
    console.view.viewport()->repaint();
  }
  state.counters["lines"] = console.view.document()->blockCount();
}
BENCHMARK(BM_ConsoleScrollAt100kLines)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
