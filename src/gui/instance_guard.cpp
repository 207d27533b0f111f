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

#include "base/text.h"

namespace vantrel::gui {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// The address of `name` in the abstract socket namespace, and its length.
std::pair<sockaddr_un, socklen_t> AbstractAddress(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The first byte stays zero: a name of the abstract namespace, no file.
  const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size)};
}

// Binds `name` and listens on it; invalid when another socket has it, with
// `held` set when that is a copy of this user's and `problem` otherwise.
base::UniqueFd BindUserSocket(const std::string& name, bool& held, std::string& problem) {
  held = false;
  const std::string shown = "@" + base::EscapeControls(name);
  const auto [address, length] = AbstractAddress(name);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    problem = "can not make the socket " + shown + ": " + Reason(errno);
    return {};
  }
  // A copy that asks whose the name is has its answer from the kernel at
  // once and goes; the holder accepts it later only to hear that it came
  // (TakeRaiseRequests).
  if (::bind(fd.Get(), at, length) == 0 && ::listen(fd.Get(), SOMAXCONN) == 0) return fd;
  if (errno != EADDRINUSE) {
    problem = "can not take the socket " + shown + ": " + Reason(errno);
    return {};
  }
  const base::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (probe.Valid() && ::connect(probe.Get(), at, length) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(probe.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
        peer.uid == ::geteuid()) {
      held = true;
      return {};
    }
    problem = "the socket " + shown + " is held by another user";
    return {};
  }
  // A queue full of copies asking: the name's holder is busy with them.
  if (errno == EAGAIN) {
    held = true;
    return {};
  }
  problem = "the socket " + shown + " is held by a program that does not answer";
  return {};
}

// Opens `dir` when it is a directory of this user's own with mode 0700,
// making it so when it is missing; an invalid descriptor with `problem` set
// otherwise. The checks are made on the opened directory, so that what is
// checked is what the lock files go into.
base::UniqueFd OpenPrivateDirectory(const std::filesystem::path& dir, std::string& problem) {
  const std::string name = base::ShownPath(dir);
  const bool made = ::mkdir(dir.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    problem = "can not make the directory " + name + ": " + Reason(errno);
    return {};
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    problem = name + " is a symbolic link, not a directory of this user's own";
    return {};
  }
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    problem = "can not open the directory " + name + ": " + Reason(errno);
    return {};
  }
  // Made here: the mode no longer depends on the umask.
  if (made) ::fchmod(fd.Get(), 0700);
  if (::fstat(fd.Get(), &info) != 0) {
    problem = "can not examine the directory " + name + ": " + Reason(errno);
    return {};
  }
  if (info.st_uid != ::geteuid()) {
    problem = name + " belongs to another user";
    return {};
  }
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    problem = name + " has mode " + mode + "; it must be 0700, private to this user";
    return {};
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

std::optional<InstanceGuard> InstanceGuard::Acquire(const std::string& identifier,
                                                    std::string* problem) {
  if (problem != nullptr) problem->clear();
  bool held = false;
  std::string why;
  base::UniqueFd socket = BindUserSocket(SocketName(identifier), held, why);
  if (!socket.Valid()) {
    if (!held && problem != nullptr) *problem = std::move(why);
    return std::nullopt;
  }
  std::optional<InstanceGuard> guard = AcquireIn(Directory(), identifier, problem);
  if (guard) guard->socket_ = std::move(socket);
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

std::optional<InstanceGuard> InstanceGuard::AcquireIn(const std::filesystem::path& directory,
                                                      const std::string& identifier,
                                                      std::string* problem) {
  std::string why;
  auto fail = [&](std::string text) {
    if (problem != nullptr) *problem = std::move(text);
    return std::nullopt;
  };
  if (problem != nullptr) problem->clear();
  const base::UniqueFd dir = OpenPrivateDirectory(directory, why);
  if (!dir.Valid()) return fail(why);

  std::filesystem::path path = directory / (identifier + ".lock");
  const std::string name = identifier + ".lock";
  base::UniqueFd fd(::openat(dir.Get(), name.c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd.Valid()) return fail("can not open " + base::ShownPath(path) + ": " + Reason(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0)
    return fail("can not examine " + base::ShownPath(path) + ": " + Reason(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return fail(base::ShownPath(path) + " is not a file of this user's own");
  if ((info.st_mode & 077) != 0) ::fchmod(fd.Get(), 0600);
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return fail("can not lock " + base::ShownPath(path) + ": " + Reason(errno));
  }
  return InstanceGuard(std::move(fd), std::move(path));
}

}  // namespace vantrel::gui
