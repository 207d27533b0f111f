#include "base/local_time.h"

#include <cstdio>
#include <initializer_list>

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

// The `digits` decimal digits at `pos` of `text`, or -1.
int Number(std::string_view text, std::size_t pos, std::size_t digits) {
  if (pos + digits > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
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

std::optional<std::chrono::system_clock::time_point> ParseLocalTime(std::string_view text) {
  // YYYY-MM-DD, then optionally [T ]HH:MM and :SS.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  std::tm fields{};
  fields.tm_year = Number(text, 0, 4) - 1900;
  fields.tm_mon = Number(text, 5, 2) - 1;
  fields.tm_mday = Number(text, 8, 2);
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':') return std::nullopt;
    fields.tm_hour = Number(text, 11, 2);
    fields.tm_min = Number(text, 14, 2);
  }
  if (text.size() > 16) {
    if (text[16] != ':') return std::nullopt;
    fields.tm_sec = Number(text, 17, 2);
  }
  for (const int field : {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                          fields.tm_min, fields.tm_sec})
    if (field < 0) return std::nullopt;
  if (fields.tm_year < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_hour > 23 ||
      fields.tm_min > 59 || fields.tm_sec > 59)
    return std::nullopt;
  fields.tm_isdst = -1;
  std::tm normal = fields;
  const std::time_t moment = std::mktime(&normal);
  // mktime moves a day past the month's end into the next month: that date
  // does not exist.
  if (moment == static_cast<std::time_t>(-1) || normal.tm_mday != fields.tm_mday ||
      normal.tm_mon != fields.tm_mon)
    return std::nullopt;
  return std::chrono::system_clock::from_time_t(moment);
}

}  // namespace vantrel::base
