/*
 * Keeps started jobs in a list and runs each through the frame callback, which calls back into
 * Take for the locks and RunBody for the steps. State and RequestStop read that list, under
 * stateMutex_, to find the job they speak for. Locks nest in one order: the workflow's own, the
 * runner-wide one, then stateMutex_.
 */
#include "app/workflow_runner.h"

#include <utility>

#include "app/at_exit.h"

namespace vantrel::app {

const char* JobName(Workflow workflow) {
  switch (workflow) {
    case Workflow::kUpgrade: return "upgrade";
    case Workflow::kBootloaderUpgrade: return "bootloader-upgrade";
    case Workflow::kVersionQuery: return "version";
    case Workflow::kRestore: return "restore";
    case Workflow::kDiscardRecord: return "discard-record";
  }
  return "job";
}

namespace {

std::size_t Index(Workflow workflow) { return static_cast<std::size_t>(workflow); }

}  // namespace

WorkflowRunner::JobRef WorkflowRunner::Admit(Workflow workflow) {
  std::lock_guard lock(stateMutex_);
  // A list iterator stays valid while other jobs come and go, so the JobRef can be kept without
  // the lock.
  return jobs_.insert(jobs_.end(), Job{workflow, std::make_shared<upgrade::StopControl>()});
}

void WorkflowRunner::RunAdmitted(JobRef job) {
  AtExit ended([this, job] {
    std::lock_guard lock(stateMutex_);
    jobs_.erase(job);
  });
  frame_(job);
}

void WorkflowRunner::Start(Workflow workflow) {
  ReapFinishedWorkers();
  // Admitted on the caller's thread, so a stop asked for right after Start finds the job even if
  // its thread has not begun.
  const JobRef job = Admit(workflow);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(workersMutex_);
  workers_.push_back(Worker{std::thread([this, job, finished] {
                              RunAdmitted(job);
                              finished->store(true);
                            }),
                            finished});
}

void WorkflowRunner::Run(Workflow workflow) { RunAdmitted(Admit(workflow)); }

RunnerState WorkflowRunner::State() const {
  std::lock_guard lock(stateMutex_);
  const std::shared_ptr<upgrade::StopControl> stop = RunningStop();
  if (!stop) return RunnerState::kIdle;
  return stop->StopRequested() ? RunnerState::kStopping : RunnerState::kRunning;
}

void WorkflowRunner::ReapFinishedWorkers() {
  std::lock_guard lock(workersMutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    // Setting the flag is the thread's last step, so this join under workersMutex_ hardly waits.
    if (it->finished->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkflowRunner::WaitForWorkflows() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(workersMutex_);
    // Joining from a local list leaves workersMutex_ free, so a job still running can call Start
    // without deadlock.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

WorkflowRunner::Hold WorkflowRunner::Take(JobRef job) {
  Hold hold;
  hold.own = std::unique_lock(workflowLocks_[Index(job->workflow)]);
  hold.one = std::unique_lock(oneWorkflowAtATime_);
  // A shared_ptr made from null still calls its deleter when the last owner goes. The deleter
  // takes stateMutex_, so a Hold must not be released under that mutex.
  hold.done = std::shared_ptr<void>(nullptr, [this, job](void*) {
    std::lock_guard lock(stateMutex_);
    job->framed = false;
    job->done = true;
  });
  std::lock_guard lock(stateMutex_);
  job->framed = true;
  lastResult_ = {};
  return hold;
}

void WorkflowRunner::RunBody(JobRef job, const std::function<void()>& afterBody) {
  Body body;
  {
    std::lock_guard lock(stateMutex_);
    // Copied so that the steps run without stateMutex_, which SetLastResult and ProgressListener
    // lock themselves.
    body = bodies_[Index(job->workflow)];
  }
  if (body) body();
  afterBody();
}

void WorkflowRunner::SetBody(Workflow workflow, Body body) {
  std::lock_guard lock(stateMutex_);
  bodies_[Index(workflow)] = std::move(body);
}

StopAnswer WorkflowRunner::RequestStop() {
  const std::shared_ptr<upgrade::StopControl> stop = StopOfRunningJob();
  if (!stop) return StopAnswer::kNothingRunning;
  if (stop->ToldGoingOn()) {
    stop->StopAtOnce();
    return StopAnswer::kStoppingAtOnce;
  }
  return stop->RequestStop() ? StopAnswer::kStopping : StopAnswer::kGoingOn;
}

std::shared_ptr<upgrade::StopControl> WorkflowRunner::RunningStop() const {
  // Start order alone does not decide: if an upgrade is started first but a version query gets the
  // locks first, the query is the one to stop.
  for (const Job& job : jobs_)
    if (job.framed) return job.stop;
  for (const Job& job : jobs_)
    if (!job.done) return job.stop;
  return nullptr;
}

std::shared_ptr<upgrade::StopControl> WorkflowRunner::StopOfRunningJob() const {
  std::lock_guard lock(stateMutex_);
  return RunningStop();
}

void WorkflowRunner::SetProgressListener(std::function<void(int, int)> listener) {
  std::lock_guard lock(stateMutex_);
  progress_ = std::move(listener);
}

std::function<void(int, int)> WorkflowRunner::ProgressListener() const {
  std::lock_guard lock(stateMutex_);
  return progress_;
}

void WorkflowRunner::SetLastResult(const upgrade::WorkflowResult& result) {
  std::lock_guard lock(stateMutex_);
  lastResult_ = result;
}

upgrade::WorkflowResult WorkflowRunner::LastResult() const {
  std::lock_guard lock(stateMutex_);
  return lastResult_;
}

}  // namespace vantrel::app
