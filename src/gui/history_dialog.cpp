#include "gui/history_dialog.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "history/history_text.h"
#include "gui/user_prompts.h"

namespace vantrel::gui {

namespace {

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

const QString kCsvFilter = QStringLiteral("CSV (*.csv)");
const QString kCsvSuffix = QStringLiteral("csv");

}  // namespace

// The rows read for the table, as the cells of history::TableCells.
class HistoryRowsModel final : public QAbstractTableModel {
 public:
  explicit HistoryRowsModel(QObject* parent) : QAbstractTableModel(parent) {}

  // Replaces every row at once. The swap has to stay between the begin and end calls: they tell
  // the view that its old indexes are void before it asks for cells again.
  void setRows(std::vector<std::vector<std::string>> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }

  // A valid parent is a cell, and cells of a flat table have no children, hence 0.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(history::TableColumns().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    // Not bounds-checked: each row must hold at least as many cells as TableColumns() has names.
    return FromStd(rows_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())]);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    return FromStd(history::TableColumns()[static_cast<std::size_t>(section)]);
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

HistoryDialog::HistoryDialog(history::HistoryStore& store, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), store_(store), prompts_(prompts) {
  setWindowTitle(QStringLiteral("History"));
  auto* layout = new QVBoxLayout(this);

  auto* filters = new QHBoxLayout;
  auto* portLabel = new QLabel(QStringLiteral("&Port:"), this);
  port_ = new QComboBox(this);
  port_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  portLabel->setBuddy(port_);
  auto* textLabel = new QLabel(QStringLiteral("&Find:"), this);
  text_ = new QLineEdit(this);
  text_->setClearButtonEnabled(true);
  textLabel->setBuddy(text_);
  filters->addWidget(portLabel);
  filters->addWidget(port_);
  filters->addWidget(textLabel);
  filters->addWidget(text_, 1);
  layout->addLayout(filters);

  rows_ = new HistoryRowsModel(this);
  table_ = new QTableView(this);
  table_->setModel(rows_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  layout->addWidget(table_, 1);

  status_ = new QLabel(this);
  // The status can carry error text and notices; as plain text, markup characters in them are
  // shown and not interpreted.
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // With ActionRole a click neither accepts nor rejects the dialog, so it stays open; Close alone
  // leads to reject().
  export_ = buttons->addButton(QStringLiteral("&Export CSV"), QDialogButtonBox::ActionRole);
  QPushButton* again = buttons->addButton(QStringLiteral("&Refresh"), QDialogButtonBox::ActionRole);
  layout->addWidget(buttons);
  connect(again, &QPushButton::clicked, this, [this] { refresh(); });
  // Enter in the text filter presses nothing.
  for (QAbstractButton* button : buttons->buttons())
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(export_, &QPushButton::clicked, this, [this] { exportCsv(); });

  // Filled before the signals are connected, since adding the first item changes the current index
  // and would already run refresh(). The one explicit call below then does the first read.
  fillPorts();
  connect(port_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  connect(text_, &QLineEdit::textChanged, this, [this] { refresh(); });
  refresh();
  resize(sizeHint().expandedTo(QSize(900, 400)));
}

void HistoryDialog::fillPorts() {
  port_->clear();
  port_->addItem(QStringLiteral("All ports"), QString());
  // When the ports can not be read, "All ports" remains as the one choice and the dialog still
  // works.
  const auto ports = store_.Ports();
  if (!ports) return;
  // The label has control characters escaped for display, while the item's data keeps the port as
  // stored, which is what filter() has to match.
  for (const std::string& port : ports.value())
    port_->addItem(FromStd(base::EscapeControls(port)), FromStd(port));
}

history::HistoryFilter HistoryDialog::filter() const {
  history::HistoryFilter filter;
  // "All ports" carries empty data, so no port is added and the filter is left open to all of
  // them.
  const QString port = port_->currentData().toString();
  if (!port.isEmpty()) filter.ports.push_back(port.toStdString());
  filter.text = text_->text().toStdString();
  return filter;
}

void HistoryDialog::refresh() {
  history::HistoryFilter shown = filter();
  shown.newestFirst = true;
  shown.limit = kShownRows;
  shown.withConfiguration = false;
  std::vector<std::vector<std::string>> rows;
  const base::Result<void> listed =
      store_.List(shown, [&rows](const history::JobRecord& row) { rows.push_back(history::TableCells(row)); });
  // Counted before the move below, which gives the rows away.
  const std::size_t count = rows.size();
  rows_->setRows(std::move(rows));
  table_->resizeColumnsToContents();
  QString status;
  // A full table may have left older jobs out, so 10000 rows read "The newest 10000 jobs.", while
  // 9999 read "9999 jobs." and one reads "1 job.".
  if (!listed)
    status = FromStd("The history can not be read: " + listed.error().detail + ".");
  else if (count == kShownRows)
    status = QStringLiteral("The newest %1 jobs.").arg(count);
  else
    status = count == 1 ? QStringLiteral("1 job.") : QStringLiteral("%1 jobs.").arg(count);
  if (const auto notice = store_.TakeNotice()) status += QLatin1Char(' ') + FromStd(*notice);
  status_->setText(status);
}

void HistoryDialog::exportCsv() {
  QString name = prompts_.saveFileName(this, kCsvFilter, kCsvSuffix, {});
  if (name.isEmpty()) return;
  if (QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + kCsvSuffix;
  const auto rows = store_.ListAll(filter());
  std::string error;
  if (rows) {
    const std::string text = history::CsvText(rows.value());
    const std::filesystem::path path(QFile::encodeName(name).toStdString());
    const base::Result<void> written = base::WriteFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (written) return;
    error = written.error().detail;
  } else {
    error = "the history can not be read: " + rows.error().detail;
  }
  prompts_.message(this, FromStd("The history was not exported: " + error + "."), {},
                   app::MessageIcon::kStop);
}

}  // namespace vantrel::gui
