/*
 * Keeps the latest title under a mutex, prints it as a flushed line only when titles are shown,
 * and sends message text to standard error.
 */
#include "cli/cli_view.h"

namespace vantrel::cli {

void CliView::SetTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
  if (!showTitles_) return;
  std::fprintf(out_, "%s\n", title.c_str());
  std::fflush(out_);
}

void CliView::ShowMessage(const std::string& text, const std::string&, app::MessageIcon) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::string CliView::Title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

}  // namespace vantrel::cli
