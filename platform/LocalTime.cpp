/*
 * Converts between calendar times and seconds since 1970 with integer day arithmetic on the
 * proleptic Gregorian calendar, and reads local time and its offset through localtime_r.
 * DaysFromCivil and FromUtcSeconds are inverses that count years from March, so a leap day falls
 * at the end of a counting year. UtcSeconds adds the time of day to the result of DaysFromCivil.
 */
#include "platform/LocalTime.h"

#include <time.h>

namespace platform {

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February belong to the previous counting year, which starts in March.
  year -= month <= 2;
  // Floor division for negative years; an era is 400 years of 146097 days. For 1970-01-01: year
  // 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 =
  // 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

int64_t UtcSeconds(const SystemTime& utc) {
  return DaysFromCivil(utc.year, utc.month, utc.day) * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second;
}

SystemTime FromUtcSeconds(int64_t seconds) {
  // Floor division: -1 second gives day -1 and rest 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  // Civil date from a day count (the inverse of DaysFromCivil).
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(z - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
  SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  // days % 7 lies in -6..6, so adding 11 keeps the sum positive; day 0 gives 4 and day -1 gives 3,
  // counting from 0 as Sunday.
  t.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<uint16_t>(rest / 3600);
  t.minute = static_cast<uint16_t>(rest / 60 % 60);
  t.second = static_cast<uint16_t>(rest % 60);
  return t;
}

bool LocalTimeOf(int64_t utcSeconds, SystemTime& local) {
  time_t seconds = static_cast<time_t>(utcSeconds);
  struct tm t;
  if (localtime_r(&seconds, &t) == nullptr) return false;
  // Years outside 1..65535 do not fit the uint16_t field, so they fail and leave local untouched.
  if (t.tm_year + 1900 < 1 || t.tm_year + 1900 > 65535) return false;
  local.year = static_cast<uint16_t>(t.tm_year + 1900);
  local.month = static_cast<uint16_t>(t.tm_mon + 1);
  local.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  local.day = static_cast<uint16_t>(t.tm_mday);
  local.hour = static_cast<uint16_t>(t.tm_hour);
  local.minute = static_cast<uint16_t>(t.tm_min);
  // A leap second (tm_sec 60) is shown as 59.
  local.second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  local.milliseconds = 0;
  return true;
}

bool CurrentBiasMinutes(int32_t& bias) {
  time_t now = time(nullptr);
  struct tm t;
  if (localtime_r(&now, &t) == nullptr) return false;
  // tm_gmtoff counts seconds east of UTC; negating it gives the west-positive bias, so UTC+2
  // (7200) becomes -120.
  bias = static_cast<int32_t>(-t.tm_gmtoff / 60);
  return true;
}

}  // namespace platform
