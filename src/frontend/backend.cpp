#include "frontend/backend.h"

#include "base/text.h"
#include "platform/platform.h"

namespace vantrel::frontend {

namespace {

namespace fs = std::filesystem;

// The backup directory made absolute, as the program starts, and examined
// once, so that no later step meets a directory it can not look into. A
// directory that does not exist yet is left to the workflows, which say so
// when they need it. Never throws: every failure becomes the error.
base::Result<fs::path> BackupDirectory(const LaunchOptions& options) {
  using Kind = base::Error::Kind;
  std::error_code code;
  const auto fail = [](Kind kind, std::string text) { return base::Error{kind, std::move(text)}; };
  fs::path given;
  if (options.backupDir) {
    given = *options.backupDir;
  } else {
    given = fs::current_path(code);
    if (code)
      return fail(Kind::kIo,
                  "Can not find the working directory (" + code.message() +
                      "); give the backup directory with --backup-dir.");
  }
  // "." and ".." are resolved by name, so the paths the operator is shown
  // read plainly.
  fs::path directory = fs::absolute(given, code).lexically_normal();
  if (directory.has_filename() == false && directory != directory.root_path())
    directory = directory.parent_path();
  if (code)
    return fail(Kind::kIo, "Can not find the backup directory " + base::ShownPath(given) + " (" +
                               code.message() + ").");
  // Looking at an entry inside also needs the right to search the directory.
  const fs::file_status status = fs::status(directory, code);
  if (!code && fs::is_directory(status)) (void)fs::status(directory / ".", code);
  if (code && status.type() != fs::file_type::not_found) {
    // A name the system can never take is a wrong option value.
    const bool badName = code == std::errc::filename_too_long;
    return fail(badName ? Kind::kInvalidInput : Kind::kIo,
                "Can not examine the backup directory " + base::ShownPath(directory) + " (" +
                    code.message() + ").");
  }
  return directory;
}

}  // namespace

base::Result<std::unique_ptr<Backend>> Backend::Create(const LaunchOptions& options) {
  using Kind = base::Error::Kind;
  std::string keyWarning;
  const base::Result<device::BootloaderKey> key =
      options.bootloaderKeyFile.empty()
          ? device::BootloaderKey::FromEnvironment()
          : device::BootloaderKey::FromFile(options.bootloaderKeyFile, &keyWarning);
  // A key that can not be had, for whatever reason, is the operator's to
  // put right.
  if (!key) return base::Error{Kind::kInvalidInput, key.error().detail};
  if (options.virtualTime && !options.simulate)
    return base::Error{Kind::kInvalidInput, "--virtual-time needs --simulate"};

  std::unique_ptr<Backend> backend(new Backend);
  if (options.virtualTime)
    backend->clock_ = std::make_unique<base::VirtualClock>();
  else
    backend->clock_ = std::make_unique<base::RealClock>();

  if (options.simulate) {
    base::Result<std::unique_ptr<Simulation>> simulation =
        Simulation::Create(options, *backend->clock_, key.value());
    // However the emulated device failed, the options were right: the
    // failure is one of the setup, never of usage.
    if (!simulation) return base::Error{Kind::kIo, simulation.error().detail};
    backend->simulation_ = std::move(simulation).value();
    backend->bus_ = &backend->simulation_->Bus();
  } else {
    backend->realBus_ = platform::CreateHidBus();
    backend->bus_ = backend->realBus_.get();
  }

  backend->linkSettings_.readTimeout = options.readTimeout;
  backend->linkSettings_.bootloaderKey = key.value();
  if (!keyWarning.empty()) backend->warnings_.push_back(keyWarning);
  base::Result<fs::path> directory = BackupDirectory(options);
  if (!directory) return directory.error();
  backend->backupDirectory_ = std::move(directory).value();
  return backend;
}

Backend::~Backend() = default;

}  // namespace vantrel::frontend
