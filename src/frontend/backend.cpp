#include "frontend/backend.h"

#include "device/hidapi_bus.h"

namespace vantrel::frontend {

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
    backend->realBus_ = std::make_unique<device::HidapiBus>();
    backend->bus_ = backend->realBus_.get();
  }

  backend->linkSettings_.readTimeout = options.readTimeout;
  backend->linkSettings_.bootloaderKey = *key;
  if (!keyWarning.empty()) backend->warnings_.push_back(keyWarning);
  backend->backupDirectory_ = std::filesystem::absolute(
      options.backupDir ? std::filesystem::path(*options.backupDir)
                        : std::filesystem::current_path());
  return backend;
}

Backend::~Backend() = default;

}  // namespace vantrel::frontend
