#pragma once

#include <QDialog>

#include <vector>

#include "history/history_store.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace vantrel::gui {

class HistoryRowsModel;
class UserPrompts;

// File > History: the jobs the history keeps, newest first, in a table of
// the columns of `vantrel-cli history`; a choice of port and a text narrow
// it, and Export CSV writes the jobs it lets through, every field, to a
// file chosen in the save dialog.
//
// It reads the store on the event thread; jobs recorded meanwhile show at
// the next refresh (Refresh, a change of filter).
class HistoryDialog final : public QDialog {
 public:
  // The table shows at most this many jobs, the newest.
  static constexpr std::size_t kShownRows = 10000;
  HistoryDialog(history::HistoryStore& store, UserPrompts& prompts, QWidget* parent = nullptr);

  QComboBox* portFilter() const { return port_; }
  QLineEdit* textFilter() const { return text_; }
  QTableView* table() const { return table_; }
  QLabel* status() const { return status_; }
  QPushButton* exportButton() const { return export_; }

  // Reads the jobs again with the filter as it is; a failure is shown in
  // the status line.
  void refresh();
  // Export CSV: asks for the file, then writes the jobs the filter lets
  // through, oldest first; a failure is shown in a message box.
  void exportCsv();

 private:
  // The filter of the port choice and the text.
  history::HistoryFilter filter() const;
  void fillPorts();

  history::HistoryStore& store_;
  UserPrompts& prompts_;
  QComboBox* port_ = nullptr;
  QLineEdit* text_ = nullptr;
  QTableView* table_ = nullptr;
  HistoryRowsModel* rows_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* export_ = nullptr;
};

}  // namespace vantrel::gui
