// The single-instance guard on its own, in a directory that stands in for
// the runtime directory; no display needed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>

#include "gui/instance_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using vantrel::gui::InstanceGuard;

namespace {

// The guard's socket name is the user's wherever a test runs: each test
// process has an identifier of its own, so that tests running at the same
// time never meet.
const std::string kId = "{guard-test-" + std::to_string(::getpid()) + "}";

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Why the guard was not taken: "" when it was, "held" when another copy
// holds it (kBusy), else the error's detail.
std::string Problem(const vantrel::base::Result<InstanceGuard>& guard) {
  if (guard) return "";
  if (guard.error().kind == vantrel::base::Error::Kind::kBusy) return "held";
  return guard.error().detail;
}

// A guard taken, to hold and let go of in a test; nullopt when not taken.
std::optional<InstanceGuard> Held(vantrel::base::Result<InstanceGuard> guard) {
  if (!guard) return std::nullopt;
  return std::move(guard).value();
}

struct Scratch {
  vantrel::testing::TempDir dir{"vantrel-guard"};
  fs::path base = dir.path();
  fs::path runtime = base / "runtime";
};

}  // namespace

// What stands at the runtime directory's place decides: only a directory
// of this user's own with mode 0700 (or none, then made so) takes the guard.
TEST(InstanceGuard, TakesTheGuardOnlyInADirectoryOfThisUsersOwnWithMode0700) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& runtime, const fs::path& base)> prepare;
    const char* problem;  // empty: the guard is taken
  };
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"missing: made 0700", [](auto&, auto&) {}, ""},
      {"private", [](auto& r, auto&) { fs::create_directory(r); ::chmod(r.c_str(), 0700); }, ""},
      {"readable by others",
       [](auto& r, auto&) { fs::create_directory(r); ::chmod(r.c_str(), 0755); }, "has mode 0755"},
      {"writable by all",
       [](auto& r, auto&) { fs::create_directory(r); ::chmod(r.c_str(), 01777); }, "has mode 1777"},
      {"group may enter",
       [](auto& r, auto&) { fs::create_directory(r); ::chmod(r.c_str(), 0710); }, "has mode 0710"},
      {"symbolic link to a private directory",
       [](auto& r, auto& b) {
         fs::create_directory(b / "elsewhere");
         ::chmod((b / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(b / "elsewhere", r);
       },
       "is a symbolic link"},
      {"a file", [](auto& r, auto&) { std::ofstream(r) << "x"; }, "can not open the directory"},
      {"another user's",
       [root](auto& r, auto&) {
         fs::create_directory(r);
         ::chmod(r.c_str(), 0700);
         if (root) {
           ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
         }
       },
       root ? "belongs to another user" : ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    c.prepare(scratch.runtime, scratch.base);
    const auto guard = InstanceGuard::AcquireIn(scratch.runtime, kId);
    const std::string problem = Problem(guard);
    if (*c.problem == 0) {
      ASSERT_TRUE(guard) << problem;
      EXPECT_TRUE(problem.empty()) << problem;
      EXPECT_EQ(ModeOf(scratch.runtime), 0700u);
      EXPECT_EQ(guard->path(), scratch.runtime / (std::string(kId) + ".lock"));
      EXPECT_EQ(ModeOf(guard->path()), 0600u);
    } else {
      EXPECT_FALSE(guard);
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_NE(problem.find(scratch.runtime.string()), std::string::npos) << problem;
      EXPECT_FALSE(fs::exists(scratch.runtime / (std::string(kId) + ".lock")));
    }
  }
}

// Held by another: busy, and free again once the holder has gone.
TEST(InstanceGuard, SecondAcquireIsRefusedUntilTheFirstEnds) {
  Scratch scratch;
  std::optional<InstanceGuard> first = Held(InstanceGuard::AcquireIn(scratch.runtime, kId));
  ASSERT_TRUE(first);
  EXPECT_EQ(Problem(InstanceGuard::AcquireIn(scratch.runtime, kId)), "held");
  EXPECT_EQ(Problem(InstanceGuard::AcquireIn(scratch.runtime, "{other}")), "");
  first.reset();
  EXPECT_EQ(Problem(InstanceGuard::AcquireIn(scratch.runtime, kId)), "");
}

// The lock file itself: never followed through a link, made private when
// it was left open to others.
TEST(InstanceGuard, LockFileIsNeverALinkAndIsKeptPrivate) {
  Scratch scratch;
  fs::create_directory(scratch.runtime);
  ::chmod(scratch.runtime.c_str(), 0700);
  const fs::path lock = scratch.runtime / (std::string(kId) + ".lock");

  fs::create_symlink(scratch.base / "target", lock);
  const std::string problem = Problem(InstanceGuard::AcquireIn(scratch.runtime, kId));
  EXPECT_NE(problem.find("can not open"), std::string::npos) << problem;
  EXPECT_FALSE(fs::exists(scratch.base / "target"));

  fs::remove(lock);
  std::ofstream(lock) << "";
  ::chmod(lock.c_str(), 0666);
  const auto guard = InstanceGuard::AcquireIn(scratch.runtime, kId);
  ASSERT_TRUE(guard) << Problem(guard);
  EXPECT_EQ(ModeOf(lock), 0600u);
}

// Without XDG_RUNTIME_DIR the directory is vantrel-UID in the temporary
// directory, and one made there beforehand by someone else stops the
// program instead of leaving it unguarded.
TEST(InstanceGuard, FallbackDirectoryPreparedWithOtherPermissionsIsRefused) {
  Scratch scratch;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", scratch.base.c_str(), 1);
  const fs::path fallback = scratch.base / ("vantrel-" + std::to_string(::getuid()));
  EXPECT_EQ(InstanceGuard::Directory(), fallback);
  fs::create_directory(fallback);
  ::chmod(fallback.c_str(), 0777);
  const std::string problem = Problem(InstanceGuard::Acquire(kId));
  EXPECT_NE(problem.find("has mode 0777"), std::string::npos) << problem;

  ::setenv("XDG_RUNTIME_DIR", scratch.runtime.c_str(), 1);
  EXPECT_EQ(InstanceGuard::Directory(), scratch.runtime);
  EXPECT_EQ(Problem(InstanceGuard::Acquire(kId)), "");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("TMPDIR");
}

// The environment does not move the guard: two copies of one user started
// with different runtime directories meet, and the second does not start.
TEST(InstanceGuard, TwoCopiesOfOneUserMeetWhateverTheirRuntimeDirectory) {
  Scratch scratch;
  ::setenv("XDG_RUNTIME_DIR", (scratch.base / "a").c_str(), 1);
  std::optional<InstanceGuard> first = Held(InstanceGuard::Acquire(kId));
  ASSERT_TRUE(first);
  ::setenv("XDG_RUNTIME_DIR", (scratch.base / "b").c_str(), 1);
  EXPECT_EQ(Problem(InstanceGuard::Acquire(kId)), "held");
  first.reset();
  EXPECT_EQ(Problem(InstanceGuard::Acquire(kId)), "");
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The abstract namespace is everybody's: a name taken by a process of
// another user, or by one that never answers, is no copy of this one but a
// guard that can not be set up; the program must not start unguarded.
TEST(InstanceGuard, SocketNameTakenByAnotherUserOrOneThatDoesNotAnswerIsAProblem) {
  Scratch scratch;
  ::setenv("XDG_RUNTIME_DIR", scratch.runtime.c_str(), 1);
  const std::string name = InstanceGuard::SocketName(kId);
  EXPECT_EQ(name, "vantrel-" + std::to_string(::geteuid()) + "-" + kId);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const auto* at = reinterpret_cast<const sockaddr*>(&address);

  {
    // Bound, not listening.
    const vantrel::base::UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(silent.Get(), at, length), 0);
    const std::string problem = Problem(InstanceGuard::Acquire(kId));
    EXPECT_NE(problem.find("is held by a program that does not answer"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find("@" + name), std::string::npos) << problem;
  }

  if (::geteuid() != 0) GTEST_SKIP() << "only root can be another user";
  // A child that becomes another user, takes the name and holds it until
  // the pipe closes.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::bind(fd, at, length) != 0 ||
        ::listen(fd, 4) != 0)
      ::_exit(1);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    (void)::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string problem = Problem(InstanceGuard::Acquire(kId));
  EXPECT_NE(problem.find("is held by another user"), std::string::npos) << problem;
  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Problem(InstanceGuard::Acquire(kId)), "");
  ::unsetenv("XDG_RUNTIME_DIR");
}

// A second copy's asking whose the name is asks the first to come forward,
// once; a process of another user that connects asks nothing.
TEST(InstanceGuard, OnlyACopyOfThisUserAsksTheHolderToComeForward) {
  Scratch scratch;
  ::setenv("XDG_RUNTIME_DIR", scratch.runtime.c_str(), 1);
  std::optional<InstanceGuard> first = Held(InstanceGuard::Acquire(kId));
  ASSERT_TRUE(first);
  ASSERT_GE(first->requestSocket(), 0);
  EXPECT_FALSE(first->TakeRaiseRequests()) << "nobody asked yet";
  EXPECT_EQ(Problem(InstanceGuard::Acquire(kId)), "held");  // the second copy
  EXPECT_TRUE(first->TakeRaiseRequests());
  EXPECT_FALSE(first->TakeRaiseRequests()) << "a request is heard once";
  const auto lockFileAlone = InstanceGuard::AcquireIn(scratch.base / "other", "{other}");
  ASSERT_TRUE(lockFileAlone);
  EXPECT_LT(lockFileAlone->requestSocket(), 0) << "no socket, no requests";

  if (::geteuid() != 0) {
    ::unsetenv("XDG_RUNTIME_DIR");
    GTEST_SKIP() << "only root can be another user";
  }
  const std::string name = InstanceGuard::SocketName(kId);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
      ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user did not connect";
  EXPECT_FALSE(first->TakeRaiseRequests()) << "another user's connection asked for something";
  ::unsetenv("XDG_RUNTIME_DIR");
}
