// The real window on the emulated device, on simulated time, with the file
// dialog and the message boxes answered by the test.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "console/about_text.h"
#include "console/notice.h"
#include "gui/cabout_dlg.h"
#include "gui/console_view.h"
#include "gui/cvantrel_app.h"
#include "gui/dialog_units.h"
#include "gui/dialog_window.h"
#include "gui/instance_guard.h"
#include "gui/window_options.h"
#include "recording_prompts.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/upgrade_journal.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/gate.h"
#include "support/manual_page.h"
#include "support/option_help.h"
#include "widget_transcript.h"

namespace vantrel {
namespace {

using testing::Transcript;
using testing::WidgetTranscript;

constexpr int kFrameControls[] = {app::kIdUpgrade, app::kIdOk, app::kIdCancel,
                                  app::kIdGetFirmwareVersion, app::kIdBootloaderMode};

const std::string kVersionLine = "lightcyan 200|Firmware version = V0.0.6.0,Hard Version \\r\\n\n";

std::string Banner() {
  console::ConsoleLog console;
  console::ShowNotice(console);
  return Transcript(console);
}

std::string ApplicationLines() {
  return Banner() +
         "green 200|USB Connected.\\r\\n\n"
         "yellow 200|Get ready to upgrade your device..........\\r\\n\n" +
         kVersionLine;
}

// Runs what the event thread has been handed: queued view calls, console
// lines and device events, including what they hand on in turn.
void Drain() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

using testing::Gate;

// The emulated device on simulated time and the window over it.
struct Rig {
  explicit Rig(std::optional<sim::Personality> personality) {
    if (personality) {
      sim::SimDeviceOptions options;
      options.personality = *personality;
      device.emplace(bus, options);
    }
    app::DialogSettings settings;
    settings.backupDirectory = backupDir.path().toStdString();
    settings.sessionLogDirectory = SessionLogDir();
    window = std::make_unique<gui::DialogWindow>(bus, clock, device::LinkSettings{}, settings,
                                                 prompts);
  }
  ~Rig() {
    window.reset();
    others.clear();
    device.reset();
  }

  std::string WidgetLog() {
    window->flushConsole();
    return WidgetTranscript(*window->console().document());
  }
  std::string ModelLog() { return Transcript(window->dialog().Console()); }
  bool FrameControlsEnabled(bool enabled) {
    for (const int id : kFrameControls)
      if (window->button(id)->isEnabled() != enabled) return false;
    return window->restoreAction()->isEnabled() == enabled &&
           window->discardRecordAction()->isEnabled() == enabled;
  }

  std::filesystem::path SessionLogDir() const {
    return std::filesystem::path(stateDir.path().toStdString()) / "vantrel";
  }
  // Another unit on the bus, at a port of its own.
  sim::SimDevice& AddUnit(const std::string& port, sim::Personality personality) {
    sim::SimDeviceOptions options;
    options.port = port;
    options.personality = personality;
    return *others.emplace_back(std::make_unique<sim::SimDevice>(bus, options));
  }

  QTemporaryDir backupDir;
  QTemporaryDir stateDir;
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::optional<sim::SimDevice> device;
  std::vector<std::unique_ptr<sim::SimDevice>> others;
  testing::RecordingPrompts prompts;
  std::unique_ptr<gui::DialogWindow> window;
};

std::string ReadFile(const QString& path) {
  std::ifstream file(path.toStdString(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

  // The window keeps its size in the user's settings: here they live in a
  // directory of the test's own.
  QTemporaryDir settingsDir_;

 private Q_SLOTS:
  void initTestCase();
  void init();
  void startUp_data();
  void startUp();
  void layoutFollowsTheDialogTemplate();
  void windowGrowsFromTheTemplate();
  void sizeIsRememberedBetweenRuns();
  void statusStripAndVerdictBand_data();
  void statusStripAndVerdictBand();
  void nextJobClearsTheVerdict();
  void statusStripShowsTheJobsTime();
  void severalDevicesAreRefusedInTheBand_data();
  void severalDevicesAreRefusedInTheBand();
  void aBurstOfPagesFromAWorkerSetsTheBarOnce();
  void chineseTextsHaveEveryGlyph();
  void consoleShowsEachRunInItsFormat();
  void workflowButtonDisablesTheFiveButtonsUntilTheEnd();
  void applicationArrivalDuringARunKeepsTheJobsLines();
  void aLongNoticeWrapsInTheBandUntilTheUnitLeaves();
  void saveWritesEverythingOnScreenUnderADatedName();
  void deviceEventsFollowPlugAndUnplug();
  void enterAfterAVerdictStartsNothing();
  void stopAndEscapeEndTheRunningJob_data();
  void stopAndEscapeEndTheRunningJob();
  void closeIsRefusedWhileAWorkflowRuns_data();
  void closeIsRefusedWhileAWorkflowRuns();
  void saveWritesTheConsoleAsRtf_data();
  void saveWritesTheConsoleAsRtf();
  void saveToAnUnwritablePlaceShowsTheErrorAndKeepsTheConsole();
  void aboutBoxFromTheMenu();
  void openSessionLogsFromTheMenu_data();
  void openSessionLogsFromTheMenu();
  void restoreConfigurationFromTheMenu_data();
  void restoreConfigurationFromTheMenu();
  void discardRecordFromTheMenu_data();
  void discardRecordFromTheMenu();
  void windowOptions_data();
  void windowOptions();
  void helpListsExactlyTheOptionsTaken();
  void secondCopyIsRefused_data();
  void secondCopyIsRefused();
  void secondCopyBringsTheFirstForward();
  void unsafeRuntimeDirectoryStopsTheStart();

 private:
  // The session log of the whole program started here goes to a directory
  // of the test's own.
  QTemporaryDir stateHome_;
};

void WindowTest::initTestCase() {
  QVERIFY(settingsDir_.isValid());
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, settingsDir_.path());
  QVERIFY(stateHome_.isValid());
  qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome_.path()));
}

void WindowTest::init() { QSettings(QStringLiteral("vantrel"), QStringLiteral("vantrel")).clear(); }

void WindowTest::openSessionLogsFromTheMenu_data() {
  QTest::addColumn<bool>("opens");
  QTest::newRow("the desktop opens it") << true;
  QTest::newRow("the desktop can not") << false;
}

// The folder is made if need be and handed to the desktop; the window's
// lines are in its log.
void WindowTest::openSessionLogsFromTheMenu() {
  QFETCH(bool, opens);
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  rig.prompts.openFolderAnswer = opens;
  QVERIFY(rig.window->sessionLogsAction()->isEnabled());
  QCOMPARE(rig.window->sessionLogsAction()->text(), QStringLiteral("Open Session &Logs"));

  rig.window->sessionLogsAction()->trigger();

  const QString dir = QString::fromStdString(rig.SessionLogDir().string());
  QCOMPARE(rig.prompts.openedFolders, std::vector<QString>{dir});
  QVERIFY(QFileInfo(dir).isDir());
  QCOMPARE(rig.prompts.messages.size(), std::size_t(opens ? 0 : 1));
  if (!opens) QVERIFY(rig.prompts.messages[0].text.contains(dir));
  const QStringList logs = QDir(dir).entryList(QDir::Files);
  QCOMPARE(logs.size(), 1);
  QVERIFY(ReadFile(dir + QStringLiteral("/") + logs[0]).find("USB Connected.\n") !=
          std::string::npos);
}

void WindowTest::startUp_data() {
  QTest::addColumn<int>("personality");  // -1: no device
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("lines");
  QTest::newRow("application") << static_cast<int>(sim::Personality::kApplication)
                               << "USB Connected" << QString::fromStdString(ApplicationLines());
  QTest::newRow("boot loader")
      << static_cast<int>(sim::Personality::kBootloader) << "USB Bootloader Mode Connected"
      << QString::fromStdString(
             "yellow 200|USB Bootloader Mode Connected.\\r\\n\n"
             "white 200|Please re-plug your USB cable enter Application Mode or Press Bootloader "
             "Mode Button to upgrade your device.\\r\\n\n" +
             kVersionLine);
  QTest::newRow("no device") << -1 << "Disconnected" << QString();
}

void WindowTest::startUp() {
  QFETCH(int, personality);
  QFETCH(QString, title);
  QFETCH(QString, lines);
  Rig rig(personality < 0 ? std::nullopt
                          : std::optional(static_cast<sim::Personality>(personality)));
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("Vantrel"));
  rig.window->initDialog();
  QCOMPARE(rig.window->windowTitle(), title);
  QCOMPARE(QString::fromStdString(rig.WidgetLog()), lines);
  QCOMPARE(rig.ModelLog(), rig.WidgetLog());
  QVERIFY(rig.FrameControlsEnabled(true));
  QPushButton* hidden = rig.window->button(app::kIdBootloaderRequest);
  QVERIFY(hidden->isHidden());
  QVERIFY(!hidden->isEnabled());
  QVERIFY(rig.prompts.messages.empty());
}

void WindowTest::layoutFollowsTheDialogTemplate() {
  Rig rig(std::nullopt);
  QWidget* client = rig.window->console().parentWidget();
  const double unitX = client->width() / 319.0;
  const double unitY = client->height() / 200.0;
  // Each control where the template puts it, in dialog units, within a
  // pixel of rounding.
  auto near = [&](const QRect& pixels, int x, int y, int w, int h) {
    return std::abs(pixels.x() - x * unitX) <= 1.5 && std::abs(pixels.y() - y * unitY) <= 1.5 &&
           std::abs(pixels.width() - w * unitX) <= 1.5 &&
           std::abs(pixels.height() - h * unitY) <= 1.5;
  };
  QVERIFY(near(rig.window->console().geometry(), 6, 6, 306, 168));
  const struct {
    int id;
    const char* text;
    int x, y, w, h;
  } buttons[] = {
      {app::kIdOk, "OK", 209, 179, 50, 14},
      {app::kIdCancel, "Cancel", 262, 179, 50, 14},
      {app::kIdUpgrade, "Upgrade", 6, 180, 50, 14},
      {app::kIdBootloaderRequest, "BootLoaderMode", 216, 180, 78, 14},
      {app::kIdGetFirmwareVersion, "Get Firmware Version", 60, 180, 72, 14},
      {app::kIdBootloaderMode, "Bootloader Mode", 138, 180, 60, 14},
  };
  for (const auto& b : buttons) {
    QPushButton* button = rig.window->button(b.id);
    QCOMPARE(button->text(), QString::fromUtf8(b.text));
    QVERIFY2(near(button->geometry(), b.x, b.y, b.w, b.h), b.text);
    // The label fits the button.
    QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(), b.text);
  }
  // No button is the default, nor becomes it: Enter presses only the one
  // in focus.
  for (const auto& b : buttons) {
    QVERIFY2(!rig.window->button(b.id)->isDefault(), b.text);
    QVERIFY2(!rig.window->button(b.id)->autoDefault(), b.text);
  }

  const QList<QAction*> menus = rig.window->menuBar()->actions();
  QCOMPARE(menus.size(), 2);
  QCOMPARE(menus[0]->text(), QStringLiteral("&File"));
  QCOMPARE(menus[1]->text(), QStringLiteral("&About"));
  QCOMPARE(rig.window->saveAction()->text(), QStringLiteral("&Save"));
  const QList<QAction*> fileItems = menus[0]->menu()->actions();
  QCOMPARE(fileItems.size(), 6);
  QCOMPARE(fileItems[0], rig.window->saveAction());
  QCOMPARE(fileItems[1], rig.window->restoreAction());
  QCOMPARE(fileItems[2], rig.window->discardRecordAction());
  QCOMPARE(fileItems[3], rig.window->sessionLogsAction());
  QCOMPARE(fileItems[4], rig.window->historyAction());
  QCOMPARE(fileItems[5], rig.window->stationAction());
  QCOMPARE(rig.window->stationAction()->text(), QStringLiteral("&Station"));
  QVERIFY(rig.window->stationAction()->isCheckable());
  QVERIFY(!rig.window->stationAction()->isChecked());
  QCOMPARE(rig.window->restoreAction()->text(), QStringLiteral("&Restore Configuration"));
  QCOMPARE(rig.window->discardRecordAction()->text(),
           QStringLiteral("&Discard Upgrade Record..."));
  QCOMPARE(rig.window->infoAction()->text(), QStringLiteral("&Info"));

  const QPalette colours = rig.window->console().palette();
  QCOMPARE(colours.color(QPalette::Base), QColor(Qt::black));
  QVERIFY(rig.window->console().isReadOnly());
  QCOMPARE(rig.window->console().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  const QImage icon(QStringLiteral(":/vantrel.png"));
  QCOMPARE(icon.size(), QSize(128, 128));
  QVERIFY(icon.hasAlphaChannel());
  QCOMPARE(icon.depth(), 32);
  QVERIFY(!rig.window->windowIcon().isNull());
}

void WindowTest::windowGrowsFromTheTemplate() {
  Rig rig(std::nullopt);
  rig.window->initDialog();
  rig.window->show();
  Drain();
  QWidget* area = rig.window->templateArea();
  const QSize templateSize = area->size();
  const QRect console = rig.window->console().geometry();
  std::map<int, QRect> buttons;
  for (const int id : kFrameControls) buttons[id] = rig.window->button(id)->geometry();
  const QSize minimum = rig.window->size();
  QCOMPARE(rig.window->minimumSize(), minimum);

  // Larger: the console takes the room; OK and Cancel follow the bottom
  // right corner, the three job buttons the bottom edge.
  const QSize grown = minimum + QSize(240, 130);
  rig.window->resize(grown);
  Drain();
  QCOMPARE(rig.window->size(), grown);
  QCOMPARE(area->size(), templateSize + QSize(240, 130));
  QCOMPARE(rig.window->console().geometry(), console.adjusted(0, 0, 240, 130));
  for (const int id : kFrameControls) {
    const bool right = id == app::kIdOk || id == app::kIdCancel;
    QCOMPARE(rig.window->button(id)->geometry(),
             buttons[id].translated(right ? 240 : 0, 130));
  }
  // The strip and the band stay under the template, at their height.
  QWidget* band = rig.window->verdictBand();
  QCOMPARE(band->mapTo(rig.window.get(), QPoint(0, band->height() - 1)).y(),
           rig.window->height() - 1);
  QVERIFY(rig.window->stageLabel()->mapTo(rig.window.get(), QPoint(0, 0)).y() >
          area->geometry().bottom());

  // Smaller than the template: held at the template.
  rig.window->resize(100, 100);
  Drain();
  QCOMPARE(rig.window->size(), minimum);
  QCOMPARE(area->size(), templateSize);
  QCOMPARE(rig.window->console().geometry(), console);
  for (const int id : kFrameControls) QCOMPARE(rig.window->button(id)->geometry(), buttons[id]);
}

void WindowTest::sizeIsRememberedBetweenRuns() {
  QSize minimum;
  const QSize chosen(900, 620);
  {
    Rig rig(std::nullopt);
    rig.window->initDialog();
    rig.window->show();
    Drain();
    minimum = rig.window->minimumSize();
    QVERIFY(chosen.width() > minimum.width() && chosen.height() > minimum.height());
    rig.window->resize(chosen);
    Drain();
    rig.window->accept();
  }
  {
    Rig rig(std::nullopt);
    QCOMPARE(rig.window->size(), chosen);
  }
  // A size below the template in the settings opens the template's.
  QSettings(QStringLiteral("vantrel"), QStringLiteral("vantrel"))
      .setValue(QStringLiteral("window/size"), QSize(50, 40));
  {
    Rig rig(std::nullopt);
    rig.window->initDialog();
    rig.window->show();
    Drain();
    QCOMPARE(rig.window->size(), minimum);
  }
}

namespace {

// The faults of a row, in the words of --sim-fault: KIND or KIND=VALUE.
sim::SimFaults FaultsOf(const QString& fault) {
  sim::SimFaults faults;
  const QString kind = fault.section('=', 0, 0);
  const unsigned value = fault.section('=', 1, 1).toUInt();
  if (kind == QStringLiteral("page-error")) faults.errorPage = value;
  if (kind == QStringLiteral("reject-begin")) faults.rejectBegin = true;
  if (kind == QStringLiteral("no-return")) faults.noReturnAfterEnd = true;
  if (kind == QStringLiteral("unplug-at-page")) faults.vanishAtPage = value;
  return faults;
}

}  // namespace

void WindowTest::statusStripAndVerdictBand_data() {
  QTest::addColumn<int>("button");       // the job's
  QTest::addColumn<int>("personality");  // -1: no device
  QTest::addColumn<QString>("fault");    // the device's, as --sim-fault writes it; empty: none
  QTest::addColumn<QString>("headline");
  QTest::addColumn<QString>("summary");  // a part of it
  QTest::addColumn<QString>("stage");  // the strip's line once the job has ended
  QTest::addColumn<QColor>("colour");
  QTest::addColumn<int>("pages");  // the bar's last count; -1: no programming pass
  // Once the job's device events are handled, in their order.
  QTest::addColumn<QString>("title");
  const int application = static_cast<int>(sim::Personality::kApplication);
  const int bootloader = static_cast<int>(sim::Personality::kBootloader);
  const QColor green(0x1b, 0x7e, 0x2a), red(0xc6, 0x28, 0x28), amber(0xf2, 0xb7, 0x05);
  QTest::newRow("passed") << app::kIdUpgrade << application << QString() << "PASSED"
                          << "0.0.1.5 -> 0.0.6.0, configuration restored"
                          << "Upgrade | 161 of 161 pages confirmed | PASSED" << green
                          << 161 << "USB Connected";
  // The bar counts the pages the device confirmed.
  QTest::newRow("failed") << app::kIdUpgrade << application << "page-error=255" << "FAILED"
                          << "Page 0 was not confirmed: the device answered Flash Verify Error, "
                             "160 of 161 pages confirmed"
                          << "Upgrade | 160 of 161 pages confirmed | FAILED" << red << 160 << "USB Connected";
  // A page refused that leaves the device in its boot loader: failed on
  // that page, not ended early.
  QTest::newRow("failed in boot loader")
      << app::kIdUpgrade << application << "page-error=100" << "FAILED"
      << "Page 155 was not confirmed: the device answered Flash Verify Error; the device did not "
         "come back in application mode"
      << "Upgrade | 160 of 161 pages confirmed | FAILED" << red << 160 << "USB Bootloader Mode Connected";
  QTest::newRow("factory configuration")
      << app::kIdBootloaderMode << bootloader << QString() << "PASSED"
      << "0.0.6.0, factory configuration; there was no configuration backup to restore"
      << "Bootloader Mode | 161 of 161 pages confirmed | PASSED" << amber << 161 << "USB Connected";
  // A query reads: an information band in grey, no pass.
  QTest::newRow("version query")
      << app::kIdGetFirmwareVersion << application << QString() << "INFO"
      << "runs 0.0.1.5; this program carries 0.0.6.0, type PV4-STANDARD"
      << "Get Firmware Version | INFO"
      << QColor(0x60, 0x60, 0x60)
      << -1 << "USB Connected";
  QTest::newRow("no device") << app::kIdUpgrade << -1 << QString() << "ENDED EARLY" << ""
                             << "Upgrade | ENDED EARLY" << amber << -1 << "Disconnected";
  QTest::newRow("rejected begin")
      << app::kIdUpgrade << application << "reject-begin" << "FAILED"
      << "The begin command was not acknowledged, 0 of 161 pages confirmed"
      << "Upgrade | 0 of 161 pages confirmed | FAILED" << red << 0 << "USB Connected";
  // A unit that left during its job keeps its band when the removal is
  // handled after the verdict: the verdict is about that departure.
  QTest::newRow("no return")
      << app::kIdUpgrade << application << "no-return" << "ENDED EARLY"
      << "The device did not come back in application mode after programming"
      << "Upgrade | 161 of 161 pages confirmed | ENDED EARLY" << amber << 161 << "Disconnected";
  QTest::newRow("unplugged while programming")
      << app::kIdUpgrade << application << "unplug-at-page=150" << "FAILED"
      << "Page 105 was not confirmed: no answer; the device did not come back in application mode"
      << "Upgrade | 66 of 161 pages confirmed | FAILED" << red << 66 << "Disconnected";
}

void WindowTest::statusStripAndVerdictBand() {
  QFETCH(int, button);
  QFETCH(int, personality);
  QFETCH(QString, fault);
  QFETCH(QString, headline);
  QFETCH(QString, summary);
  QFETCH(QString, stage);
  QFETCH(QColor, colour);
  QFETCH(int, pages);
  QFETCH(QString, title);
  Rig rig(personality < 0 ? std::nullopt
                          : std::optional(static_cast<sim::Personality>(personality)));
  if (!fault.isEmpty()) rig.device->setFaults(FaultsOf(fault));
  rig.window->initDialog();
  QCOMPARE(rig.window->stageLabel()->text(),
           personality < 0 ? QStringLiteral("No device") : QStringLiteral("Ready"));
  QVERIFY(rig.window->verdictBand()->isHidden());
  QVERIFY(rig.window->progressBar()->isHidden());

  rig.window->button(button)->click();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QFrame* band = rig.window->verdictBand();
  QVERIFY(!band->isHidden());
  QCOMPARE(rig.window->verdictHeadline()->text(), headline);
  const QString shown = rig.window->verdictSummary()->text();
  QVERIFY2(!shown.isEmpty() && shown.contains(summary), qPrintable(shown));
  QCOMPARE(band->palette().color(QPalette::Window), colour);
  // The headline reads on its colour: dark text on amber, white elsewhere.
  const int contrast = std::abs(qGray(band->palette().color(QPalette::WindowText).rgb()) -
                                qGray(colour.rgb()));
  QVERIFY2(contrast > 90, qPrintable(QString::number(contrast)));
  QCOMPARE(rig.window->stageLabel()->text(), stage);
  // The job's line takes the place of the bar.
  QProgressBar* progress = rig.window->progressBar();
  QVERIFY(progress->isHidden());
  if (pages >= 0) {
    QCOMPARE(progress->maximum(), 161);
    QCOMPARE(progress->value(), pages);
    QCOMPARE(progress->text(), QStringLiteral("%1 of 161 pages confirmed").arg(pages));
  }
  QCOMPARE(rig.window->windowTitle(), title);
  // The console is the job's own as before.
  QCOMPARE(rig.WidgetLog(), rig.ModelLog());
}

void WindowTest::nextJobClearsTheVerdict() {
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  rig.window->button(app::kIdGetFirmwareVersion)->click();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QVERIFY(!rig.window->verdictBand()->isHidden());
  QCOMPARE(rig.window->verdictHeadline()->text(), QStringLiteral("INFO"));

  // The next job's start takes the verdict away while it runs.
  Gate reached;
  Gate gate;
  rig.window->dialog().SetWorkflowBody(app::Workflow::kVersionQuery, [&](app::DialogCore&) {
    reached.Open();
    gate.Wait();
  });
  rig.window->button(app::kIdGetFirmwareVersion)->click();
  reached.Wait();
  Drain();
  QVERIFY(rig.window->verdictBand()->isHidden());
  QCOMPARE(rig.window->verdictHeadline()->text(), QString());
  QCOMPARE(rig.window->stageLabel()->text(), QStringLiteral("Starting"));
  QVERIFY(rig.window->progressBar()->isHidden());
  gate.Open();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QVERIFY(!rig.window->verdictBand()->isHidden());
}

// The strip shows how long the job has run and what is left of it, as its
// stages and pages advance on the clock, and the elapsed time alone at its
// end.
void WindowTest::statusStripShowsTheJobsTime() {
  using namespace std::chrono_literals;
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  Gate waiting, waited, programming, programmed;
  rig.window->dialog().SetWorkflowBody(app::Workflow::kUpgrade, [&](app::DialogCore& dlg) {
    const upgrade::WorkflowContext ctx = dlg.Context();
    ctx.Phase(upgrade::JobPhase::kApplicationMode);
    rig.clock.advance(2s);
    ctx.ScrollToEnd();  // a connect attempt
    waiting.Open();
    waited.Wait();
    ctx.Phase(upgrade::JobPhase::kProgramming);
    ctx.progress(0, 161);
    rig.clock.advance(800ms);
    ctx.progress(80, 161);
    programming.Open();
    programmed.Wait();
  });
  rig.window->button(app::kIdUpgrade)->click();
  waiting.Wait();
  Drain();
  // 2 s of the first wait's 4 s, 3 s for boot loader mode, 161 pages at
  // 20 ms and the pause before the end command, 3 s for the return.
  QCOMPARE(rig.window->timeLabel()->text(), QStringLiteral("0:02 elapsed, about 0:11 left"));
  waited.Open();
  programming.Wait();
  Drain();
  // 81 pages at the pass's own 10 ms, then the return.
  QCOMPARE(rig.window->timeLabel()->text(), QStringLiteral("0:02 elapsed, about 0:03 left"));
  QCOMPARE(rig.window->stageLabel()->text(), QStringLiteral("Programming"));
  programmed.Open();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QCOMPARE(rig.window->timeLabel()->text(), QStringLiteral("0:02 elapsed"));
}

void WindowTest::severalDevicesAreRefusedInTheBand_data() {
  QTest::addColumn<int>("command");  // a button, or 0 for File > Restore Configuration
  QTest::newRow("Upgrade") << app::kIdUpgrade;
  QTest::newRow("Get Firmware Version") << app::kIdGetFirmwareVersion;
  QTest::newRow("Bootloader Mode") << app::kIdBootloaderMode;
  QTest::newRow("Restore Configuration") << 0;
}

// With two devices connected each job refuses: the band says so and how to
// choose, the buttons stay for a retry, and neither device is changed.
void WindowTest::severalDevicesAreRefusedInTheBand() {
  QFETCH(int, command);
  Rig rig(sim::Personality::kApplication);
  sim::SimDevice& other = rig.AddUnit("sim-2", sim::Personality::kBootloader);
  const sim::Flash first = rig.device->flash();
  const sim::Flash second = other.flash();
  rig.window->initDialog();
  Drain();

  if (command == 0)
    rig.window->restoreAction()->trigger();
  else
    rig.window->button(command)->click();
  rig.window->dialog().WaitForWorkflows();
  Drain();

  QVERIFY(rig.prompts.questions.empty());
  QVERIFY(!rig.window->verdictBand()->isHidden());
  QCOMPARE(rig.window->verdictHeadline()->text(), QStringLiteral("ENDED EARLY"));
  const QString summary = rig.window->verdictSummary()->text();
  QVERIFY2(summary.startsWith(QStringLiteral("2 devices are connected")) &&
               summary.contains(QStringLiteral("unplug all but one")),
           qPrintable(summary));
  QVERIFY(rig.FrameControlsEnabled(true));
  const std::string log = rig.WidgetLog();
  QVERIFY2(log.find("red 200|  sim-2: boot loader mode\\r\\n") != std::string::npos, log.c_str());
  QVERIFY(rig.device->flash() == first);
  QVERIFY(other.flash() == second);
  QCOMPARE(other.personality(), sim::Personality::kBootloader);
}

// The programming pass logs a line and counts a page for each page, from
// its worker, faster than the event thread paints: the counts waiting when
// the event thread comes to them set the bar once, to the last.
void WindowTest::aBurstOfPagesFromAWorkerSetsTheBarOnce() {
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  QProgressBar* progress = rig.window->progressBar();
  int changes = 0;
  connect(progress, &QProgressBar::valueChanged, [&changes] { ++changes; });
  std::thread worker([&] {
    for (int page = 1; page <= 161; ++page) {
      rig.window->dialog().Console().Append(
          ">Program page.[" + std::to_string(256 - page) + "] OK OK\r\n", console::kYellow);
      rig.window->ShowProgress(page, 161);
    }
  });
  worker.join();
  Drain();
  QCOMPARE(changes, 1);
  QCOMPARE(progress->value(), 161);
  QCOMPARE(progress->text(), QStringLiteral("161 of 161 pages confirmed"));
  QCOMPARE(rig.WidgetLog(), rig.ModelLog());
}

// Every Chinese text of the window has its glyphs in the faces the window,
// its message boxes and its dialogs ask for: none shows as an empty box.
void WindowTest::chineseTextsHaveEveryGlyph() {
  gui::SetUpApplication();
  Rig rig(std::nullopt);
  QMessageBox box(QMessageBox::Information, QString(), QString::fromUtf8(gui::kAlreadyRunning));
  const QFont fonts[] = {rig.window->font(), box.font(), QApplication::font()};
  for (const QFont& font : fonts)
    for (const char* family : gui::kChineseFallbackFamilies)
      QVERIFY2(font.families().contains(QLatin1String(family)), family);
  const QString texts[] = {
      QString::fromUtf8(gui::kAlreadyRunning),
      QStringLiteral("文件(*.rtf)"),
      QString::fromUtf8(console::kAboutVersionLine.data(), console::kAboutVersionLine.size()),
  };
  for (const QFont& font : fonts) {
    const QFontMetrics metrics(font);
    for (const QString& text : texts) {
      QVERIFY(metrics.horizontalAdvance(text) > 0);
      for (const uint character : text.toUcs4())
        QVERIFY2(metrics.inFontUcs4(character),
                 qPrintable(QStringLiteral("U+%1 of \"%2\" has no glyph in %3")
                                .arg(character, 4, 16, QLatin1Char('0'))
                                .arg(text, font.families().join(QLatin1Char(',')))));
    }
  }
}

void WindowTest::consoleShowsEachRunInItsFormat() {
  console::ConsoleLog model;
  gui::ConsoleView view;
  view.attach(model);
  // Two colours on one line, a taller bold line after normal ones, an empty
  // bold line, an empty text, and a "\r\n" split between two runs.
  model.Append("Your device firmware version is ", console::kGreen);
  model.Append("0.0.1.5\r\n", console::kCyan, true);
  model.Append("Firmware reloaded.\r\n", console::kRed, true, console::kHugeHeight);
  model.Append("", console::kWhite);
  model.Append("\r\n", console::kYellowGreen, true);
  view.flush();
  QCOMPARE(QString::fromStdString(WidgetTranscript(*view.document())),
           QString::fromStdString(Transcript(model)));
  // The model's transcript cuts at whole "\r\n"s only; on the screen a
  // "\r\n" split between two runs ends one line all the same.
  model.Append("split\r", console::kYellow);
  model.Append("\nnext\r\n", console::kWhite);
  view.flush();
  QCOMPARE(QString::fromStdString(WidgetTranscript(*view.document())),
           QString::fromStdString(Transcript(model)).replace(
               QStringLiteral("split\\r\nwhite 200|\\n"), QStringLiteral("split\\r\\n\nwhite 200|")));
  QCOMPARE(view.document()->blockCount(), 6);  // five lines and the empty one after them

  // A clear among queued appends: only what follows it shows.
  model.Append("gone\r\n", console::kRed);
  model.Clear();
  model.Append("kept\r\n", console::kGreen);
  view.flush();
  QCOMPARE(WidgetTranscript(*view.document()), std::string("green 200|kept\\r\\n\n"));
  view.detach();
  model.Append("after detach\r\n", console::kGreen);
  view.flush();
  QCOMPARE(WidgetTranscript(*view.document()), std::string("green 200|kept\\r\\n\n"));
}

void WindowTest::workflowButtonDisablesTheFiveButtonsUntilTheEnd() {
  for (const int id : {app::kIdUpgrade, app::kIdGetFirmwareVersion, app::kIdBootloaderMode}) {
    Rig rig(sim::Personality::kApplication);
    rig.window->initDialog();
    rig.window->button(id)->click();
    // Off at once, on the event thread, before the worker runs.
    QVERIFY(rig.FrameControlsEnabled(false));
    rig.window->dialog().WaitForWorkflows();
    Drain();
    QVERIFY(rig.FrameControlsEnabled(true));
    QVERIFY(rig.window->button(app::kIdBootloaderRequest)->isHidden());
    QVERIFY(!rig.window->button(app::kIdBootloaderRequest)->isEnabled());
    QCOMPARE(rig.WidgetLog(), rig.ModelLog());
  }
}

void WindowTest::applicationArrivalDuringARunKeepsTheJobsLines() {
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  // The worker stops just before it asks for the boot loader: the device
  // has restarted in application mode, and its arrival waits on the event
  // thread.
  Gate reached;
  Gate release;
  bool stopped = false;
  rig.window->dialog().Link().SetTraceSink([&](const device::TraceEvent& event) {
    const auto& r = event.report;
    if (stopped || event.kind != device::TraceEvent::Kind::kWrite || r[1] != 0xAA ||
        r[2] != 0x55 || r[3] != device::kCmdRequestBootloader)
      return;
    stopped = true;
    reached.Open();
    release.Wait();
  });
  rig.window->button(app::kIdUpgrade)->click();
  reached.Wait();
  QVERIFY(rig.window->dialog().WorkflowRunning());
  QVERIFY(rig.WidgetLog().find("Enter application mode:") != std::string::npos);

  Drain();
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("USB Connected"));
  // The job's lines stay; the arrival's are written below them.
  const std::string log = rig.WidgetLog();
  QVERIFY2(log.starts_with("green 200|Enter application mode:"), log.c_str());
  QVERIFY2(log.ends_with(ApplicationLines()), log.c_str());
  QVERIFY(rig.FrameControlsEnabled(false));
  QVERIFY(rig.window->dialog().WorkflowRunning());

  release.Open();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  rig.window->dialog().Link().SetTraceSink({});
  QVERIFY(rig.FrameControlsEnabled(true));
  QCOMPARE(rig.WidgetLog(), rig.ModelLog());
}

// An upgrade found unfinished at start-up shows in the band, in amber, whole
// however long its advice: the band grows to hold the wrapped text. The
// unit's removal clears it; the console keeps the lines.
void WindowTest::aLongNoticeWrapsInTheBandUntilTheUnitLeaves() {
  Rig rig(sim::Personality::kApplication);
  upgrade::UpgradeJournal journal;
  journal.step = upgrade::JournalStep::kBootloaderRequested;
  journal.deviceType = "PV4-A-UNIT-WITH-A-LONG-NAME";
  journal.startedAt = "2026-12-16T03:00:00+00:00";
  QVERIFY(upgrade::SaveJournal(rig.backupDir.path().toStdString(), journal));
  rig.window->show();
  const int leastBand = rig.window->verdictBand()->height();
  rig.window->initDialog();
  Drain();

  QFrame* band = rig.window->verdictBand();
  QLabel* summary = rig.window->verdictSummary();
  QVERIFY(!band->isHidden());
  QCOMPARE(rig.window->verdictHeadline()->text(), QStringLiteral("UNFINISHED"));
  QVERIFY2(summary->text().startsWith(QStringLiteral("The upgrade of the device "
                                                     "PV4-A-UNIT-WITH-A-LONG-NAME started")),
           qPrintable(summary->text()));
  QCOMPARE(band->palette().color(QPalette::Window), QColor(0xf2, 0xb7, 0x05));
  const int lines = summary->heightForWidth(summary->width()) / summary->fontMetrics().lineSpacing();
  QVERIFY2(lines > 3, qPrintable(QString::number(lines)));
  // Every line shows: the label has the height its text needs, inside the
  // band, which grew for it.
  QVERIFY(summary->height() >= summary->heightForWidth(summary->width()));
  QVERIFY(summary->geometry().bottom() <= band->contentsRect().bottom());
  QVERIFY2(band->height() > leastBand, qPrintable(QString::number(band->height())));
  QVERIFY(rig.window->height() >= rig.window->minimumSizeHint().height());
  const std::string log = rig.WidgetLog();
  QVERIFY2(log.find("did not finish") != std::string::npos, log.c_str());

  rig.device->unplug();
  Drain();
  QVERIFY(band->isHidden());
  QCOMPARE(band->height(), leastBand);
  QCOMPARE(rig.window->stageLabel()->text(), QStringLiteral("No device"));
  QCOMPARE(rig.WidgetLog(), log);
}

// File > Save writes everything on screen: after an upgrade whose unit came
// back, the job's page lines and the lines of the return. It suggests a
// name with the date, the time and the unit's port.
void WindowTest::saveWritesEverythingOnScreenUnderADatedName() {
  QTemporaryDir dir;
  Rig rig(std::nullopt);
  sim::SimDeviceOptions options;
  options.port = "usb 1/1:3";  // the name takes it as "usb-1-1-3"
  rig.device.emplace(rig.bus, options);
  rig.window->initDialog();
  rig.window->button(app::kIdUpgrade)->click();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  const std::string log = rig.WidgetLog();
  QVERIFY2(log.ends_with(ApplicationLines()), log.c_str());
  rig.prompts.saveAnswer = dir.filePath(QStringLiteral("log.rtf"));
  rig.window->saveAction()->trigger();

  QCOMPARE(rig.prompts.saveQuestions.size(), std::size_t{1});
  const QString suggested = rig.prompts.saveQuestions[0].suggestedName;
  QVERIFY2(QRegularExpression(QStringLiteral("^vantrel-\\d{4}-\\d\\d-\\d\\d-\\d{4}-usb-1-1-3\\.rtf$"))
               .match(suggested)
               .hasMatch(),
           qPrintable(suggested));
  const std::string rtf = ReadFile(dir.filePath(QStringLiteral("log.rtf")));
  for (const char* line : {">Program page.[0] OK OK", "Update your device OK",
                           "Get ready to upgrade your device"})
    QVERIFY2(rtf.find(line) != std::string::npos, line);
  QVERIFY(rtf.find("Update your device OK") < rtf.rfind("Get ready to upgrade your device"));
}

void WindowTest::deviceEventsFollowPlugAndUnplug() {
  Rig rig(std::nullopt);
  rig.window->initDialog();
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("Disconnected"));

  sim::SimDeviceOptions options;
  options.personality = sim::Personality::kBootloader;
  rig.device.emplace(rig.bus, options);
  Drain();
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("USB Bootloader Mode Connected"));
  QCOMPARE(rig.WidgetLog(),
           "green 200|USB Connected.\\r\\n\n"
           "yellow 200|Press Bootloader Mode Button to upgrade your device..........\\r\\n\n" +
               kVersionLine);

  rig.device->unplug();
  Drain();
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("Disconnected"));
  // A removal writes no line.
  QCOMPARE(rig.WidgetLog(),
           "green 200|USB Connected.\\r\\n\n"
           "yellow 200|Press Bootloader Mode Button to upgrade your device..........\\r\\n\n" +
               kVersionLine);

  // Plugged again, it starts its application.
  rig.device->plug();
  rig.clock.advance(std::chrono::seconds(1));
  Drain();
  QCOMPARE(rig.window->windowTitle(), QStringLiteral("USB Connected"));
  QCOMPARE(rig.WidgetLog(), ApplicationLines());
}

// No button is the default: Enter after a verdict starts nothing, and on a
// button in focus it presses that button, where Upgrade asks before it
// flashes a unit that runs the program's firmware already.
void WindowTest::enterAfterAVerdictStartsNothing() {
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  rig.window->show();
  rig.window->button(app::kIdUpgrade)->click();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QCOMPARE(rig.window->verdictHeadline()->text(), QStringLiteral("PASSED"));
  const QString summary = rig.window->verdictSummary()->text();
  // Wherever the job left the focus (on Upgrade once the device came back),
  // Enter starts no job: at most Upgrade asks, and No is the default.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(rig.window.get(), key);
    QVERIFY(!rig.window->dialog().WorkflowRunning());
  }
  Drain();
  QVERIFY(!rig.window->verdictBand()->isHidden());
  QCOMPARE(rig.window->verdictSummary()->text(), summary);
  rig.prompts.questions.clear();

  // On the console, Enter does nothing at all.
  rig.window->console().setFocus();
  QTest::keyClick(rig.window.get(), Qt::Key_Return);
  QVERIFY(!rig.window->dialog().WorkflowRunning());
  QVERIFY(rig.prompts.questions.empty());

  // Enter on Upgrade: the question, and No keeps everything as it was.
  rig.window->button(app::kIdUpgrade)->setFocus();
  QTest::keyClick(rig.window.get(), Qt::Key_Return);
  QVERIFY(!rig.window->dialog().WorkflowRunning());
  QCOMPARE(rig.prompts.questions.size(), std::size_t{1});
  QCOMPARE(rig.prompts.questions[0].text,
           QStringLiteral("This device already runs 0.0.6.0. Upgrade it again?"));
  Drain();
  QCOMPARE(rig.window->verdictSummary()->text(), summary);
}

void WindowTest::stopAndEscapeEndTheRunningJob_data() {
  QTest::addColumn<bool>("escape");
  QTest::newRow("Stop") << false;
  QTest::newRow("Escape key") << true;
}

// Stop is in the strip only while a job runs; it, or Escape, stops the job
// (here one that waits on the clock until it is stopped), and the window
// stays.
void WindowTest::stopAndEscapeEndTheRunningJob() {
  QFETCH(bool, escape);
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  rig.window->show();
  QPushButton* stop = rig.window->button(app::kIdStop);
  QVERIFY(stop != nullptr && stop->isHidden());
  Gate reached, stopped, release;
  rig.window->dialog().SetWorkflowBody(app::Workflow::kVersionQuery, [&](app::DialogCore& dlg) {
    const upgrade::WorkflowContext ctx = dlg.Context();
    reached.Open();
    while (ctx.Pause(std::chrono::seconds(1))) {
    }
    stopped.Open();
    release.Wait();
  });
  rig.window->button(app::kIdGetFirmwareVersion)->click();
  reached.Wait();
  Drain();
  QVERIFY(!stop->isHidden());
  QVERIFY(stop->isEnabled());
  if (escape)
    QTest::keyClick(rig.window.get(), Qt::Key_Escape);
  else
    stop->click();
  // While the job ends, the strip says it is stopping; once it has ended,
  // the strip's line says how.
  stopped.Wait();
  Drain();
  QVERIFY2(rig.window->stageLabel()->text().endsWith(QStringLiteral("(stopping)")),
           qPrintable(rig.window->stageLabel()->text()));
  release.Open();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QVERIFY(rig.window->isVisible());
  QVERIFY(rig.prompts.messages.empty());
  QVERIFY(stop->isHidden());
  QVERIFY(rig.FrameControlsEnabled(true));
  QCOMPARE(rig.window->stageLabel()->text(), QStringLiteral("Get Firmware Version | ENDED EARLY"));
  QCOMPARE(rig.window->verdictHeadline()->text(), QStringLiteral("ENDED EARLY"));
}

void WindowTest::closeIsRefusedWhileAWorkflowRuns_data() {
  QTest::addColumn<int>("way");
  QTest::newRow("OK") << 0;
  QTest::newRow("Cancel") << 1;
  QTest::newRow("close button") << 2;
}

void WindowTest::closeIsRefusedWhileAWorkflowRuns() {
  QFETCH(int, way);
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  rig.window->show();
  auto tryToClose = [&] {
    switch (way) {
      case 0: rig.window->accept(); break;
      case 1: rig.window->reject(); break;
      default: rig.window->close(); break;
    }
  };
  Gate gate;
  rig.window->dialog().SetWorkflowBody(app::Workflow::kVersionQuery,
                                       [&](app::DialogCore&) { gate.Wait(); });
  rig.window->button(app::kIdGetFirmwareVersion)->click();
  tryToClose();
  QVERIFY(rig.window->isVisible());
  QCOMPARE(rig.prompts.messages.size(), std::size_t{1});
  QCOMPARE(rig.prompts.messages[0].text, QString::fromUtf8(app::kBusyMessage));

  gate.Open();
  rig.window->dialog().WaitForWorkflows();
  Drain();
  tryToClose();
  QVERIFY(!rig.window->isVisible());
  QCOMPARE(rig.prompts.messages.size(), std::size_t{1});
}

void WindowTest::saveWritesTheConsoleAsRtf_data() {
  QTest::addColumn<QString>("answer");    // relative to a fresh directory
  QTest::addColumn<QString>("written");  // empty: nothing
  QTest::addColumn<bool>("existing");    // the file is there before
  QTest::newRow("over an existing file") << "log.rtf" << "log.rtf" << true;
  QTest::newRow("a name without extension") << "log" << "log.rtf" << false;
  QTest::newRow("another extension is kept") << "log.txt" << "log.txt" << false;
  QTest::newRow("cancelled") << "" << "" << false;
}

void WindowTest::saveWritesTheConsoleAsRtf() {
  QFETCH(QString, answer);
  QFETCH(QString, written);
  QFETCH(bool, existing);
  QTemporaryDir dir;
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  if (existing) {
    std::ofstream old(dir.filePath(written).toStdString());
    old << "old content that is longer than nothing";
  }
  rig.prompts.saveAnswer = answer.isEmpty() ? QString() : dir.filePath(answer);
  const std::string before = rig.WidgetLog();
  rig.window->saveAction()->trigger();

  QCOMPARE(rig.prompts.saveQuestions.size(), std::size_t{1});
  QCOMPARE(rig.prompts.saveQuestions[0].filter, QStringLiteral("文件(*.rtf)"));
  QCOMPARE(rig.prompts.saveQuestions[0].defaultSuffix, QStringLiteral("rtf"));
  QVERIFY(rig.prompts.messages.empty());
  QCOMPARE(rig.WidgetLog(), before);
  if (written.isEmpty()) {
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    return;
  }
  const std::string rtf = ReadFile(dir.filePath(written));
  QVERIFY(rtf.starts_with("{\\rtf1"));
  QVERIFY(rtf.ends_with("}"));
  QVERIFY(rtf.find("USB Connected.") != std::string::npos);
  QVERIFY(rtf.find("old content") == std::string::npos);
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
}

void WindowTest::saveToAnUnwritablePlaceShowsTheErrorAndKeepsTheConsole() {
  QTemporaryDir dir;
  QString target;
  if (::geteuid() != 0) {
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(locked));
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0555) == 0);
    target = locked + QStringLiteral("/log.rtf");
  } else {
    // Root writes into any directory; a "directory" that is a plain file
    // can not be written by anyone.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    std::ofstream(plain.toStdString()) << "x";
    target = plain + QStringLiteral("/log.rtf");
  }
  Rig rig(sim::Personality::kApplication);
  rig.window->initDialog();
  const std::string before = rig.WidgetLog();
  const std::string model = rig.ModelLog();
  rig.prompts.saveAnswer = target;
  rig.window->saveAction()->trigger();

  QCOMPARE(rig.prompts.messages.size(), std::size_t{1});
  QCOMPARE(rig.prompts.messages[0].icon, app::MessageIcon::kStop);
  QVERIFY2(rig.prompts.messages[0].text.contains(target),
           qPrintable(rig.prompts.messages[0].text));
  QCOMPARE(rig.WidgetLog(), before);
  QCOMPARE(rig.ModelLog(), model);
  QVERIFY(!QFile::exists(target));
}

void WindowTest::aboutBoxFromTheMenu() {
  // There is no system menu to add an item to on this platform: the menu
  // bar's "&About" > "&Info" is the one way in.
  Rig rig(std::nullopt);
  rig.window->initDialog();
  QString caption, version, description, history;
  bool iconShown = false;
  QTimer::singleShot(0, [&] {
    auto* box = dynamic_cast<gui::CAboutDlg*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    caption = box->windowTitle();
    version = box->versionLine();
    description = box->descriptionLine();
    history = box->historyText();
    const auto labels = box->findChildren<QLabel*>();
    for (QLabel* label : labels) iconShown = iconShown || !label->pixmap().isNull();
    box->accept();
  });
  rig.window->infoAction()->trigger();
  QCOMPARE(caption, QStringLiteral("About Vantrel"));
  QCOMPARE(version, QStringLiteral("Vantrel，Version 0.0.1.5"));
  QCOMPARE(description, QString::fromUtf8(console::kAboutDescriptionLine.data(),
                                          console::kAboutDescriptionLine.size()));
  QCOMPARE(history,
           QStringLiteral("V0.0.6.0 Dec.23.2017 Add 1602 LCD function.\n"
                          "V0.0.1.5 Dec.02.2013 Modify the repeated restart bug, change the power "
                          "start mode of GPIO define.\n"));
  QVERIFY(iconShown);
}

void WindowTest::restoreConfigurationFromTheMenu_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Yes restores") << true;
  QTest::newRow("No leaves the backup") << false;
}

void WindowTest::restoreConfigurationFromTheMenu() {
  QFETCH(bool, yes);
  Rig rig(sim::Personality::kApplication);
  const QString backup = rig.backupDir.filePath(QString::fromUtf8(upgrade::kBackupFileName));
  {
    // The device's own blocks, with other settings in block 255.
    const sim::Flash flash = rig.device->flash();
    std::ofstream out(backup.toStdString(), std::ios::binary);
    out << std::string(64, '\x5A');
    for (int row = 254; row >= 249; --row)
      out.write(reinterpret_cast<const char*>(flash[row].data()), 64);
  }
  QCOMPARE(upgrade::kBackupSize, std::size_t{448});
  QCOMPARE(::chmod(QFile::encodeName(backup).constData(), 0600), 0);
  rig.window->initDialog();
  Drain();
  const std::uint64_t sentBefore = rig.device->receivedCount();
  rig.prompts.questionAnswer = yes;

  rig.window->restoreAction()->trigger();
  QCOMPARE(rig.prompts.questions.size(), std::size_t{1});
  QCOMPARE(rig.prompts.questions[0].caption, QStringLiteral("Restore Configuration"));
  QVERIFY2(rig.prompts.questions[0].text.contains(backup),
           qPrintable(rig.prompts.questions[0].text));
  // A Yes starts the worker at once with the frame controls and the menu
  // item off; they come back only through the event loop.
  QVERIFY(rig.FrameControlsEnabled(!yes));
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QVERIFY(rig.FrameControlsEnabled(true));
  QVERIFY(rig.prompts.messages.empty());

  const std::string log = rig.WidgetLog();
  QCOMPARE(log, rig.ModelLog());
  if (yes) {
    QVERIFY2(log.find("green 200 bold|Your device configuration is restored.\\r\\n\n") !=
                 std::string::npos,
             log.c_str());
    QVERIFY(!QFile::exists(backup));
    QCOMPARE(rig.device->flash()[255][0], std::uint8_t{0x5A});
    QVERIFY(rig.device->receivedCount() > sentBefore);
  } else {
    QCOMPARE(log, ApplicationLines());
    QVERIFY(QFile::exists(backup));
    QCOMPARE(QFileInfo(backup).size(), qint64{448});
    QCOMPARE(rig.device->receivedCount(), sentBefore);
  }
}

void WindowTest::discardRecordFromTheMenu_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Yes sets the record aside") << true;
  QTest::newRow("No leaves it") << false;
}

// File > Discard Upgrade Record asks first, saying what it means for the
// device; Yes sets the record and the backup aside under dated names and
// sends nothing to the device.
void WindowTest::discardRecordFromTheMenu() {
  QFETCH(bool, yes);
  Rig rig(sim::Personality::kApplication);
  const std::filesystem::path dir = rig.backupDir.path().toStdString();
  upgrade::UpgradeJournal journal;
  journal.step = upgrade::JournalStep::kProgrammed;
  journal.deviceType = "PV4-GONE";
  QVERIFY(upgrade::SaveJournal(dir, journal));
  rig.window->initDialog();
  Drain();
  const std::uint64_t sentBefore = rig.device->receivedCount();
  rig.prompts.questionAnswer = yes;

  rig.window->discardRecordAction()->trigger();
  QCOMPARE(rig.prompts.questions.size(), std::size_t{1});
  QCOMPARE(rig.prompts.questions[0].caption, QStringLiteral("Discard Upgrade Record"));
  QVERIFY2(rig.prompts.questions[0].text.contains(
               QStringLiteral("the device keeps the configuration it has now")),
           qPrintable(rig.prompts.questions[0].text));
  rig.window->dialog().WaitForWorkflows();
  Drain();
  QVERIFY(rig.FrameControlsEnabled(true));
  QCOMPARE(std::filesystem::exists(dir / upgrade::kJournalFileName), !yes);
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    kept += entry.path().extension() == ".journal" &&
            entry.path().filename() != upgrade::kJournalFileName;
  QCOMPARE(kept, yes ? 1 : 0);
  if (yes) {
    QCOMPARE(rig.window->verdictHeadline()->text(), QStringLiteral("PASSED"));
    // Only the version is read, to tell what to do next.
    QVERIFY(rig.WidgetLog().find("What to do now: press Upgrade to upgrade it.") !=
            std::string::npos);
  } else {
    QCOMPARE(rig.device->receivedCount(), sentBefore);
  }
}

void WindowTest::windowOptions_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("error");  // empty: accepted
  QTest::addColumn<QString>("screenshot");
  QTest::addColumn<bool>("simulate");
  QTest::newRow("none") << QStringList{} << "" << "" << false;
  QTest::newRow("emulated device")
      << QStringList{"--simulate", "--sim-mode=boot", "--sim-version", "0x0060", "--virtual-time"}
      << "" << "" << true;
  QTest::newRow("screenshot") << QStringList{"--screenshot", "a.png", "--unattended"} << ""
                              << "a.png" << false;
  QTest::newRow("a job of the command line")
      << QStringList{"upgrade"} << "unexpected argument 'upgrade'" << "" << false;
  QTest::newRow("an option of the command line only")
      << QStringList{"--log", "x.rtf"} << "unknown option '--log'" << "" << false;
  QTest::newRow("bad shared value") << QStringList{"--read-timeout-ms=0"}
                                    << "--read-timeout-ms needs a number of milliseconds from 1 to 60000"
                                    << "" << false;
  QTest::newRow("flag with a value") << QStringList{"--simulate=yes"}
                                     << "--simulate takes no value" << "" << false;
  QTest::newRow("missing value") << QStringList{"--screenshot"} << "--screenshot needs a value"
                                 << "" << false;
  // An empty name is never taken as "none" or "here".
  QTest::newRow("empty backup directory") << QStringList{"--backup-dir="}
                                          << "--backup-dir needs a directory name" << "" << false;
  QTest::newRow("empty key file") << QStringList{"--bootloader-key-file", ""}
                                  << "--bootloader-key-file needs a file name" << "" << false;
  QTest::newRow("empty state file") << QStringList{"--simulate", "--sim-state="}
                                    << "--sim-state needs a file name" << "" << false;
}

void WindowTest::windowOptions() {
  QFETCH(QStringList, args);
  QFETCH(QString, error);
  QFETCH(QString, screenshot);
  QFETCH(bool, simulate);
  std::vector<std::string> arguments;
  for (const QString& arg : args) arguments.push_back(arg.toStdString());
  const gui::WindowParseResult parsed = gui::ParseWindowOptions(arguments);
  QCOMPARE(QString::fromStdString(parsed.error().detail), error);
  QCOMPARE(parsed.ok(), error.isEmpty());
  if (!parsed) return;
  QCOMPARE(QString::fromStdString(parsed->screenshotFile), screenshot);
  QCOMPARE(parsed->simulate, simulate);
  if (simulate) {
    QCOMPARE(parsed->simMode, frontend::LaunchOptions::SimMode::kBootloader);
    QCOMPARE(parsed->simVersion, std::uint16_t{0x0060});
    QVERIFY(parsed->virtualTime);
  }
}

void WindowTest::helpListsExactlyTheOptionsTaken() {
  gui::WindowOptions options;
  const testing::TableOptions taken = testing::OptionsOf(gui::WindowOptionTable(options));
  QVERIFY(testing::ListedOptions(gui::WindowUsageText()) == taken.shown);
  QVERIFY((taken.hidden == std::set<std::string>{"--screenshot", "--unattended"}));
  QVERIFY(taken.shown.contains("--simulate") && taken.shown.contains("--backup-dir"));
  // Its manual page documents each of them as an item of its own.
  QVERIFY(testing::ManualPageOptions("vantrel.1") == taken.shown);
}

void WindowTest::secondCopyIsRefused_data() {
  QTest::addColumn<bool>("firstHeld");
  QTest::addColumn<bool>("secondHeld");
  QTest::newRow("both held") << true << true;
  QTest::newRow("first held") << true << false;
  QTest::newRow("second held") << false << true;
  QTest::newRow("none held") << false << false;
}

void WindowTest::secondCopyIsRefused() {
  QFETCH(bool, firstHeld);
  QFETCH(bool, secondHeld);
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  std::optional<gui::InstanceGuard> first, second;
  if (firstHeld) {
    auto taken = gui::InstanceGuard::Acquire(gui::kFirstGuard);
    QVERIFY(taken);
    first = std::move(taken).value();
  }
  if (secondHeld) {
    auto taken = gui::InstanceGuard::Acquire(gui::kSecondGuard);
    QVERIFY(taken);
    second = std::move(taken).value();
  }

  gui::WindowOptions options;
  options.simulate = true;
  options.virtualTime = true;
  options.backupDir = runtime.path().toStdString();
  testing::RecordingPrompts prompts;
  {
    gui::CVantrelApp application(options, prompts);
    const bool refused = firstHeld || secondHeld;
    QCOMPARE(application.InitInstance(), !refused);
    QCOMPARE(application.window() == nullptr, refused);
    if (refused) {
      QCOMPARE(prompts.messages.size(), std::size_t{1});
      QCOMPARE(prompts.messages[0].text, QString::fromStdString(gui::AlreadyRunningMessage()));
      QCOMPARE(prompts.messages[0].icon, app::MessageIcon::kInformation);
      QCOMPARE(application.exitStatus(), frontend::Status(frontend::ExitCode::kFailed));
    } else {
      QVERIFY(prompts.messages.empty());
      QCOMPARE(application.window()->windowTitle(), QStringLiteral("USB Connected"));
      // The program keeps its session log where the environment says.
      QCOMPARE(QString::fromStdString(
                   application.window()->dialog().SessionLogDirectory().string()),
               stateHome_.path() + QStringLiteral("/vantrel"));
      // This copy now holds both guards.
      QCOMPARE(gui::InstanceGuard::Acquire(gui::kFirstGuard).error().kind,
               base::Error::Kind::kBusy);
      QCOMPARE(gui::InstanceGuard::Acquire(gui::kSecondGuard).error().kind,
               base::Error::Kind::kBusy);
    }
  }
  // Whatever a refused copy took is given back; the holder keeps its own.
  QCOMPARE(gui::InstanceGuard::Acquire(gui::kFirstGuard).ok(), !firstHeld);
  QCOMPARE(gui::InstanceGuard::Acquire(gui::kSecondGuard).ok(), !secondHeld);
  qunsetenv("XDG_RUNTIME_DIR");
}

// The second copy's message says it in both languages, and the first copy's
// window, behind another, comes to the front.
void WindowTest::secondCopyBringsTheFirstForward() {
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  gui::WindowOptions options;
  options.simulate = true;
  options.virtualTime = true;
  options.backupDir = runtime.path().toStdString();
  testing::RecordingPrompts prompts;
  {
    gui::CVantrelApp first(options, prompts);
    QVERIFY(first.InitInstance());
    first.window()->show();
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    QVERIFY(!first.window()->isActiveWindow());

    gui::CVantrelApp second(options, prompts);
    QVERIFY(!second.InitInstance());
    QCOMPARE(prompts.messages.size(), std::size_t{1});
    const QStringList lines = prompts.messages[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines, QStringList({QString::fromUtf8(gui::kAlreadyRunning),
                                 QStringLiteral("Vantrel is already running. Two copies of it can "
                                                "not run at the same time.")}));
    QTRY_VERIFY(first.window()->isActiveWindow());
    QVERIFY(!other.isActiveWindow());
  }
  qunsetenv("XDG_RUNTIME_DIR");
}

// A runtime directory that others may enter is not used, and the program
// does not run unguarded either: a stop box says why.
void WindowTest::unsafeRuntimeDirectoryStopsTheStart() {
  QTemporaryDir base;
  const QString runtime = base.path() + QStringLiteral("/runtime");
  QVERIFY(QDir().mkdir(runtime));
  QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  gui::WindowOptions options;
  options.simulate = true;
  options.virtualTime = true;
  options.backupDir = base.path().toStdString();
  testing::RecordingPrompts prompts;
  {
    gui::CVantrelApp application(options, prompts);
    QVERIFY(!application.InitInstance());
    QVERIFY(application.window() == nullptr);
    QCOMPARE(application.exitStatus(), frontend::Status(frontend::ExitCode::kFailed));
    QCOMPARE(prompts.messages.size(), std::size_t{1});
    QVERIFY(prompts.messages[0].text.startsWith(
        QString::fromStdString(gui::GuardProblemText(""))
            .chopped(1)));
    QVERIFY(prompts.messages[0].text.contains(runtime + " has mode 0705"));
    QCOMPARE(prompts.messages[0].icon, app::MessageIcon::kStop);
  }
  QVERIFY(!QFile::exists(runtime + QStringLiteral("/") + gui::kFirstGuard + ".lock"));
  qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace vantrel

QTEST_MAIN(vantrel::WindowTest)
#include "window_test.moc"
