#include "frontend/backend.h"

#include "base/text.h"
#include "platform/platform.h"

namespace vantrel::frontend {

namespace {

namespace fs = std::filesystem;

// The backup directory made absolute, as the program starts, and examined
// once, so that no later step meets a directory it can not look into. A
// directory that does not exist yet is left to the workflows, which say so
// when they need it. Never throws: every failure becomes `error`.
bool BackupDirectory(const LaunchOptions& options, fs::path& directory, Backend::Error& error) {
  std::error_code code;
  const auto fail = [&](Backend::Failure failure, const std::string& text) {
    error.failure = failure;
    error.text = text;
    return false;
  };
  fs::path given;
  if (options.backupDir) {
    given = *options.backupDir;
  } else {
    given = fs::current_path(code);
    if (code)
      return fail(Backend::Failure::kSetup,
                  "Can not find the working directory (" + code.message() +
                      "); give the backup directory with --backup-dir.");
  }
  // "." and ".." are resolved by name, so the paths the operator is shown
  // read plainly.
  directory = fs::absolute(given, code).lexically_normal();
  if (directory.has_filename() == false && directory != directory.root_path())
    directory = directory.parent_path();
  if (code)
    return fail(Backend::Failure::kSetup, "Can not find the backup directory " + base::ShownPath(given) +
                                              " (" + code.message() + ").");
  // Looking at an entry inside also needs the right to search the directory.
  const fs::file_status status = fs::status(directory, code);
  if (!code && fs::is_directory(status)) (void)fs::status(directory / ".", code);
  if (code && status.type() != fs::file_type::not_found) {
    // A name the system can never take is a wrong option value.
    const bool badName = code == std::errc::filename_too_long;
    return fail(badName ? Backend::Failure::kUsage : Backend::Failure::kSetup,
                "Can not examine the backup directory " + base::ShownPath(directory) + " (" +
                    code.message() + ").");
  }
  return true;
}

}  // namespace

std::unique_ptr<Backend> Backend::Create(const LaunchOptions& options, Error& error) {
  error = {};
  std::string keyWarning;
  std::optional<device::BootloaderKey> key =
      options.bootloaderKeyFile.empty()
          ? device::BootloaderKey::FromEnvironment(error.text)
          : device::BootloaderKey::FromFile(options.bootloaderKeyFile, error.text, &keyWarning);
  if (!key) return nullptr;
  if (options.virtualTime && !options.simulate) {
    error.text = "--virtual-time needs --simulate";
    return nullptr;
  }

  std::unique_ptr<Backend> backend(new Backend);
  if (options.virtualTime)
    backend->clock_ = std::make_unique<base::VirtualClock>();
  else
    backend->clock_ = std::make_unique<base::RealClock>();

  if (options.simulate) {
    backend->simulation_ = Simulation::Create(options, *backend->clock_, *key, error.text);
    if (!backend->simulation_) {
      error.failure = Failure::kSetup;
      return nullptr;
    }
    backend->bus_ = &backend->simulation_->Bus();
  } else {
    backend->realBus_ = platform::CreateHidBus();
    backend->bus_ = backend->realBus_.get();
  }

  backend->linkSettings_.readTimeout = options.readTimeout;
  backend->linkSettings_.bootloaderKey = *key;
  if (!keyWarning.empty()) backend->warnings_.push_back(keyWarning);
  if (!BackupDirectory(options, backend->backupDirectory_, error)) return nullptr;
  return backend;
}

Backend::~Backend() = default;

}  // namespace vantrel::frontend
