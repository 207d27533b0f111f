#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace vantrel::base {

// `time` in the local time zone.
std::tm LocalTime(std::chrono::system_clock::time_point time);

// ISO 8601 with the offset from UTC, as the session log and the upgrade
// record write times: 2026-12-16T04:30:12+01:00.
std::string Timestamp(const std::tm& local);
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

}  // namespace vantrel::base
