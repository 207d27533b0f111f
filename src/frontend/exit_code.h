#pragma once

namespace vantrel::frontend {

// The exit statuses of the programs: one list for the command line, the
// emulated device's server and the window.
enum class ExitCode : int {
  kCompleted = 0,      // the job completed; the window was closed by the operator
  kFailed = 1,         // ended early, found no device, not confirmed, not started
  kUsage = 2,          // a wrong option value or key
  kInterrupted = 130,  // a second interrupt stopped a job that had changed the device
  kKilled = 137,       // the emulated device's exit-at fault ended the process, as a kill would
};

constexpr int Status(ExitCode code) { return static_cast<int>(code); }

}  // namespace vantrel::frontend
