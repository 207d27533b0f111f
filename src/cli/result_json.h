#pragma once

#include <chrono>
#include <string>

#include "cli/options.h"
#include "upgrade/workflows.h"

namespace vantrel::cli {

struct JobSummary {
  Job job = Job::kUpgrade;
  // "completed", "no device", "ended early", "failed" or "interrupted".
  std::string outcome;
  upgrade::WorkflowResult result;
  // membuff.bin when it is still on disk after the job (not restored).
  std::string backupFile;
  std::chrono::nanoseconds elapsed{0};
  bool virtualTime = false;
};

std::string JobName(Job job);
std::string OutcomeName(upgrade::WorkflowOutcome outcome);

// The summary as one JSON object.
std::string ResultJson(const JobSummary& summary);

}  // namespace vantrel::cli
