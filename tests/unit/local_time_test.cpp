// Dates as an operator types them, in local time.

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"

namespace vantrel::base {
namespace {

// Builds the expected time with mktime, which reads the fields in the machine's own time zone, so
// the tests hold in every zone. Years count from 1900 and months from 0; tm_isdst of -1 lets the C
// library work out whether summer time applies on that date.
std::chrono::system_clock::time_point Local(int year, int month, int day, int hour = 0,
                                            int minute = 0, int second = 0) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

TEST(ParseLocalTime, TakesADateWithOrWithoutItsTime) {
  EXPECT_EQ(ParseLocalTime("2026-12-16"), Local(2026, 12, 16));
  EXPECT_EQ(ParseLocalTime("2026-12-16T04:30"), Local(2026, 12, 16, 4, 30));
  EXPECT_EQ(ParseLocalTime("2026-12-16 04:30:12"), Local(2026, 12, 16, 4, 30, 12));
  EXPECT_EQ(ParseLocalTime("2028-02-29"), Local(2028, 2, 29));
  // What the session log and the history write reads back.
  EXPECT_EQ(LocalTimestamp(*ParseLocalTime("2026-07-01T23:59:59")).substr(0, 19),
            "2026-07-01T23:59:59");
}

// The parser has to check the ranges itself: mktime would quietly turn 2026-02-29 into 1 March and
// 24:00 into the next day. Missing digits, a zone suffix or a sign in the year are refused too.
TEST(ParseLocalTime, RefusesWhatIsNotADate) {
  for (const std::string text :
       {"", "yesterday", "2026-12-1", "2026-12-16T04", "2026-12-16T4:30", "2026-12-16Z",
        "2026-12-16T04:30:12+01:00", "2026/12/16", "2026-13-01", "2026-00-10", "2026-12-00",
        "2026-02-29", "2026-04-31", "2026-12-16T24:00", "2026-12-16T04:60", "2026-12-16T04:30:60",
        "20x6-12-16", "-026-12-16"})
    EXPECT_EQ(ParseLocalTime(text), std::nullopt) << text;
}

}  // namespace
}  // namespace vantrel::base
