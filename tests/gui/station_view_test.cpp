// The window's station view on emulated devices, on simulated time, with
// its questions answered by the test. Each state's picture goes to the
// directory in VANTREL_SHOT_DIR.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/station_core.h"
#include "app/station_tiles.h"
#include "base/clock.h"
#include "gui/cvantrel_app.h"
#include "gui/dialog_window.h"
#include "gui/station_widget.h"
#include "gui/window_options.h"
#include "recording_prompts.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/gate.h"

namespace vantrel {
namespace {

using testing::Gate;

// Runs what the event thread has been handed: the station's redraws and
// the device events.
void Drain() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QColor QColorOf(console::COLORREF colour) {
  return QColor(console::RedOf(colour), console::GreenOf(colour), console::BlueOf(colour));
}

// The colour the tile shows at its right edge, half way down: no text or
// button stands there.
QColor TileColour(gui::StationTile& tile) {
  const QImage image = tile.grab().toImage();
  return image.pixelColor(image.width() - 6, image.height() / 2);
}

// What a unit is made as.
struct UnitMaker {
  std::uint16_t version = 0x0015;
  sim::SimFaults faults;
  base::Clock::Duration replyLatency{0};
};

// Emulated units on simulated time, and the window over them in its
// station view.
struct Rig {
  Rig() {
    app::DialogSettings settings;
    settings.backupDirectory = backupDir.path().toStdString();
    window = std::make_unique<gui::DialogWindow>(bus, clock, device::LinkSettings{}, settings,
                                                 prompts);
    window->initDialog();
    window->resize(900, 560);
    window->show();
    QVERIFY(window->showStation(true));
    Drain();
  }
  ~Rig() {
    window.reset();
    units.clear();
  }

  gui::StationWidget& station() { return *window->station(); }
  gui::StationTile* tile(const std::string& port) { return station().tile(port); }
  sim::SimDevice& Plug(const std::string& port, const UnitMaker& maker = {}) {
    sim::SimDeviceOptions options;
    options.port = port;
    options.version = maker.version;
    options.replyLatency = maker.replyLatency;
    auto& unit = *units.emplace_back(std::make_unique<sim::SimDevice>(bus, options));
    unit.setFaults(maker.faults);
    Drain();
    return unit;
  }
  // Every job to its end, and the view drawn after it.
  void Finish() {
    station().core().Wait();
    Drain();
  }
  void Shot(const char* name) {
    const QByteArray directory = qgetenv("VANTREL_SHOT_DIR");
    if (directory.isEmpty()) return;
    Drain();
    QVERIFY(window->grab().save(QString::fromUtf8(directory) + QStringLiteral("/station-") +
                                QString::fromUtf8(name) + QStringLiteral(".png")));
  }

  QTemporaryDir backupDir;
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::vector<std::unique_ptr<sim::SimDevice>> units;
  testing::RecordingPrompts prompts;
  std::unique_ptr<gui::DialogWindow> window;
};

// Holds the job at `port` on the clock, on its worker, once `reached` says
// so of its slot; the event thread meanwhile sees it running.
class HoldJob {
 public:
  HoldJob(base::VirtualClock& clock, app::StationCore& core, std::string port,
          std::function<bool(const app::StationSlot&)> reached)
      : clock_(clock), core_(core), port_(std::move(port)), reached_(std::move(reached)) {
    Poll();
  }
  void WaitUntilHeld() { held_.Wait(); }
  void Release() { release_.Open(); }

 private:
  void Poll() {
    clock_.schedule(std::chrono::milliseconds(5), [this] {
      for (const app::StationSlot& slot : core_.Snapshot().slots)
        if (slot.port == port_ && reached_(slot)) {
          held_.Open();
          release_.Wait();
          return;
        }
      Poll();
    });
  }
  base::VirtualClock& clock_;
  app::StationCore& core_;
  const std::string port_;
  const std::function<bool(const app::StationSlot&)> reached_;
  Gate held_, release_;
};

bool Programming(const app::StationSlot& slot) { return slot.pagesDone >= 40; }

}  // namespace

class StationViewTest : public QObject {
  Q_OBJECT

  QTemporaryDir settingsDir_;
  QTemporaryDir stateHome_;

 private Q_SLOTS:
  void initTestCase();
  void aTileForEachSocketOnTheColourOfItsResult_data();
  void aTileForEachSocketOnTheColourOfItsResult();
  void aRunningTileShowsItsStageAndPages();
  void autoAsksFirstAndStaysOffAtNo_data();
  void autoAsksFirstAndStaysOffAtNo();
  void startAndStartAllWithAutoOff();
  void stopStopsTheTilesJobAndStopAllEveryJob();
  void stopAfterTheCommitGoesOnAndAgainStopsAtOnce();
  void switchingBackIsRefusedWhileAJobRuns();
  void stationOptionStartsInTheStationView();
};

void StationViewTest::initTestCase() {
  QVERIFY(settingsDir_.isValid());
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, settingsDir_.path());
  QVERIFY(stateHome_.isValid());
  qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome_.path()));
}

void StationViewTest::aTileForEachSocketOnTheColourOfItsResult_data() {
  QTest::addColumn<std::uint16_t>("version");
  QTest::addColumn<std::optional<unsigned>>("errorPage");
  QTest::addColumn<bool>("ignoreBootloaderRequest");
  QTest::addColumn<QString>("headline");
  QTest::addColumn<QColor>("colour");
  QTest::addColumn<QString>("shot");
  const auto band = [](app::JobVerdict::Kind kind) {
    return QColorOf(app::VerdictColoursOf(kind).background);
  };
  QTest::newRow("passed") << std::uint16_t{0x0015} << std::optional<unsigned>() << false
                          << "PASSED" << band(app::JobVerdict::Kind::kPassed) << "passed";
  QTest::newRow("failed") << std::uint16_t{0x0015} << std::optional<unsigned>(120u) << false
                          << "FAILED" << band(app::JobVerdict::Kind::kFailed) << "failed";
  QTest::newRow("ended early") << std::uint16_t{0x0015} << std::optional<unsigned>() << true
                               << "ENDED EARLY" << band(app::JobVerdict::Kind::kEndedEarly)
                               << "ended-early";
  QTest::newRow("up to date") << std::uint16_t{0x0060} << std::optional<unsigned>() << false
                              << "UP TO DATE" << QColor(0x1E, 0x64, 0xC0) << "up-to-date";
}

// Units in two sockets: each has its tile, grey until its job; the first
// one's job ends as the row says, on its colour over the whole tile, with
// its versions, and the counts follow. The tile keeps the result when the
// unit leaves, until the next unit there starts.
void StationViewTest::aTileForEachSocketOnTheColourOfItsResult() {
  QFETCH(std::uint16_t, version);
  QFETCH(std::optional<unsigned>, errorPage);
  QFETCH(bool, ignoreBootloaderRequest);
  QFETCH(QString, headline);
  QFETCH(QColor, colour);
  QFETCH(QString, shot);
  Rig rig;
  QCOMPARE(rig.station().tileCount(), std::size_t{0});
  UnitMaker maker;
  maker.version = version;
  maker.faults.errorPage = errorPage;
  maker.faults.ignoreBootloaderRequest = ignoreBootloaderRequest;
  rig.Plug("sim-1", maker);
  rig.Plug("sim-2");
  QCOMPARE(rig.station().tileCount(), std::size_t{2});
  gui::StationTile* tile = rig.tile("sim-1");
  QVERIFY(tile != nullptr && rig.tile("sim-2") != nullptr);
  QCOMPARE(tile->headline()->text(), QStringLiteral("READY"));
  const QColor grey = TileColour(*tile);
  QVERIFY2(grey.red() == grey.green() && grey.green() == grey.blue(), qPrintable(grey.name()));
  if (shot == QStringLiteral("passed")) rig.Shot("empty");

  tile->startButton()->click();
  rig.Finish();
  QCOMPARE(tile->headline()->text(), headline);
  QCOMPARE(TileColour(*tile), colour);
  QVERIFY2(tile->details()->text().contains(QStringLiteral("PV4-STANDARD")),
           qPrintable(tile->details()->text()));
  // The other socket had no job.
  QCOMPARE(rig.tile("sim-2")->headline()->text(), QStringLiteral("READY"));
  const QString counts = rig.station().countsLabel()->text();
  QCOMPARE(counts.contains(QStringLiteral("Passed 1")), headline == QStringLiteral("PASSED"));
  QCOMPARE(counts.contains(QStringLiteral("Failed 1")), headline == QStringLiteral("FAILED"));
  QCOMPARE(counts.contains(QStringLiteral("Up to date 1")),
           headline == QStringLiteral("UP TO DATE"));
  rig.Shot(shot.toUtf8().constData());

  // Unplugged, the tile keeps the result and says the unit is gone.
  rig.units.front()->unplug();
  Drain();
  QCOMPARE(tile->headline()->text(), headline);
  QCOMPARE(tile->title()->text(), QStringLiteral("sim-1 (unit removed)"));
  QVERIFY(!tile->startButton()->isEnabled());
}

// While a job runs its tile is grey-dark and names the stage, the pages
// confirmed and the time; its Stop is there and Start is not pressable.
void StationViewTest::aRunningTileShowsItsStageAndPages() {
  Rig rig;
  UnitMaker slow;
  slow.replyLatency = std::chrono::milliseconds(2);
  rig.Plug("sim-1", slow);
  HoldJob hold(rig.clock, rig.station().core(), "sim-1", Programming);
  rig.tile("sim-1")->startButton()->click();
  hold.WaitUntilHeld();
  Drain();
  gui::StationTile* tile = rig.tile("sim-1");
  QCOMPARE(tile->headline()->text(), QStringLiteral("RUNNING"));
  QCOMPARE(TileColour(*tile),
           QColorOf(app::VerdictColoursOf(app::JobVerdict::Kind::kInformation).background));
  const QString details = tile->details()->text();
  QVERIFY2(details.contains(QStringLiteral("Programming")) &&
               details.contains(QStringLiteral(" pages confirmed")) &&
               details.contains(QStringLiteral("elapsed")) &&
               details.contains(QStringLiteral("Version 0.0.1.5")),
           qPrintable(details));
  QVERIFY(tile->stopButton()->isEnabled());
  QVERIFY(!tile->startButton()->isEnabled());
  QVERIFY(rig.station().stopAllButton()->isEnabled());
  rig.Shot("running");
  hold.Release();
  rig.Finish();
  QCOMPARE(tile->headline()->text(), QStringLiteral("PASSED"));
  QVERIFY2(tile->details()->text().contains(QStringLiteral("Version 0.0.1.5 \u2192 0.0.6.0")),
           qPrintable(tile->details()->text()));
  QVERIFY(!tile->stopButton()->isEnabled());
  QVERIFY(!rig.station().stopAllButton()->isEnabled());
}

void StationViewTest::autoAsksFirstAndStaysOffAtNo_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("No") << false;
  QTest::newRow("Yes") << true;
}

// Auto starts off; ticking it asks once, naming the image's version. At No
// it stays off and nothing starts; at Yes the units present start, and so
// does one plugged in later, with no Start All shown.
void StationViewTest::autoAsksFirstAndStaysOffAtNo() {
  QFETCH(bool, yes);
  Rig rig;
  rig.Plug("sim-1");
  QCheckBox* box = rig.station().autoBox();
  QVERIFY(!box->isChecked());
  rig.prompts.questionAnswer = yes;
  box->click();
  QCOMPARE(rig.prompts.questions.size(), std::size_t{1});
  QCOMPARE(rig.prompts.questions.front().text,
           QStringLiteral("Upgrade every unit plugged in to 0.0.6.0 as soon as it appears?"));
  QCOMPARE(box->isChecked(), yes);
  QCOMPARE(rig.station().core().Auto(), yes);
  rig.Finish();
  QCOMPARE(rig.tile("sim-1")->headline()->text(),
           yes ? QStringLiteral("PASSED") : QStringLiteral("READY"));
  rig.Plug("sim-2");
  rig.Finish();
  QCOMPARE(rig.tile("sim-2")->headline()->text(),
           yes ? QStringLiteral("PASSED") : QStringLiteral("READY"));
  QCOMPARE(rig.station().startAllButton()->isVisible(), !yes);
  QCOMPARE(rig.prompts.questions.size(), std::size_t{1});
  // Off again: no question, and the next unit waits for its Start.
  if (yes) {
    box->click();
    QVERIFY(!rig.station().core().Auto());
    QCOMPARE(rig.prompts.questions.size(), std::size_t{1});
    rig.Plug("sim-3");
    rig.Finish();
    QCOMPARE(rig.tile("sim-3")->headline()->text(), QStringLiteral("READY"));
  }
}

// With Auto off, a tile's Start starts its unit alone; Start All the rest.
void StationViewTest::startAndStartAllWithAutoOff() {
  Rig rig;
  for (const char* port : {"sim-1", "sim-2", "sim-3"}) rig.Plug(port);
  QVERIFY(rig.station().startAllButton()->isVisible());
  QVERIFY(rig.station().startAllButton()->isEnabled());
  rig.tile("sim-2")->startButton()->click();
  rig.Finish();
  QCOMPARE(rig.tile("sim-1")->headline()->text(), QStringLiteral("READY"));
  QCOMPARE(rig.tile("sim-2")->headline()->text(), QStringLiteral("PASSED"));
  QCOMPARE(rig.tile("sim-3")->headline()->text(), QStringLiteral("READY"));
  rig.station().startAllButton()->click();
  rig.Finish();
  for (const char* port : {"sim-1", "sim-2", "sim-3"})
    QCOMPARE(rig.tile(port)->headline()->text(), QStringLiteral("PASSED"));
  QVERIFY(rig.station().countsLabel()->text().startsWith(QStringLiteral("Passed 3   Failed 0")));
}

// Stop on a tile stops that job while it is safe (before the boot loader
// request) and the tile says so; Stop All stops every job.
void StationViewTest::stopStopsTheTilesJobAndStopAllEveryJob() {
  Rig rig;
  UnitMaker slow;
  slow.replyLatency = std::chrono::milliseconds(2);
  rig.Plug("sim-1", slow);
  rig.Plug("sim-2", slow);
  const auto started = [](const app::StationSlot& slot) { return !slot.stage.empty(); };
  {
    HoldJob hold(rig.clock, rig.station().core(), "sim-1", started);
    rig.tile("sim-1")->startButton()->click();
    hold.WaitUntilHeld();
    Drain();
    rig.tile("sim-1")->stopButton()->click();
    QVERIFY2(rig.tile("sim-1")->details()->text().contains(QStringLiteral("(stopping)")),
             qPrintable(rig.tile("sim-1")->details()->text()));
    hold.Release();
    rig.Finish();
  }
  QCOMPARE(rig.tile("sim-1")->headline()->text(), QStringLiteral("ENDED EARLY"));
  QCOMPARE(rig.tile("sim-2")->headline()->text(), QStringLiteral("READY"));

  HoldJob hold(rig.clock, rig.station().core(), "sim-2", started);
  rig.station().startAllButton()->click();
  hold.WaitUntilHeld();
  Drain();
  rig.station().stopAllButton()->click();
  QVERIFY2(rig.tile("sim-2")->details()->text().contains(QStringLiteral("(stopping)")),
           qPrintable(rig.tile("sim-2")->details()->text()));
  hold.Release();
  rig.Finish();
  QCOMPARE(rig.tile("sim-2")->headline()->text(), QStringLiteral("ENDED EARLY"));
}

// After the boot loader request a stop lets the job go on to restore the
// configuration, and says so on the tile; pressed again, the job stops at
// once.
void StationViewTest::stopAfterTheCommitGoesOnAndAgainStopsAtOnce() {
  Rig rig;
  UnitMaker slow;
  slow.replyLatency = std::chrono::milliseconds(2);
  rig.Plug("sim-1", slow);
  HoldJob hold(rig.clock, rig.station().core(), "sim-1", Programming);
  rig.tile("sim-1")->startButton()->click();
  hold.WaitUntilHeld();
  Drain();
  QPushButton* stop = rig.tile("sim-1")->stopButton();
  stop->click();
  QVERIFY2(rig.tile("sim-1")->details()->text().contains(
               QStringLiteral("(stops when the configuration is restored)")),
           qPrintable(rig.tile("sim-1")->details()->text()));
  stop->click();
  QVERIFY2(rig.tile("sim-1")->details()->text().contains(QStringLiteral("(stopping at once)")),
           qPrintable(rig.tile("sim-1")->details()->text()));
  hold.Release();
  rig.Finish();
  QCOMPARE(rig.tile("sim-1")->headline()->text(), QStringLiteral("ENDED EARLY"));
  QVERIFY(!rig.tile("sim-1")->details()->text().contains(QStringLiteral("stopping")));
}

// The one-unit view comes back only while no station job runs, and the
// window does not close meanwhile; back in it, the dialog finds its device.
void StationViewTest::switchingBackIsRefusedWhileAJobRuns() {
  Rig rig;
  QVERIFY(rig.window->stationAction()->isChecked());
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("Station"));
  // The one-unit dialog's restore and discard do not run beside the station.
  QVERIFY(!rig.window->restoreAction()->isEnabled());
  QVERIFY(!rig.window->discardRecordAction()->isEnabled());
  UnitMaker slow;
  slow.replyLatency = std::chrono::milliseconds(2);
  rig.Plug("sim-1", slow);
  HoldJob hold(rig.clock, rig.station().core(), "sim-1", Programming);
  rig.tile("sim-1")->startButton()->click();
  hold.WaitUntilHeld();
  Drain();
  rig.window->stationAction()->trigger();
  QVERIFY(rig.window->station() != nullptr);
  QVERIFY(rig.window->stationAction()->isChecked());
  rig.window->reject();
  QVERIFY(rig.window->isVisible());
  QCOMPARE(rig.prompts.messages.size(), std::size_t{2});
  hold.Release();
  rig.Finish();
  rig.window->stationAction()->trigger();
  QVERIFY(rig.window->station() == nullptr);
  QVERIFY(!rig.window->stationAction()->isChecked());
  QVERIFY(rig.window->restoreAction()->isEnabled());
  Drain();
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("USB Connected"));
}

// `vantrel --station` opens in the station view, with a tile for each
// emulated unit and Auto off; without it, the one-unit view.
void StationViewTest::stationOptionStartsInTheStationView() {
  for (const bool station : {false, true}) {
    std::vector<std::string> args = {"--simulate", "--virtual-time", "--sim-devices", "2"};
    if (station) args.push_back("--station");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    args.push_back("--backup-dir=" + runtime.path().toStdString());
    const gui::WindowParseResult parsed = gui::ParseWindowOptions(args);
    QVERIFY2(parsed.ok(), parsed.error().detail.c_str());
    QCOMPARE(parsed.value().station, station);
    testing::RecordingPrompts prompts;
    {
      gui::CVantrelApp application(parsed.value(), prompts);
      QVERIFY(application.InitInstance());
      gui::DialogWindow& window = *application.window();
      QCOMPARE(window.station() != nullptr, station);
      QCOMPARE(window.stationAction()->isChecked(), station);
      if (station) {
        Drain();
        QCOMPARE(window.station()->tileCount(), std::size_t{2});
        QVERIFY(!window.station()->autoBox()->isChecked());
        QCOMPARE(window.station()->tile("sim-2")->headline()->text(), QStringLiteral("READY"));
      }
    }
    qunsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace vantrel

QTEST_MAIN(vantrel::StationViewTest)
#include "station_view_test.moc"
