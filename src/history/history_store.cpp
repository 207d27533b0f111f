/*
 * Holds what does not depend on the database: gathering a listing into a vector, the store that
 * keeps nothing, and the choice between that store and the SQLite one, made at compile time by
 * platform. Callers work through the HistoryStore pointer either way.
 */
#include "history/history_store.h"

#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>

#include "history/sqlite_history_store.h"
#endif

namespace vantrel::history {

base::Result<std::vector<JobRecord>> HistoryStore::ListAll(const HistoryFilter& filter) {
  std::vector<JobRecord> rows;
  const base::Result<void> listed =
      List(filter, [&rows](const JobRecord& record) { rows.push_back(record); });
  // Rows gathered before the failure are dropped, so a caller never gets a partial list as if it
  // were whole.
  if (!listed) return listed.error();
  return rows;
}

base::Result<std::int64_t> NoHistoryStore::Record(const JobRecord&) {
  // Nothing to keep it in; the notice says so once.
  return std::int64_t{0};
}

base::Result<void> NoHistoryStore::List(const HistoryFilter&, const RowVisitor&) {
  return base::Error{base::Error::Kind::kRefused, "no history is kept on this system"};
}

base::Result<std::vector<std::string>> NoHistoryStore::Ports() {
  return base::Error{base::Error::Kind::kRefused, "no history is kept on this system"};
}

std::optional<std::string> NoHistoryStore::TakeNotice() {
  // The exchange reads and sets in one step, so of several threads asking at once only one gets
  // the notice.
  if (noticeTaken_.exchange(true)) return std::nullopt;
  return kNotice;
}

std::shared_ptr<HistoryStore> OpenHistory(const std::filesystem::path& file,
                                          HistoryOptions options) {
#ifdef _WIN32
  // The Windows build has no database library.
  (void)file;
  (void)options;
  return std::make_shared<NoHistoryStore>();
#else
  return std::make_shared<SqliteHistoryStore>(file, options);
#endif
}

std::string HostName() {
#ifdef _WIN32
  const char* name = std::getenv("COMPUTERNAME");
  return name != nullptr ? name : "";
#else
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut at 255
  // bytes.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

}  // namespace vantrel::history
