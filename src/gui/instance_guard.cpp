#include "gui/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/errno_error.h"
#include "base/text.h"

namespace vantrel::gui {

namespace {

// What keeps the guard from being set up safely, not a system error.
base::Error Refused(std::string text) { return {base::Error::Kind::kRefused, std::move(text)}; }

// The address of `name` in the abstract socket namespace, and its length.
std::pair<sockaddr_un, socklen_t> AbstractAddress(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The first byte stays zero: a name of the abstract namespace, no file.
  const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size)};
}

// Binds `name` and listens on it; kBusy when a copy of this user's has it,
// another error when it can not be taken safely.
base::Result<base::UniqueFd> BindUserSocket(const std::string& name) {
  const std::string shown = "@" + base::EscapeControls(name);
  const auto [address, length] = AbstractAddress(name);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return base::ErrnoError("can not make the socket " + shown, errno);
  // A copy that asks whose the name is has its answer from the kernel at
  // once and goes; the holder accepts it later only to hear that it came
  // (TakeRaiseRequests).
  if (::bind(fd.Get(), at, length) == 0 && ::listen(fd.Get(), SOMAXCONN) == 0) return fd;
  if (errno != EADDRINUSE) return base::ErrnoError("can not take the socket " + shown, errno);
  const base::Error held{base::Error::Kind::kBusy, "another copy holds the socket " + shown};
  const base::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (probe.Valid() && ::connect(probe.Get(), at, length) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(probe.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
        peer.uid == ::geteuid())
      return held;
    return Refused("the socket " + shown + " is held by another user");
  }
  // A queue full of copies asking: the name's holder is busy with them.
  if (errno == EAGAIN) return held;
  return Refused("the socket " + shown + " is held by a program that does not answer");
}

// Opens `dir` when it is a directory of this user's own with mode 0700,
// making it so when it is missing; otherwise why not. The checks are made
// on the opened directory, so that what is checked is what the lock files
// go into.
base::Result<base::UniqueFd> OpenPrivateDirectory(const std::filesystem::path& dir) {
  const std::string name = base::ShownPath(dir);
  const bool made = ::mkdir(dir.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return base::ErrnoError("can not make the directory " + name, errno);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    return Refused(name + " is a symbolic link, not a directory of this user's own");
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return base::ErrnoError("can not open the directory " + name, errno);
  // Made here: the mode no longer depends on the umask.
  if (made) ::fchmod(fd.Get(), 0700);
  if (::fstat(fd.Get(), &info) != 0)
    return base::ErrnoError("can not examine the directory " + name, errno);
  if (info.st_uid != ::geteuid()) return Refused(name + " belongs to another user");
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return Refused(name + " has mode " + mode + "; it must be 0700, private to this user");
  }
  return fd;
}

}  // namespace

std::filesystem::path InstanceGuard::Directory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    return runtime;
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return temporary / ("vantrel-" + std::to_string(::getuid()));
}

std::string InstanceGuard::SocketName(const std::string& identifier) {
  return "vantrel-" + std::to_string(::geteuid()) + "-" + identifier;
}

base::Result<InstanceGuard> InstanceGuard::Acquire(const std::string& identifier) {
  base::Result<base::UniqueFd> socket = BindUserSocket(SocketName(identifier));
  if (!socket) return socket.error();
  base::Result<InstanceGuard> guard = AcquireIn(Directory(), identifier);
  if (guard) guard->socket_ = std::move(socket).value();
  return guard;
}

bool InstanceGuard::TakeRaiseRequests() {
  if (!socket_.Valid()) return false;
  bool asked = false;
  for (;;) {
    const base::UniqueFd peer(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.Valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return asked;  // EAGAIN: none waits any more
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        credentials.uid == ::geteuid())
      asked = true;
  }
}

base::Result<InstanceGuard> InstanceGuard::AcquireIn(const std::filesystem::path& directory,
                                                     const std::string& identifier) {
  const base::Result<base::UniqueFd> dir = OpenPrivateDirectory(directory);
  if (!dir) return dir.error();

  std::filesystem::path path = directory / (identifier + ".lock");
  const std::string shown = base::ShownPath(path);
  const std::string name = identifier + ".lock";
  base::UniqueFd fd(::openat(dir->Get(), name.c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd.Valid()) return base::ErrnoError("can not open " + shown, errno);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return base::ErrnoError("can not examine " + shown, errno);
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return Refused(shown + " is not a file of this user's own");
  if ((info.st_mode & 077) != 0) ::fchmod(fd.Get(), 0600);
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return base::Error{base::Error::Kind::kBusy, "another copy holds " + shown};
    return base::ErrnoError("can not lock " + shown, errno);
  }
  return InstanceGuard(std::move(fd), std::move(path));
}

}  // namespace vantrel::gui
