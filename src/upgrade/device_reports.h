#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "upgrade/workflow_context.h"

namespace vantrel::upgrade {

// The value shown in place of a version or a type that the device did not
// give.
inline constexpr char kNoAnswer[] = "[NO ANSWER]";

// "1.a.2.b" for 0x1A2B: the four 4-bit groups, most significant first.
std::string VersionText(std::uint16_t version);

// Reads the device information and prints the firmware version. With
// `scrollBeforeValue` (the read-out after programming) the console is also
// scrolled between the label and the value. Returns the version word, or
// nullopt when the device did not answer (then "[NO ANSWER]" is shown).
std::optional<std::uint16_t> ReportFirmwareVersion(const WorkflowContext& ctx,
                                                   bool scrollBeforeValue = false);

// Reads and prints the device type ("[NULL]" for an empty one). Returns the
// type, or nullopt when the device did not answer.
std::optional<std::string> ReportDeviceType(const WorkflowContext& ctx);

}  // namespace vantrel::upgrade
