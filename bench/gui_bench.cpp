// The window under load, on the offscreen platform:
// - the event thread's longest stall while a full upgrade runs on the
//   emulated device (real time, so device events and console lines arrive
//   while the event thread works) with an unrelated device coming and going;
// - the console widget holding 100,000 lines: the cost of one more line
//   (appended at the end with a cursor and its format) and of scrolling to
//   a new place and painting it.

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
    // between two of its ticks is the longest the thread was kept busy.
    QElapsedTimer elapsed;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    qint64 last = 0;
    qint64 longest = 0;
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = elapsed.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
      if (!window.dialog().WorkflowRunning()) loop.quit();
    });
    elapsed.start();
    tick.start();
    window.button(app::kIdUpgrade)->click();
    loop.exec();
    tick.stop();
    window.dialog().WaitForWorkflows();

    state.SetIterationTime(elapsed.nsecsElapsed() / 1e9);
    state.counters["longest_stall_ms"] = longest / 1e6;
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
