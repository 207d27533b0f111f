#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/dialog_core.h"
#include "frontend/backend.h"
#include "history/history_store.h"

namespace vantrel::frontend {

// Where a front-end's dialog keeps its records: the session log's directory
// and the history's file, each the default one (see state_directory.h)
// unless the command line names another, or none.
struct RecordChoices {
  std::optional<std::filesystem::path> sessionLogDirectory;
  bool noSessionLog = false;
  std::optional<std::filesystem::path> historyFile;
  bool noHistory = false;
};

// The history the jobs are recorded in: the file `choices` names, else the
// default one; null with noHistory, or when there is no directory for the
// default one.
std::shared_ptr<history::HistoryStore> HistoryFor(const RecordChoices& choices);

// The settings of a front-end's dialog: the backup directory of `backend`,
// the program's name (the caption of its messages, the version in its
// records) and the session log and history of `choices`. A front-end sets
// what is its own (the command line's words) on what this returns.
app::DialogSettings DialogSettingsFor(const Backend& backend, std::string applicationName,
                                      const RecordChoices& choices = {});

}  // namespace vantrel::frontend
