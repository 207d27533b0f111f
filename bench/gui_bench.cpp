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
// The upgrade starts with a press on a window that is already on the
// screen, as an operator's does: its first paint is start-up work and is
// counted apart (first_paint_busy_ms).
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
// - longest_event_ms: the most processor time one event took (a queued
//   call, a device event, a repaint), nested events included.
// The label names what the event thread did: in its busiest gap, the kind
// of event that took most of it, with how many of them and their time; and
// the longest single event. An event is named by its receiver's class and
// its type, followed by the nested event that took most of it ("DialogWindow
// MetaCall > DialogWindow UpdateRequest > QProgressBar Paint": a queued call
// that repainted the window at once, mostly the progress bar).
// Run 20 repetitions and quote the distribution of each, with the load.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMetaEnum>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <cxxabi.h>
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

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// What the event thread spends its processor time on, event by event, while
// recording: the application's notify() times every event sent on the
// event thread, the events it sends from inside another one included. The
// benchmark's tick closes each gap with tick().
class EventSpans {
 public:
  // The application's notify() on the event thread, around `deliver`.
  template <typename F>
  bool time(QObject* receiver, QEvent* event, F deliver) {
    if (!recording_) return deliver();
    // The receiver may be gone when the event has been delivered.
    frames_.push_back({NameOf(*receiver, *event), ThreadCpuTime(), {}, {}});
    const bool result = deliver();
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const auto spent = ThreadCpuTime() - frame.start;
    // Named after the nested event that took most of it, if one took half.
    std::string name = std::move(frame.name);
    if (frame.heaviestChild * 2 > spent) name += " > " + frame.heaviestChildName;
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      if (spent > parent.heaviestChild) {
        parent.heaviestChild = spent;
        parent.heaviestChildName = std::move(name);
      }
      return result;
    }
    if (spent > longestEvent_) {
      longestEvent_ = spent;
      longestEventName_ = name;
    }
    Share& share = gap_[name];
    ++share.count;
    share.time += spent;
    return result;
  }

  void start() {
    *this = EventSpans();
    recording_ = true;
  }
  void stop() { recording_ = false; }

  // A gap between two ticks ended, in which the event thread used `busy`:
  // when it is the busiest yet, what took most of it is kept.
  void tick(std::chrono::nanoseconds busy) {
    if (busy > busiestGap_) {
      busiestGap_ = busy;
      const auto heaviest =
          std::max_element(gap_.begin(), gap_.end(), [](const auto& a, const auto& b) {
            return a.second.time < b.second.time;
          });
      busiestGapText_ = heaviest == gap_.end()
                            ? "nothing the event loop delivered"
                            : std::to_string(heaviest->second.count) + " x " + heaviest->first +
                                  " (" + Fixed(Ms(heaviest->second.time)) + " ms)";
    }
    gap_.clear();
  }

  std::chrono::nanoseconds longestEvent() const { return longestEvent_; }
  std::string label() const {
    return "busiest gap " + Fixed(Ms(busiestGap_)) + " ms: " + busiestGapText_ +
           "; longest event " + Fixed(Ms(longestEvent_)) + " ms: " + longestEventName_;
  }

 private:
  struct Frame {
    std::string name;
    std::chrono::nanoseconds start;
    std::chrono::nanoseconds heaviestChild;
    std::string heaviestChildName;
  };
  struct Share {
    int count = 0;
    std::chrono::nanoseconds time{};
  };

  static std::string NameOf(const QObject& receiver, const QEvent& event) {
    // The class itself, also one without a meta-object of its own.
    std::string name = ClassName(typeid(receiver));
    // The widgets that Qt makes for itself (a scroll area's viewport) are
    // told apart by their object names.
    if (!receiver.objectName().isEmpty()) name += "#" + receiver.objectName().toStdString();
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event.type());
    return name + " " + (type != nullptr ? type : std::to_string(event.type()));
  }

  static std::string ClassName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 ? demangled.get() : type.name();
    const auto scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
  }

  bool recording_ = false;
  std::vector<Frame> frames_;
  std::map<std::string, Share> gap_;
  std::chrono::nanoseconds busiestGap_{};
  std::string busiestGapText_ = "none";
  std::chrono::nanoseconds longestEvent_{};
  std::string longestEventName_ = "none";
};

// The application, timing the events of its event thread into `spans`
// while they record.
class TimedApplication final : public QApplication {
 public:
  TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override {
    if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    return spans.time(receiver, event, [&] { return QApplication::notify(receiver, event); });
  }
  EventSpans spans;
};

TimedApplication& App() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }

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
    const auto beforeShow = ThreadCpuTime();
    window.show();
    QCoreApplication::processEvents();
    const auto firstPaint = ThreadCpuTime() - beforeShow;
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
      App().spans.tick(cpu - lastCpu);
      lastCpu = cpu;
      if (!window.dialog().WorkflowRunning()) loop.quit();
    });
    ControlThreads control;
    elapsed.start();
    last = std::chrono::steady_clock::now();
    App().spans.start();
    lastCpu = ThreadCpuTime();
    tick.start();
    window.button(app::kIdUpgrade)->click();
    loop.exec();
    tick.stop();
    App().spans.stop();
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
    state.counters["longest_event_ms"] = Ms(App().spans.longestEvent());
    state.counters["first_paint_busy_ms"] = Ms(firstPaint);
    state.SetLabel(App().spans.label());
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
  TimedApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
