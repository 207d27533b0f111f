#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/dialog_view.h"
#include "app/station_core.h"

namespace vantrel::app {

// What the station views of both windows show, from
// StationCore::Snapshot(): a tile per socket in use, the counts above
// them, and the Auto switch's question. The windows only draw it.

// A tile's colours, read across a room: green PASSED, red FAILED, amber
// ENDED EARLY (the verdict band's colours, VerdictColoursOf), blue UP TO
// DATE, the band's neutral grey while a job runs, and a light grey for a
// socket without a result.
VerdictColours SlotColoursOf(SlotState state);

// The tile's large word: "PASSED", "FAILED", "ENDED EARLY", "UP TO DATE",
// "RUNNING", and for a socket without a result "READY" while a unit waits
// in it for its Start, else "EMPTY".
std::string SlotHeadline(const StationSlot& slot);

// The tile's title: the port, and "(unit removed)" once the unit whose
// result it shows has left.
std::string SlotTitle(const StationSlot& slot);

// The tile's lines under its word, each only when known: the unit's type;
// its version before and after ("Version 0.0.1.5 → 0.0.6.0"); the stage,
// with what a stop asked for did (`stopNote`, empty: none asked for); the
// pages confirmed; the time; the verdict's summary when it did not pass.
std::vector<std::string> SlotDetailLines(const StationSlot& slot, const std::string& stopNote);

// The line above the tiles: "Passed 3   Failed 1   Up to date 2   12.5 units per hour".
std::string StationCountsText(const StationCounts& counts);

// Whether a tile's Start may be pressed: a unit is in the socket, no job
// runs there, and the station still takes units.
bool CanStart(const StationSlot& slot, bool takingUnits);

// How the operator starts `action` for a unit in the station view: the
// jobs that Start chooses by itself are "press Start on its tile"; the
// others are the one-unit view's words (upgrade::WindowWords).
std::string StationWindowWords(upgrade::RecoveryAction action);

// The version of the image the window's jobs write ("0.0.6.0"), or empty
// when the built-in image can not be read.
std::string ImageVersionText();

// The question before Auto goes on: "Upgrade every unit plugged in to
// 0.0.6.0 as soon as it appears?"
std::string AutoQuestion(const std::string& version);

}  // namespace vantrel::app
