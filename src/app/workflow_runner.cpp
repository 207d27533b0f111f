/*
 * Runs each workflow through the frame callback, on a new worker thread or on the caller's. The
 * frame comes back for the locks with Take and for the steps with RunBody. workersMutex_ guards
 * the list of threads; bodiesMutex_ guards the steps, stop control, listener and last result, and
 * is held only to copy or replace them, so a stop request gets through while a job runs.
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
  // Reached only by a value outside the enum.
  return "job";
}

namespace {

// The enum's values, 0 to 4, index the arrays, so kWorkflowCount must grow with the enum.
std::size_t Index(Workflow workflow) { return static_cast<std::size_t>(workflow); }

}  // namespace

void WorkflowRunner::Start(Workflow workflow) {
  ReapFinishedWorkers();
  // Counted before the thread exists, so Running() is true as soon as Start returns. Run counts
  // once more: the total goes 1, 2, 1, 0.
  ++activeWorkflows_;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(workersMutex_);
  workers_.push_back(Worker{std::thread([this, workflow, finished] {
                              Run(workflow);
                              --activeWorkflows_;
                              // Set last, so that a reaper that sees it waits only for the thread
                              // to exit.
                              finished->store(true);
                            }),
                            finished});
}

void WorkflowRunner::Run(Workflow workflow) {
  ++activeWorkflows_;
  AtExit done([this] { --activeWorkflows_; });
  frame_(workflow);
}

void WorkflowRunner::ReapFinishedWorkers() {
  std::lock_guard lock(workersMutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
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
    // Swapping the list out lets the joins run without the lock, so a long job does not block
    // Start; workers added after the swap are not waited for here.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

WorkflowRunner::Hold WorkflowRunner::Take(Workflow workflow) {
  Hold hold;
  // This order is the same for every workflow, so two frames can not each hold the lock the other
  // needs.
  hold.own = std::unique_lock(workflowLocks_[Index(workflow)]);
  hold.one = std::unique_lock(oneWorkflowAtATime_);
  return hold;
}

void WorkflowRunner::RunBody(Workflow workflow, const std::function<void()>& afterBody) {
  Body body;
  {
    std::lock_guard lock(bodiesMutex_);
    // Copied, so that SetBody during a run takes effect from the next one.
    body = bodies_[Index(workflow)];
    stop_ = std::make_shared<upgrade::StopControl>();
  }
  AtExit noStop([this] {
    std::lock_guard lock(bodiesMutex_);
    stop_.reset();
  });
  if (body) body();
  afterBody();
}

void WorkflowRunner::SetBody(Workflow workflow, Body body) {
  std::lock_guard lock(bodiesMutex_);
  bodies_[Index(workflow)] = std::move(body);
}

StopAnswer WorkflowRunner::RequestStop() {
  // The shared pointer keeps the control alive even if the job ends during this call.
  const std::shared_ptr<upgrade::StopControl> stop = StopOfRunningJob();
  if (!stop) return StopAnswer::kNothingRunning;
  // Checked before asking, so the refusal itself answers kGoingOn and only a later request stops
  // the job at once.
  if (stop->ToldGoingOn()) {
    stop->StopAtOnce();
    return StopAnswer::kStoppingAtOnce;
  }
  return stop->RequestStop() ? StopAnswer::kStopping : StopAnswer::kGoingOn;
}

std::shared_ptr<upgrade::StopControl> WorkflowRunner::StopOfRunningJob() const {
  std::lock_guard lock(bodiesMutex_);
  return stop_;
}

void WorkflowRunner::SetProgressListener(std::function<void(int, int)> listener) {
  std::lock_guard lock(bodiesMutex_);
  progress_ = std::move(listener);
}

std::function<void(int, int)> WorkflowRunner::ProgressListener() const {
  std::lock_guard lock(bodiesMutex_);
  return progress_;
}

void WorkflowRunner::SetLastResult(const upgrade::WorkflowResult& result) {
  std::lock_guard lock(bodiesMutex_);
  lastResult_ = result;
}

upgrade::WorkflowResult WorkflowRunner::LastResult() const {
  std::lock_guard lock(bodiesMutex_);
  return lastResult_;
}

}  // namespace vantrel::app
