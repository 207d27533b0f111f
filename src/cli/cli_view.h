#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "app/dialog_view.h"

namespace vantrel::cli {

// The dialog's screen in a terminal: titles go to standard output on a line
// of their own (when asked for), message boxes to standard error; controls,
// focus and scrolling have nothing to show.
class CliView final : public app::DialogView {
 public:
  CliView(std::FILE* out, bool showTitles) : out_(out), showTitles_(showTitles) {}

  void SetTitle(const std::string& title) override;
  void EnableControl(int, bool) override {}
  void SetFocus(int) override {}
  void ScrollConsoleToEnd() override {}
  void ShowMessage(const std::string& text, const std::string& caption,
                   app::MessageIcon icon) override;
  bool RegisterDeviceNotifications() override { return true; }
  void ShowPhase(upgrade::JobPhase phase) override {
    if (onPhase_) onPhase_(phase);
  }
  // Hears the stages of the job (for the status line).
  void OnPhase(std::function<void(upgrade::JobPhase)> listener) { onPhase_ = std::move(listener); }
  void ShowTime(const app::JobTime& time) override {
    if (onTime_) onTime_(time);
  }
  // Hears the job's time (for the status line).
  void OnTime(std::function<void(const app::JobTime&)> listener) { onTime_ = std::move(listener); }

  std::string Title() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* out_;
  const bool showTitles_;
  std::string title_;
  std::function<void(upgrade::JobPhase)> onPhase_;
  std::function<void(const app::JobTime&)> onTime_;
};

}  // namespace vantrel::cli
