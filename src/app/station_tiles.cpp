/*
 * Turns a station's slots and counts into the texts and colours a window shows, without changing
 * station state or taking a lock. The slot and count functions work only on the values passed in,
 * so a caller can feed them a snapshot or the arguments of a view callback. A slot's state picks
 * its colours and headline, while presence, versions, stage and pages fill in the rest. Two
 * helpers reach further, into the recovery wording and the firmware image built into the program.
 */
#include "app/station_tiles.h"

#include <cstdio>

#include "app/dialog_core.h"
#include "app/job_time.h"
#include "upgrade/device_reports.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/firmware_image.h"

namespace vantrel::app {

namespace {

// 0x00BBGGRR, as the console's colours.
constexpr console::COLORREF kUpToDateBlue = 0x00C0641E;
constexpr console::COLORREF kEmptyGrey = 0x00D0D0D0;
constexpr console::COLORREF kEmptyText = 0x00404040;

}  // namespace

VerdictColours SlotColoursOf(SlotState state) {
  switch (state) {
    case SlotState::kPassed: return VerdictColoursOf(JobVerdict::Kind::kPassed);
    case SlotState::kFailed: return VerdictColoursOf(JobVerdict::Kind::kFailed);
    case SlotState::kEndedEarly: return VerdictColoursOf(JobVerdict::Kind::kEndedEarly);
    case SlotState::kUpToDate: return {kUpToDateBlue, console::kWhite};
    case SlotState::kRunning: return VerdictColoursOf(JobVerdict::Kind::kInformation);
    case SlotState::kEmpty: break;
  }
  // Reached for kEmpty; the switch has no default, so a compiler that checks enum switches can
  // point out a state added later.
  return {kEmptyGrey, kEmptyText};
}

std::string SlotHeadline(const StationSlot& slot) {
  switch (slot.state) {
    case SlotState::kPassed: return "PASSED";
    case SlotState::kFailed: return "FAILED";
    case SlotState::kEndedEarly: return "ENDED EARLY";
    case SlotState::kUpToDate: return "UP TO DATE";
    case SlotState::kRunning: return "RUNNING";
    case SlotState::kEmpty: break;
  }
  // kEmpty means no job result yet, not an empty socket: a unit that is present but not started
  // reads "READY".
  return slot.present ? "READY" : "EMPTY";
}

std::string SlotTitle(const StationSlot& slot) {
  if (slot.present || slot.state == SlotState::kEmpty) return slot.port;
  return slot.port + " (unit removed)";
}

std::vector<std::string> SlotDetailLines(const StationSlot& slot, const std::string& stopNote) {
  std::vector<std::string> lines;
  if (!slot.deviceType.empty()) lines.push_back("Type " + slot.deviceType);
  // With "2.1" before and "2.3" after, this gives "Version 2.1 → 2.3"; until the later version is
  // known, only "Version 2.1".
  if (!slot.versionBefore.empty()) {
    std::string version = "Version " + slot.versionBefore;
    // An up-to-date unit was left as it was: one version.
    if (!slot.versionAfter.empty() && slot.state != SlotState::kUpToDate)
      version += " \u2192 " + slot.versionAfter;
    lines.push_back(version);
  } else if (slot.present && slot.bootloader) {
    lines.push_back("Boot loader mode");
  }
  // The stop note is shown only as an addition to the stage, so it stays hidden before the first
  // stage and after the job's end.
  if (!slot.stage.empty() && slot.state == SlotState::kRunning)
    lines.push_back(stopNote.empty() ? slot.stage : slot.stage + " (" + stopNote + ")");
  // A total of 0 means no programming pass yet, and "0 of 0" is left out.
  if (slot.pagesTotal > 0)
    lines.push_back(std::to_string(slot.pagesDone) + " of " + std::to_string(slot.pagesTotal) +
                    " pages confirmed");
  if (slot.state != SlotState::kEmpty && slot.state != SlotState::kUpToDate)
    lines.push_back(DurationText(slot.elapsed) + " elapsed");
  if ((slot.state == SlotState::kFailed || slot.state == SlotState::kEndedEarly) &&
      !slot.summary.empty())
    lines.push_back(slot.summary);
  return lines;
}

std::string StationCountsText(const StationCounts& counts) {
  char perHour[32];
  std::snprintf(perHour, sizeof perHour, "%.1f", counts.unitsPerHour);
  return "Passed " + std::to_string(counts.passed) + "   Failed " +
         std::to_string(counts.failed) + "   Up to date " + std::to_string(counts.upToDate) +
         "   " + perHour + " units per hour";
}

// Does not look at waitsForRemoval: a unit that failed and is still plugged in can be started
// again by hand.
bool CanStart(const StationSlot& slot, bool takingUnits) {
  return takingUnits && slot.present && slot.state != SlotState::kRunning;
}

std::string StationWindowWords(upgrade::RecoveryAction action) {
  switch (action) {
    case upgrade::RecoveryAction::kUpgrade:
    case upgrade::RecoveryAction::kBootloaderUpgrade: return "press Start on its tile";
    case upgrade::RecoveryAction::kRestore:
    case upgrade::RecoveryAction::kDiscardRecord:
    case upgrade::RecoveryAction::kNone: break;
  }
  return upgrade::WindowWords(action);
}

// Empty when there is no image text, it can not be read, or it carries no version.
std::string ImageVersionText() {
  const upgrade::EmbeddedFirmware firmware;
  const auto text = firmware.Image();
  const auto image = text ? upgrade::ReadFirmwareImage(*text) : std::nullopt;
  return image && image->version ? upgrade::VersionText(*image->version) : std::string();
}

std::string AutoQuestion(const std::string& version) {
  return "Upgrade every unit plugged in to " + version + " as soon as it appears?";
}

}  // namespace vantrel::app
