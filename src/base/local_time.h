#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::base {

// `time` in the local time zone.
std::tm LocalTime(std::chrono::system_clock::time_point time);

// ISO 8601 with the offset from UTC, as the session log and the upgrade
// record write times: 2026-12-16T04:30:12+01:00.
std::string Timestamp(const std::tm& local);
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

// A date as an operator types it, in the local time zone: "2026-12-16"
// (its midnight), "2026-12-16T04:30" or "2026-12-16T04:30:12" (a space in
// place of the T too). nullopt for anything else, an impossible date or
// time among it.
std::optional<std::chrono::system_clock::time_point> ParseLocalTime(std::string_view text);

}  // namespace vantrel::base
