#include "base/local_time.h"

#include <cstdio>

namespace vantrel::base {

namespace {

// Seconds east of UTC at the moment `local` names.
long UtcOffset(const std::tm& local) {
#ifdef _WIN32
  // Windows keeps no offset in the record: it is the difference between the
  // fields read as UTC and the moment they stand for.
  std::tm fields = local;
  const std::time_t moment = std::mktime(&fields);
  fields = local;
  return static_cast<long>(_mkgmtime(&fields) - moment);
#else
  return local.tm_gmtoff;
#endif
}

}  // namespace

std::tm LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::string Timestamp(const std::tm& local) {
  char text[96];
  const long offset = UtcOffset(local);
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
  return Timestamp(LocalTime(time));
}

}  // namespace vantrel::base
