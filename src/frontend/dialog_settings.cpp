#include "frontend/dialog_settings.h"

#include <utility>

#include "frontend/state_directory.h"

namespace vantrel::frontend {

std::shared_ptr<history::HistoryStore> HistoryFor(const RecordChoices& choices) {
  if (choices.noHistory) return nullptr;
  const std::filesystem::path file = choices.historyFile.value_or(DefaultHistoryFile());
  if (file.empty()) return nullptr;
  return history::OpenHistory(file);
}

app::DialogSettings DialogSettingsFor(const Backend& backend, std::string applicationName,
                                      const RecordChoices& choices) {
  app::DialogSettings settings;
  settings.backupDirectory = backend.backupDirectory();
  settings.applicationName = std::move(applicationName);
  if (!choices.noSessionLog)
    settings.sessionLogDirectory =
        choices.sessionLogDirectory.value_or(DefaultSessionLogDirectory());
  settings.history = HistoryFor(choices);
  return settings;
}

}  // namespace vantrel::frontend
