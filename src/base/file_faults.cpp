#include "base/file_faults.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace vantrel::base {

namespace {

namespace fs = std::filesystem;

struct Fault {
  int error = 0;  // 0: none armed
  int skip = 0;   // operations still to let through
  int count = 0;  // operations still to fail; kEvery: all
  fs::path directory;
};

struct Faults {
  std::mutex mutex;
  std::array<Fault, 3> byOperation;
  // Nothing armed, the common case, costs one load.
  std::atomic<bool> armed{false};
};

Faults& State() {
  static Faults faults;
  return faults;
}

// Whether `file` is in `directory` or below it, by the names alone.
bool Within(const fs::path& file, const fs::path& directory) {
  if (directory.empty()) return true;
  const fs::path a = file.lexically_normal();
  const fs::path b = directory.lexically_normal();
  auto inA = a.begin();
  for (auto inB = b.begin(); inB != b.end(); ++inB, ++inA) {
    if (inB->empty()) continue;  // the trailing separator of "dir/"
    if (inA == a.end() || *inA != *inB) return false;
  }
  return true;
}

}  // namespace

void FailFileOperation(FileOperation operation, int error, int first, int count,
                       const fs::path& directory) {
  Faults& faults = State();
  std::lock_guard lock(faults.mutex);
  faults.byOperation[static_cast<std::size_t>(operation)] = {error, std::max(first, 1) - 1, count,
                                                              directory};
  faults.armed = true;
}

void ClearFileFaults() {
  Faults& faults = State();
  std::lock_guard lock(faults.mutex);
  faults.byOperation = {};
  faults.armed = false;
}

int InjectedFileFault(FileOperation operation, const fs::path& file) {
  Faults& faults = State();
  if (!faults.armed) return 0;
  std::lock_guard lock(faults.mutex);
  Fault& fault = faults.byOperation[static_cast<std::size_t>(operation)];
  if (fault.error == 0 || fault.count == 0 || !Within(file, fault.directory)) return 0;
  if (fault.skip > 0) {
    --fault.skip;
    return 0;
  }
  if (fault.count != kEvery) --fault.count;
  return fault.error;
}

}  // namespace vantrel::base
