#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "frontend/backend.h"
#include "frontend/dialog_settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using vantrel::frontend::Backend;
using vantrel::frontend::LaunchOptions;

namespace {

// A directory of its own for each test, removed with everything in it.
struct Scratch {
  // A directory a test shut is opened again, so that it can be removed.
  ~Scratch() {
    std::error_code ignored;
    fs::permissions(path / "shut", fs::perms::owner_all, ignored);
  }
  vantrel::testing::TempDir dir{"vantrel-backend"};
  fs::path path = dir.path();
};

LaunchOptions Emulated() {
  LaunchOptions options;
  options.simulate = true;
  options.virtualTime = true;
  return options;
}

}  // namespace

// Whatever the backup directory option names, Create answers with a
// backend or an error, never an exception.
TEST(Backend, BackupDirectoryIsExaminedOnceAndEveryFailureIsAnError) {
  Scratch scratch;
  fs::create_directory(scratch.path / "shut");
  fs::create_directory(scratch.path / "shut" / "inner");
#ifdef _WIN32
  // A folder's access list, not a mode, keeps others out on Windows; the
  // cases of a folder that can not be searched are Linux's.
  const bool privileged = true;
#else
  ::chmod((scratch.path / "shut").c_str(), 0);
  const bool privileged = ::geteuid() == 0;  // root searches any directory
#endif

  struct Case {
    const char* what;
    std::string dir;
    const char* error;  // empty: accepted
    vantrel::base::Error::Kind failure;
  };
  const Case cases[] = {
      {"existing", scratch.path.string(), "", {}},
      {"not there yet", (scratch.path / "later").string(), "", {}},
      {"too long a name", (scratch.path / std::string(5000, 'n')).string(),
       "Can not examine the backup directory", vantrel::base::Error::Kind::kInvalidInput},
      {"can not be searched", (scratch.path / "shut").string(),
       privileged ? "" : "Can not examine the backup directory", vantrel::base::Error::Kind::kIo},
      {"inside one that can not be searched", (scratch.path / "shut" / "inner").string(),
       privileged ? "" : "Can not examine the backup directory", vantrel::base::Error::Kind::kIo},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    // Windows says of a name too long that it is not there; the workflows
    // then say that they can not use it.
    if (std::string(c.what) == "too long a name") continue;
#endif
    SCOPED_TRACE(c.what);
    LaunchOptions options = Emulated();
    options.backupDir = c.dir;
    vantrel::base::Result<std::unique_ptr<Backend>> backend{nullptr};
    ASSERT_NO_THROW(backend = Backend::Create(options));
    const vantrel::base::Error error = backend.error();
    if (*c.error == 0) {
      ASSERT_TRUE(backend) << error.text();
      EXPECT_EQ(backend.value()->backupDirectory(), fs::path(c.dir));
    } else {
      EXPECT_FALSE(backend);
      EXPECT_NE(error.detail.find(c.error), std::string::npos) << error.text();
      EXPECT_EQ(error.kind, c.failure);
    }
  }
}

// With the working directory removed, the default backup directory and a
// relative one can not be found; an absolute one still serves.
TEST(Backend, RemovedWorkingDirectoryIsAnErrorUnlessTheBackupDirectoryIsAbsolute) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows does not remove a process's working directory";
#else
  Scratch scratch;
  const fs::path gone = scratch.path / "gone";
  fs::create_directory(gone);
  const fs::path before = fs::current_path();
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove(gone);

  LaunchOptions options = Emulated();
  vantrel::base::Result<std::unique_ptr<Backend>> backend{nullptr};
  ASSERT_NO_THROW(backend = Backend::Create(options));
  EXPECT_FALSE(backend);
  vantrel::base::Error error = backend.error();
  EXPECT_EQ(error.kind, vantrel::base::Error::Kind::kIo);
  EXPECT_NE(error.detail.find("Can not find the working directory"), std::string::npos)
      << error.text();
  EXPECT_NE(error.detail.find("--backup-dir"), std::string::npos) << error.text();

  options.backupDir = "relative";
  ASSERT_NO_THROW(backend = Backend::Create(options));
  EXPECT_FALSE(backend);
  EXPECT_EQ(backend.error().kind, vantrel::base::Error::Kind::kIo);

  options.backupDir = scratch.path.string();
  ASSERT_NO_THROW(backend = Backend::Create(options));
  EXPECT_TRUE(backend) << backend.error().text();
  ASSERT_EQ(::chdir(before.c_str()), 0);
#endif
}

// A key file that others may read is used, and said so in warnings().
TEST(Backend, KeyFileThatOthersMayReadGivesAWarning) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no read permission for others";
#else
  Scratch scratch;
  const fs::path key = scratch.path / "key";
  std::ofstream(key) << std::string(25, 'w') << '\n';
  LaunchOptions options = Emulated();
  options.backupDir = scratch.path.string();
  options.bootloaderKeyFile = key.string();
  for (const mode_t mode : {0600, 0644}) {
    ::chmod(key.c_str(), mode);
    const auto backend = Backend::Create(options);
    ASSERT_TRUE(backend) << backend.error().text();
    EXPECT_EQ(backend.value()->linkSettings().bootloaderKey.bytes()[0], 'w');
    EXPECT_EQ(backend.value()->warnings().size(), mode == 0600 ? 0u : 1u);
  }
#endif
}

// A state file that can not be examined is an error, not an exception.
TEST(Backend, StateFileThatCanNotBeExaminedIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows says of a name too long that it is not there";
#endif
  Scratch scratch;
  LaunchOptions options = Emulated();
  options.backupDir = scratch.path.string();
  options.simStateFile = (scratch.path / std::string(5000, 's')).string();
  vantrel::base::Result<std::unique_ptr<Backend>> backend{nullptr};
  ASSERT_NO_THROW(backend = Backend::Create(options));
  EXPECT_FALSE(backend);
  const vantrel::base::Error error = backend.error();
  EXPECT_EQ(error.kind, vantrel::base::Error::Kind::kIo);
  EXPECT_NE(error.detail.find("Can not examine the state file"), std::string::npos)
      << error.text();
}

// The dialog's settings that every front-end shares: the backend's backup
// directory, and the session log and history as the choices name them.
TEST(DialogSettingsFor, TakesTheBackupDirectoryAndTheChosenRecords) {
  Scratch scratch;
  LaunchOptions options = Emulated();
  options.backupDir = scratch.path.string();
  vantrel::base::Result<std::unique_ptr<Backend>> created = Backend::Create(options);
  ASSERT_TRUE(created) << created.error().text();
  const std::unique_ptr<Backend> backend = std::move(created).value();
  const struct {
    const char* name;
    vantrel::frontend::RecordChoices choices;
    fs::path sessionLog;  // empty: none
    bool history;
  } cases[] = {
      {"chosen", {scratch.path / "logs", false, scratch.path / "h.sqlite3", false},
       scratch.path / "logs", true},
      {"none of either", {scratch.path / "logs", true, scratch.path / "h.sqlite3", true}, {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vantrel::app::DialogSettings settings =
        vantrel::frontend::DialogSettingsFor(*backend, "program", c.choices);
    EXPECT_EQ(settings.backupDirectory, backend->backupDirectory());
    EXPECT_EQ(settings.applicationName, "program");
    EXPECT_EQ(settings.sessionLogDirectory, c.sessionLog);
    EXPECT_EQ(settings.history != nullptr, c.history);
  }
}
