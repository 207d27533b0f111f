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

// Runs the workflows: each on a worker thread of its own (joined at the
// latest when the runner is destroyed) or on the caller's, never two at
// once; keeps the steps of each, the stop control of the running one, the
// progress listener and what the last one found and did.
//
// The frame that shows a workflow is the dialog's: the runner calls it for
// each run, and the frame takes the locks (Hold) and runs the steps
// (RunBody) between its opening and its closing.
class WorkflowRunner {
 public:
  // The steps of a workflow between the opening and the closing of its
  // frame.
  using Body = std::function<void()>;
  using Frame = std::function<void(Workflow)>;

  explicit WorkflowRunner(Frame frame) : frame_(std::move(frame)) {}
  ~WorkflowRunner() { WaitForWorkflows(); }
  WorkflowRunner(const WorkflowRunner&) = delete;
  WorkflowRunner& operator=(const WorkflowRunner&) = delete;

  // Runs `workflow` in its frame on a new worker thread.
  void Start(Workflow workflow);
  // Runs `workflow` in its frame on the calling thread, counted as running.
  void Run(Workflow workflow);
  // Whether a workflow has been started and has not ended yet.
  bool Running() const { return activeWorkflows_.load() > 0; }
  // Waits until every started workflow has ended.
  void WaitForWorkflows();

  // The locks of an open frame: the workflow's own, so two runs of one
  // workflow never overlap, and then the runner-wide one, so two different
  // workflows never run at once, even when their commands arrive together.
  struct Hold {
    std::unique_lock<std::mutex> own;
    std::unique_lock<std::mutex> one;
  };
  Hold Take(Workflow workflow);
  // Runs the steps of `workflow` and then, when they return, `afterBody`
  // (the frame's verdict), with a stop control of their own that
  // RequestStop reaches until both are done.
  void RunBody(Workflow workflow, const std::function<void()>& afterBody);

  // Replaces the steps of a workflow.
  void SetBody(Workflow workflow, Body body);
  // Asks the running job to stop while that is safe; asked again after it
  // was told the job goes on, stops it at once.
  StopAnswer RequestStop();
  // The stop control of the running job, or null.
  std::shared_ptr<upgrade::StopControl> StopOfRunningJob() const;
  // Hears the progress of every programming pass (pages confirmed of all pages),
  // on the worker's thread.
  void SetProgressListener(std::function<void(int done, int total)> listener);
  std::function<void(int done, int total)> ProgressListener() const;
  // What the last workflow that ended found and did.
  void SetLastResult(const upgrade::WorkflowResult& result);
  upgrade::WorkflowResult LastResult() const;

 private:
  void ReapFinishedWorkers();

  const Frame frame_;
  std::array<std::mutex, kWorkflowCount> workflowLocks_;
  std::mutex oneWorkflowAtATime_;

  std::array<Body, kWorkflowCount> bodies_;
  // The stop control of the running job, or null.
  std::shared_ptr<upgrade::StopControl> stop_;
  std::function<void(int, int)> progress_;
  upgrade::WorkflowResult lastResult_;
  mutable std::mutex bodiesMutex_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex workersMutex_;
  std::list<Worker> workers_;
  std::atomic<int> activeWorkflows_{0};
};

}  // namespace vantrel::app
