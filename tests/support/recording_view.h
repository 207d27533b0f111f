/*
 * Stands in for the dialog in tests: the overrides store what the code under test tells the view,
 * and the getters hand copies of it to the test. Some records are logs that grow with each call,
 * such as the call strings and messages; others hold current state that a later call replaces or
 * resets, such as the verdict and the notice. Overrides and getters share one mutex, so a job's
 * thread can report while the test's thread reads. Results for the calls that return a value are
 * set beforehand, and a hook lets a test act in the middle of a job.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/dialog_view.h"

namespace vantrel::testing {

// A DialogView that records every call, safe to call from any thread.
class RecordingView : public app::DialogView {
 public:
  struct Message {
    std::string text;
    std::string caption;
    app::MessageIcon icon;
  };

  void SetTitle(const std::string& title) override {
    std::lock_guard lock(mutex_);
    title_ = title;
    titles_.push_back(title);
  }
  void EnableControl(int id, bool enable) override {
    std::lock_guard lock(mutex_);
    // The map keeps the last state per control, while calls_ keeps the order: disabling 7 and then
    // enabling it leaves true here, but "disable 7", "enable 7" there.
    enabled_[id] = enable;
    calls_.push_back((enable ? "enable " : "disable ") + std::to_string(id));
  }
  void SetFocus(int id) override {
    std::lock_guard lock(mutex_);
    focus_ = id;
    calls_.push_back("focus " + std::to_string(id));
  }
  void ScrollConsoleToEnd() override {
    std::lock_guard lock(mutex_);
    ++scrolls_;
    calls_.push_back("scroll");
  }
  void ShowMessage(const std::string& text, const std::string& caption,
                   app::MessageIcon icon) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({text, caption, icon});
  }
  bool RegisterDeviceNotifications() override {
    std::lock_guard lock(mutex_);
    // Counts attempts, so a registration that returns false is included.
    ++registrations_;
    return registrationSucceeds_;
  }

  // Drops what the previous job left behind. Questions and stop texts stay until ClearAsked, and
  // messages and titles are kept for the life of the view.
  void ShowJobStart() override {
    std::lock_guard lock(mutex_);
    phases_.clear();
    progress_.reset();
    verdict_.reset();
    notice_.reset();
    status_.clear();
  }
  void ShowPhase(upgrade::JobPhase phase) override {
    // The hook is copied under the lock and called after it is released. The mutex is not
    // recursive, so a hook that calls back into this view, for example Phases() or Answer(), would
    // otherwise deadlock, and a hook that waits would block every getter.
    std::function<void(upgrade::JobPhase)> hook;
    {
      std::lock_guard lock(mutex_);
      phases_.push_back(phase);
      hook = phaseHook_;
    }
    if (hook) hook(phase);
  }
  void ShowStopping(const std::string& text) override {
    std::lock_guard lock(mutex_);
    stopping_.push_back(text);
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    std::lock_guard lock(mutex_);
    // A question comes without an icon; kNone fills the field so that Message serves for both
    // lists.
    questions_.push_back({text, caption, app::MessageIcon::kNone});
    return answer_;
  }
  void ShowProgress(int done, int total) override {
    std::lock_guard lock(mutex_);
    progress_ = std::pair(done, total);
  }
  void ShowVerdict(const app::JobVerdict& verdict) override {
    std::lock_guard lock(mutex_);
    verdict_ = verdict;
    // Verdict and notice replace each other, here and in ShowBandNotice, so at most one of them
    // holds a value.
    notice_.reset();
  }
  void ShowStatus(const std::string& line) override {
    std::lock_guard lock(mutex_);
    status_ = line;
  }
  void ClearVerdict() override {
    std::lock_guard lock(mutex_);
    verdict_.reset();
    notice_.reset();
    calls_.push_back("clear verdict");
  }
  void ShowBandNotice(const std::string& headline, const std::string& text) override {
    std::lock_guard lock(mutex_);
    verdict_.reset();
    notice_ = headline + " " + text;
  }

  // Lasts for the life of the view, as nothing sets the flag back.
  void FailRegistration() { registrationSucceeds_ = false; }
  // Runs `hook` on the job's thread as it enters each stage, after the
  // stage is recorded.
  void OnPhase(std::function<void(upgrade::JobPhase)> hook) {
    std::lock_guard lock(mutex_);
    phaseHook_ = std::move(hook);
  }
  // What AskYesNo answers (No until set), and the questions asked.
  void Answer(bool yes) {
    std::lock_guard lock(mutex_);
    answer_ = yes;
  }
  std::vector<Message> Questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  // Forgets the questions asked and the stops shown, and answers No again.
  void ClearAsked() {
    std::lock_guard lock(mutex_);
    questions_.clear();
    stopping_.clear();
    answer_ = false;
  }
  // What ShowStopping was given, in order.
  std::vector<std::string> Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // The stages, the last progress and the verdict of the last job.
  std::vector<upgrade::JobPhase> Phases() const {
    std::lock_guard lock(mutex_);
    return phases_;
  }
  std::optional<std::pair<int, int>> Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::optional<app::JobVerdict> Verdict() const {
    std::lock_guard lock(mutex_);
    return verdict_;
  }
  // The band's notice ("UNFINISHED The upgrade of ..."), while it shows.
  std::optional<std::string> Notice() const {
    std::lock_guard lock(mutex_);
    return notice_;
  }
  // The strip's line while no job runs; empty before the first.
  std::string Status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::string Title() const {
    std::lock_guard lock(mutex_);
    return title_;
  }
  std::vector<std::string> Titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  // Controls never touched count as enabled, as after start-up.
  bool Enabled(int id) const {
    std::lock_guard lock(mutex_);
    const auto it = enabled_.find(id);
    return it == enabled_.end() || it->second;
  }
  // Must not hold the mutex itself, since Enabled locks it. Each control is therefore read under
  // its own lock, and the result is not one snapshot if another thread is changing controls.
  bool FrameControlsEnabled() const {
    for (const int id : {app::kIdUpgrade, app::kIdOk, app::kIdCancel, app::kIdGetFirmwareVersion,
                         app::kIdBootloaderMode})
      if (!Enabled(id)) return false;
    return true;
  }
  int Focus() const {
    std::lock_guard lock(mutex_);
    return focus_;
  }
  int Scrolls() const {
    std::lock_guard lock(mutex_);
    return scrolls_;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Empties only the call strings; the scroll count, focus and enabled states stay.
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<Message> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  int Registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  // The starting title is not in titles_, which holds only those passed to SetTitle.
  std::string title_ = "Vantrel";
  std::function<void(upgrade::JobPhase)> phaseHook_;
  bool answer_ = false;
  std::vector<Message> questions_;
  std::vector<std::string> stopping_;
  std::vector<std::string> titles_;
  std::map<int, bool> enabled_;
  int focus_ = 0;
  int scrolls_ = 0;
  int registrations_ = 0;
  bool registrationSucceeds_ = true;
  std::vector<std::string> calls_;
  std::vector<Message> messages_;
  std::vector<upgrade::JobPhase> phases_;
  // Empty from the start of a job until its first progress report, which tells "none yet" from a
  // reported 0 of 0.
  std::optional<std::pair<int, int>> progress_;
  std::optional<app::JobVerdict> verdict_;
  std::optional<std::string> notice_;
  std::string status_;
};

}  // namespace vantrel::testing
