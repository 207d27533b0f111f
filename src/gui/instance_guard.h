#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/result.h"

namespace vantrel::gui {

// One copy of the program per user: a guard is a name in the abstract
// socket namespace made of the user id and an identifier, which no
// environment variable moves (two copies started with different runtime
// directories meet there), and an exclusive lock on a file named after the
// identifier in the user's runtime directory ($XDG_RUNTIME_DIR, or a
// directory of the user's own under the temporary directory). The system
// releases both when the process ends, however it ends, so a crashed copy
// never blocks the next one.
//
// Any user may take a name in the abstract namespace: one held by a
// process of another user (asked of the name's listening socket), or by
// one that does not answer, is a problem, not another copy.
//
// A second copy's connection, made to ask whose the name is, is also its
// request that the running copy's window come forward (TakeRaiseRequests):
// nothing is read from a connection, so no peer can ask for anything
// else, and one from a process of another user is closed unheard.
//
// Another user must not be able to take the guard first nor to point it
// elsewhere, so the directory must be this user's own: owned by the user,
// not a symbolic link, with mode 0700 (made so when it is missing). The lock
// file is created 0600, never through a symbolic link, and must be the
// user's own as well.
class InstanceGuard {
 public:
  // The guard for `identifier`, or why it is not this process's: kBusy
  // when another copy of this user's holds it, any other kind when it can
  // not be set up safely (the detail says why; the program must not run
  // unguarded).
  static base::Result<InstanceGuard> Acquire(const std::string& identifier);
  // The lock file alone, in `directory` instead of Directory().
  static base::Result<InstanceGuard> AcquireIn(const std::filesystem::path& directory,
                                               const std::string& identifier);

  // The name in the abstract socket namespace ("vantrel-UID-IDENTIFIER",
  // without the leading zero byte).
  static std::string SocketName(const std::string& identifier);

  InstanceGuard(InstanceGuard&& other) noexcept = default;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept = default;

  // The lock file.
  const std::filesystem::path& path() const { return path_; }

  // The listening socket, readable when a connection waits; -1 for a
  // guard of AcquireIn, which has none.
  int requestSocket() const { return socket_.Valid() ? socket_.Get() : -1; }
  // Accepts and closes every connection waiting; true when one came from a
  // process of this user (another copy asking this one to come forward).
  bool TakeRaiseRequests();

  // The directory of the lock files for this user.
  static std::filesystem::path Directory();

 private:
  InstanceGuard(base::UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  base::UniqueFd fd_;
  std::filesystem::path path_;
  // The bound socket of Acquire, listening so that a second copy can ask
  // whose it is (and so ask this copy to come forward).
  base::UniqueFd socket_;
};

}  // namespace vantrel::gui
