#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "history/history_store.h"

namespace vantrel::app {

// Where the configuration that history row `id` saved is put for the
// restore job to read: a directory of its own beside the history's file,
// "from-history/job-ID", so that no backup directory's membuff.bin is
// ever replaced by it.
std::filesystem::path RecordedConfigurationDirectory(const history::HistoryStore& store,
                                                      std::int64_t id);

// Writes the configuration that history row `id` saved as `directory`/
// membuff.bin (made private to this user), where the restore job reads a
// backup; the restore then checks, as for any backup that no upgrade record
// names, that the attached device is the unit it was saved from. Gives the
// row, or why it can not be used: no such row, a job that saved no
// configuration, or bytes that are not the 448 the row's SHA-256 names.
base::Result<history::JobRecord> StageRecordedConfiguration(history::HistoryStore& store,
                                                            std::int64_t id,
                                                            const std::filesystem::path& directory);

}  // namespace vantrel::app
