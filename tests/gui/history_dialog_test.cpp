// File > History of the real window, offscreen: the jobs of the history,
// newest first, narrowed by port and text, and Export CSV through the save
// dialog the test answers.

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "gui/dialog_window.h"
#include "gui/history_dialog.h"
#include "history/history_store.h"
#include "history/history_text.h"
#include "history/sqlite_history_store.h"
#include "recording_prompts.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// The window over an emulated device in port 1-1.3, with a history of its
// own, and one upgrade run; two more jobs recorded by another program, at
// other ports.
struct Rig {
  // With withHistory false both store and settings.history stay null, so RecordJobs, which writes
  // through store, is only for a Rig that has a history.
  explicit Rig(bool withHistory = true) {
    sim::SimDeviceOptions options;
    options.port = "1-1.3";
    device.emplace(bus, options);
    app::DialogSettings settings;
    settings.backupDirectory = backupDir.path().toStdString();
    // The window and the test share one store object, so what RecordJobs adds is what the dialog
    // lists, and the export can be checked against the same records.
    if (withHistory)
      settings.history = store =
          std::make_shared<history::SqliteHistoryStore>(stateDir.path().toStdString() + "/h.sqlite3");
    window = std::make_unique<gui::DialogWindow>(bus, clock, device::LinkSettings{}, settings,
                                                 prompts);
  }
  // The window goes before the device it works with, whatever order the members are declared in.
  ~Rig() {
    window.reset();
    device.reset();
  }
  // The order gives the job numbers the tests expect: the upgrade comes first and is 1, then port
  // 2-1 is 2 and port 3-1 is 3.
  void RecordJobs() {
    window->dialog().Run(app::Workflow::kUpgrade);
    for (const char* port : {"2-1", "3-1"}) {
      history::JobRecord other;
      other.started = other.ended = std::chrono::system_clock::now();
      other.port = port;
      other.job = "version";
      // A raw escape byte inside the device type, to see that neither the table nor the CSV passes
      // it on. The hex escape ends at the bracket, which is no hex digit.
      other.deviceType = std::string("PX\x1b[8m") + port;
      other.versionBefore = "0.0.6.0";
      other.outcome = "completed";
      other.program = "vantrel-cli 0.0.6.0";
      QVERIFY(store->Record(other).ok());
    }
  }
  // Goes through the menu action as a user would; triggering a disabled action does nothing, so
  // this opens no dialog without a history.
  gui::HistoryDialog* Open() {
    window->historyAction()->trigger();
    return window->historyDialog();
  }

  // The directories are declared first and so removed last, after the window and the store that
  // use files in them are gone.
  QTemporaryDir backupDir;
  QTemporaryDir stateDir;
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  // Optional because its options are only filled in the constructor's body, and so that the
  // destructor can end it after the window.
  std::optional<sim::SimDevice> device;
  testing::RecordingPrompts prompts;
  std::shared_ptr<history::SqliteHistoryStore> store;
  std::unique_ptr<gui::DialogWindow> window;
};

// The table's rows as their cells.
std::vector<std::vector<std::string>> Cells(const QTableView& table) {
  // Read from the model, not from the painted view: a row hidden only by the view would still be
  // counted.
  const QAbstractItemModel& model = *table.model();
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < model.columnCount(); ++c)
      rows.back().push_back(model.data(model.index(r, c)).toString().toStdString());
  }
  return rows;
}

// The column must exist, as the index is not checked; a table without rows gives an empty list.
std::vector<std::string> Column(const QTableView& table, int column) {
  std::vector<std::string> values;
  for (const auto& row : Cells(table)) values.push_back(row[static_cast<std::size_t>(column)]);
  return values;
}

// A file that can not be opened reads as empty. Without the Text flag the bytes, line ends
// included, come back unchanged.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class HistoryDialogTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void menuItemIsThereOnlyWithAHistory();
  void tableShowsTheJobsNewestFirstAndTheFiltersNarrowIt();
  void exportCsvWritesWhatTheFilterLetsThrough();
};

void HistoryDialogTest::menuItemIsThereOnlyWithAHistory() {
  Rig none(false);
  QVERIFY(!none.window->historyAction()->isEnabled());
  // Called directly, since the disabled action would not get this far.
  none.window->showHistory();
  QCOMPARE(none.window->historyDialog(), nullptr);

  Rig rig;
  QVERIFY(rig.window->historyAction()->isEnabled());
  QCOMPARE(rig.window->historyAction()->text(), QStringLiteral("&History"));
  gui::HistoryDialog* dialog = rig.Open();
  QVERIFY(dialog != nullptr);
  QVERIFY(dialog->isVisible());
  QCOMPARE(dialog->table()->model()->rowCount(), 0);
  QCOMPARE(dialog->status()->text(), QStringLiteral("0 jobs."));
  // A second press raises the same window, read again.
  rig.RecordJobs();
  QCOMPARE(rig.Open(), dialog);
  QCOMPARE(dialog->table()->model()->rowCount(), 3);
}

void HistoryDialogTest::tableShowsTheJobsNewestFirstAndTheFiltersNarrowIt() {
  Rig rig;
  rig.RecordJobs();
  gui::HistoryDialog* dialog = rig.Open();
  QTableView& table = *dialog->table();
  const std::vector<std::string> headings = history::TableColumns();
  QCOMPARE(table.model()->columnCount(), static_cast<int>(headings.size()));
  for (std::size_t c = 0; c < headings.size(); ++c)
    QCOMPARE(table.model()->headerData(static_cast<int>(c), Qt::Horizontal).toString().toStdString(),
             headings[c]);

  QCOMPARE(Column(table, 0), (std::vector<std::string>{"3", "2", "1"}));
  // Newest first puts the upgrade in rows[2]. Its cell 1 differs from run to run and is compared
  // with itself below, so it can not fail.
  const auto rows = Cells(table);
  // The window's upgrade, as it happened; the other program's rows with
  // what their device sent escaped.
  QCOMPARE(rows[2], (std::vector<std::string>{"1", rows[2][1], "1-1.3", "upgrade", "PV4-STANDARD",
                                              "0.0.1.5", "0.0.6.0", "completed", "161/161", "-"}));
  QCOMPARE(rows[0][4], std::string("PX\\x1B[8m3-1"));
  QCOMPARE(dialog->status()->text(), QStringLiteral("3 jobs."));

  // The ports the history names, each once.
  QStringList ports;
  for (int i = 0; i < dialog->portFilter()->count(); ++i) ports << dialog->portFilter()->itemText(i);
  QCOMPARE(ports, (QStringList{"All ports", "1-1.3", "2-1", "3-1"}));
  // Index 2 is port 2-1, after "All ports" and 1-1.3; its one job is number 2.
  dialog->portFilter()->setCurrentIndex(2);
  QCOMPARE(Column(table, 0), (std::vector<std::string>{"2"}));
  // Jobs 3 and 2 expected next are at different ports, so no single port may stay chosen.
  dialog->portFilter()->setCurrentIndex(0);
  // Typed key by key in capitals, while the records say "version": case must not matter.
  QTest::keyClicks(dialog->textFilter(), "VERSION");
  QCOMPARE(Column(table, 0), (std::vector<std::string>{"3", "2"}));
  dialog->textFilter()->setText(QStringLiteral("161/161"));  // a cell, not a field
  QCOMPARE(table.model()->rowCount(), 0);
  QCOMPARE(dialog->status()->text(), QStringLiteral("0 jobs."));
  dialog->textFilter()->setText(QStringLiteral("pv4"));
  QCOMPARE(Column(table, 0), (std::vector<std::string>{"1"}));
}

void HistoryDialogTest::exportCsvWritesWhatTheFilterLetsThrough() {
  Rig rig;
  rig.RecordJobs();
  gui::HistoryDialog* dialog = rig.Open();
  dialog->portFilter()->setCurrentIndex(0);
  dialog->textFilter()->setText(QStringLiteral("version"));
  QTemporaryDir out;

  // Cancelled: nothing written, nothing said.
  dialog->exportButton()->click();
  // saveAnswer is still empty, which stands for a cancelled dialog, but the question is recorded
  // all the same.
  QCOMPARE(rig.prompts.saveQuestions.size(), std::size_t{1});
  QCOMPARE(rig.prompts.saveQuestions[0].filter, QStringLiteral("CSV (*.csv)"));
  QCOMPARE(rig.prompts.saveQuestions[0].defaultSuffix, QStringLiteral("csv"));
  QVERIFY(QDir(out.path()).isEmpty());

  // A name without its suffix gets it; the file holds the two version jobs,
  // oldest first, every field.
  rig.prompts.saveAnswer = out.filePath(QStringLiteral("jobs"));
  dialog->exportButton()->click();
  // The messages are never cleared, so this covers the cancelled export as well.
  QVERIFY(rig.prompts.messages.empty());
  // No port is set, matching "All ports" in the dialog.
  history::HistoryFilter filter;
  filter.text = "version";
  const auto expected = rig.store->ListAll(filter);
  QVERIFY(expected.ok());
  QCOMPARE(expected.value().size(), std::size_t{2});
  const QByteArray written = ReadAll(out.filePath(QStringLiteral("jobs.csv")));
  QCOMPARE(written.toStdString(), history::CsvText(expected.value()));
  // CsvText made the expected text too, so these literal checks catch a mistake that both sides of
  // the comparison would share.
  QVERIFY(written.startsWith("id,started,ended,host,port,job,device_type,"));
  QVERIFY(written.contains(",3-1,version,PX\\x1B[8m3-1,"));
  QVERIFY(!written.contains('\x1b'));

  // A place that can not be written is said, and nothing is left there.
  rig.prompts.saveAnswer = out.filePath(QStringLiteral("no/such/dir/jobs.csv"));
  // The parent directories do not exist, so writing fails even for root, which file permissions
  // would not ensure.
  dialog->exportButton()->click();
  QCOMPARE(rig.prompts.messages.size(), std::size_t{1});
  QVERIFY(rig.prompts.messages[0].text.startsWith(QStringLiteral("The history was not exported: ")));
  QCOMPARE(rig.prompts.messages[0].icon, app::MessageIcon::kStop);
}

}  // namespace vantrel

// Supplies main, which runs each private slot as a test. The .moc is included because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(vantrel::HistoryDialogTest)
#include "history_dialog_test.moc"
