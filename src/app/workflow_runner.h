#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "upgrade/workflow_context.h"
#include "upgrade/workflows.h"

namespace vantrel::app {

enum class Workflow { kUpgrade, kBootloaderUpgrade, kVersionQuery, kRestore, kDiscardRecord };
inline constexpr std::size_t kWorkflowCount = 5;

// A job as the session log and the history name it: the command line's
// word for it ("upgrade", "bootloader-upgrade", "version", "restore").
const char* JobName(Workflow workflow);

// What a stop request did.
enum class StopAnswer {
  kNothingRunning,
  kStopping,  // the running job stops before it changes the device
  kGoingOn,   // the job has changed the device and runs to its end
  // Asked again after kGoingOn: the job ends at its next wait or page,
  // wherever it is.
  kStoppingAtOnce,
};

// Where the runner is: no job started (idle), a job started and not ended
// (running), or the running job asked to stop and about to (stopping).
enum class RunnerState { kIdle, kRunning, kStopping };

// Runs the workflows: each on a worker thread of its own (joined at the
// latest when the runner is destroyed) or on the caller's, never two at
// once; keeps the steps of each, the stop control of each started job, the
// progress listener and what the last one found and did.
//
// A job counts as running, once, from Start (or Run) until its frame lets
// go of its locks, and has its stop control from that start on, so a stop asked
// for before its steps begin stops them at their first chance.
//
// The frame that shows a workflow is the dialog's: the runner calls it for
// each job, and the frame takes the locks (Take) and runs the steps
// (RunBody) between its opening and its closing.
class WorkflowRunner {
 public:
  // A started job that has not ended yet.
  struct Job {
    Workflow workflow;
    std::shared_ptr<upgrade::StopControl> stop;
    bool framed = false;  // its frame holds the locks
    bool done = false;    // its frame has let them go
  };
  using JobRef = std::list<Job>::iterator;
  // The steps of a workflow between the opening and the closing of its
  // frame.
  using Body = std::function<void()>;
  using Frame = std::function<void(JobRef)>;

  explicit WorkflowRunner(Frame frame) : frame_(std::move(frame)) {}
  ~WorkflowRunner() { WaitForWorkflows(); }
  WorkflowRunner(const WorkflowRunner&) = delete;
  WorkflowRunner& operator=(const WorkflowRunner&) = delete;

  // Runs `workflow` in its frame on a new worker thread.
  void Start(Workflow workflow);
  // Runs `workflow` in its frame on the calling thread.
  void Run(Workflow workflow);
  RunnerState State() const;
  // Whether a workflow has been started and has not ended yet.
  bool Running() const { return State() != RunnerState::kIdle; }
  // Waits until every started workflow has ended.
  void WaitForWorkflows();

  // The locks of an open frame: the workflow's own, so two runs of one
  // workflow never overlap, and then the runner-wide one, so two different
  // workflows never run at once, even when their commands arrive together.
  // Taking them opens the job's frame: it is the running job from then on,
  // and the last job's result is cleared.
  struct Hold {
    std::unique_lock<std::mutex> own;
    std::unique_lock<std::mutex> one;
    // Last, so it goes first: the job is over before the locks open to
    // the next one.
    std::shared_ptr<void> done;
  };
  Hold Take(JobRef job);
  // Runs the steps of the job's workflow and then, when they return,
  // `afterBody` (the frame's verdict), under the job's stop control.
  void RunBody(JobRef job, const std::function<void()>& afterBody);

  // Replaces the steps of a workflow.
  void SetBody(Workflow workflow, Body body);
  // Asks the running job to stop while that is safe; asked again after it
  // was told the job goes on, stops it at once.
  StopAnswer RequestStop();
  // The stop control of the running job (the one whose frame is open, else
  // the first one started), or null when none is.
  std::shared_ptr<upgrade::StopControl> StopOfRunningJob() const;
  // Hears the progress of every programming pass (pages confirmed of all pages),
  // on the worker's thread.
  void SetProgressListener(std::function<void(int done, int total)> listener);
  std::function<void(int done, int total)> ProgressListener() const;
  // What the last workflow that ended found and did; empty while a frame
  // is open that has set none.
  void SetLastResult(const upgrade::WorkflowResult& result);
  upgrade::WorkflowResult LastResult() const;

 private:
  JobRef Admit(Workflow workflow);
  // Runs the admitted job's frame, and ends the job when it returns.
  void RunAdmitted(JobRef job);
  std::shared_ptr<upgrade::StopControl> RunningStop() const;  // under stateMutex_
  void ReapFinishedWorkers();

  const Frame frame_;
  std::array<std::mutex, kWorkflowCount> workflowLocks_;
  std::mutex oneWorkflowAtATime_;

  std::array<Body, kWorkflowCount> bodies_;
  // The jobs started and not ended, in the order they were started.
  std::list<Job> jobs_;
  std::function<void(int, int)> progress_;
  upgrade::WorkflowResult lastResult_;
  // Guards the bodies, the jobs, the listener and the last result; taken
  // last of all, for a moment.
  mutable std::mutex stateMutex_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex workersMutex_;
  std::list<Worker> workers_;
};

}  // namespace vantrel::app
