#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "upgrade/workflows.h"

namespace vantrel::cli {

struct JobSummary {
  Job job = Job::kUpgrade;
  // The device's port path when the job was one of several devices'.
  std::string port;
  // "completed", "no device", "ended early", "failed" or "interrupted".
  std::string outcome;
  upgrade::WorkflowResult result;
  // membuff.bin when it is still on disk after the job (not restored).
  std::string backupFile;
  std::chrono::nanoseconds elapsed{0};
  // What is left of a job cut short while it ran (JobTimer's estimate);
  // empty for a job that ended, or whose estimate was not known.
  std::optional<std::chrono::nanoseconds> left;
  bool virtualTime = false;
};

std::string JobName(Job job);
using upgrade::OutcomeName;

// The summary as one JSON object.
std::string ResultJson(const JobSummary& summary);
// The summaries of the jobs of several devices as one JSON array.
std::string ResultJsonArray(const std::vector<JobSummary>& summaries);

}  // namespace vantrel::cli
