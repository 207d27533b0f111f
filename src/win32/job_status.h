#pragma once

#include <windows.h>

#include <string>

#include "app/dialog_core.h"
#include "app/dialog_view.h"
#include "upgrade/workflow_context.h"

namespace vantrel::win32 {

// "12 of 161 pages confirmed": the pages of a programming pass that the
// device confirmed, as the status strip shows them, `done` kept between 0
// and `total`.
std::wstring PagesText(int done, int total);

// The status strip and the verdict band of the main dialog, on the
// template's controls under the console (resource_ids.h): the job's stage
// on the left, the pages of its programming pass on the right (shown from
// the programming pass on; the job's line once it has ended, "Ready" or "No
// device" while none runs), and the verdict of the last job, a large
// headline and the summary on the verdict's colour, with the failure
// behind it as the summary's tool tip (or start-up's notice of an
// unfinished upgrade, in amber). The band is hidden from a job's start to
// its end and when its unit leaves; the template keeps its room meanwhile.
//
// On the window's thread only: DialogWindow carries the DialogView calls
// here through its queue.
class JobStatus {
 public:
  // `dialog`: the main dialog, its controls made. Makes the headline's font
  // (the dialog's, larger and bold), the brushes and the tool tip.
  explicit JobStatus(HWND dialog);
  ~JobStatus();
  JobStatus(const JobStatus&) = delete;
  JobStatus& operator=(const JobStatus&) = delete;

  void Start();
  void Phase(upgrade::JobPhase phase);
  void Progress(int done, int total);
  // The job's time ("0:42 elapsed, about 1:10 left"), in the band's room
  // from the job's start until its verdict takes it.
  void Time(const std::wstring& text);
  void Verdict(const app::JobVerdict& verdict);
  // The strip's one line while no job runs; the pages and the bar go.
  void Status(const std::string& line);
  // The band goes, with its texts and tool tip; its room stays.
  void ClearBand();
  // The band in amber with `headline` and `text`, no tool tip.
  void Notice(const std::string& headline, const std::string& text);

  // How much taller than `templateHeight` the band's summary must be to
  // show its whole text wrapped at `width` pixels: 0 when it fits, or when
  // the band is hidden.
  int BandExtra(int width, int templateHeight) const;
  // Whether the strip shows its stage text alone, the pages, the bar and
  // Stop hidden.
  bool StageAlone() const;
  // What a stop asked for does ("stopping"), beside the stage until the
  // job's next start.
  void Stopping(const std::string& text);

  // WM_CTLCOLORSTATIC: the verdict's colours for the band's controls (the
  // brush to paint them with); null for every other control.
  HBRUSH ColourStatic(HDC dc, HWND control) const;

  // What the strip and the band show, read back from their controls:
  // "Restore | 161 of 161 pages confirmed | PASSED | 0.0.1.5 -> 0.0.6.0, ...",
  // and "| Stop" at the end while Stop is there; the hidden pieces (and a
  // time not shown yet) left out.
  std::wstring ShownText() const;
  // The summary's tool tip; empty when it has none.
  std::wstring ToolTipText() const;

 private:
  void SetText(int id, const std::wstring& text) const;
  void ShowControl(int id, bool show) const;
  void SetToolTip(std::wstring text) const;
  // Shows the band with its texts in the colours of `kind`.
  void ShowBand(app::JobVerdict::Kind kind, const std::wstring& headline,
                const std::wstring& summary);
  void ShowStage() const;

  HWND dialog_;
  HWND toolTip_ = nullptr;
  HFONT headlineFont_ = nullptr;
  HBRUSH brushes_[5] = {};
  app::JobVerdict::Kind kind_ = app::JobVerdict::Kind::kEndedEarly;
  // The stage the strip shows, with what a stop asked for does.
  app::StageText stageText_;
};

}  // namespace vantrel::win32
