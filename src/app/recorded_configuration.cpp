#include "app/recorded_configuration.h"

#include <optional>
#include <string>

#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "upgrade/configuration_backup.h"

namespace vantrel::app {

namespace fs = std::filesystem;

fs::path RecordedConfigurationDirectory(const history::HistoryStore& store, std::int64_t id) {
  // For a history file /d/h and id 7 this gives /d/from-history/job-7; nothing is created here.
  return store.Location().parent_path() / "from-history" / ("job-" + std::to_string(id));
}

base::Result<history::JobRecord> StageRecordedConfiguration(history::HistoryStore& store,
                                                            std::int64_t id,
                                                            const fs::path& directory) {
  const std::string job = "job " + std::to_string(id);
  history::HistoryFilter filter;
  filter.id = id;
  std::optional<history::JobRecord> row;
  const base::Result<void> listed = store.List(filter, [&row](const history::JobRecord& r) { row = r; });
  if (!listed) return base::Error{listed.error().kind, "the history can not be read: " + listed.error().detail};
  if (!row) return base::Error{base::Error::Kind::kNotFound, "there is no " + job + " in the history"};
  if (row->configuration.empty())
    return base::Error{base::Error::Kind::kNotFound,
                       job + " in the history saved no configuration (" +
                           (row->job.empty() ? std::string("a job") : row->job) +
                           (row->outcome.empty() ? std::string() : ", " + row->outcome) + ")"};
  // A row is written whole; bytes that do not match their checksum were
  // changed since, and are never written into a device.
  if (row->configuration.size() != upgrade::kBackupSize ||
      base::Sha256Hex(row->configuration) != row->configurationSha256)
    return base::Error{base::Error::Kind::kRefused,
                       "the configuration that " + job +
                           " saved is damaged in the history (it is not the one its SHA-256 "
                           "names); nothing was written"};
  base::Result<void> written = base::MakePrivateDirectory(directory);
  if (written)
    written = base::WriteFileAtomically(directory / upgrade::kBackupFileName, row->configuration);
  if (!written)
    return base::Error{base::Error::Kind::kIo, "can not write " +
                                                   base::ShownPath(directory / upgrade::kBackupFileName) +
                                                   ": " + written.error().detail};
  return *row;
}

}  // namespace vantrel::app
