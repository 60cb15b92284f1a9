/*
 * Reads the system clock into SystemTime in UTC or local time through gmtime_r or localtime_r and
 * FromTm, and formats a SystemTime as date or time text with the formats of the environment's
 * locale, which UserLocale builds once for the whole process.
 */
#include "platform/Time.h"

#include <sys/time.h>
#include <langinfo.h>
#include <locale.h>
#include <time.h>

namespace platform {
namespace {

SystemTime FromTm(const struct tm& t, long micros) {
  SystemTime s;
  s.year = static_cast<uint16_t>(t.tm_year + 1900);
  s.month = static_cast<uint16_t>(t.tm_mon + 1);
  s.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  s.day = static_cast<uint16_t>(t.tm_mday);
  s.hour = static_cast<uint16_t>(t.tm_hour);
  s.minute = static_cast<uint16_t>(t.tm_min);
  // tm_sec may be 60 on a leap second; it is clamped so second stays within 0..59.
  s.second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  // gettimeofday gives microseconds; e.g. 123456 becomes 123 ms.
  s.milliseconds = static_cast<uint16_t>(micros / 1000);
  return s;
}

// The environment's locale, made once; formats do not change while we run.
locale_t UserLocale() {
  static locale_t locale = [] {
    // The empty name takes the locale from the environment variables; if that locale cannot be
    // made, the C locale is used.
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

void FormatWith(nl_item item, const SystemTime& time, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  struct tm t = {};
  t.tm_year = time.year - 1900;
  t.tm_mon = time.month - 1;
  t.tm_mday = time.day;
  t.tm_wday = time.dayOfWeek;
  t.tm_hour = time.hour;
  t.tm_min = time.minute;
  t.tm_sec = time.second;
  locale_t locale = UserLocale();
  const char* format = locale != static_cast<locale_t>(0) ? nl_langinfo_l(item, locale) : nullptr;
  // Fallback formats when the locale gives none.
  if (format == nullptr || *format == 0) format = item == D_FMT ? "%m/%d/%y" : "%H:%M:%S";
  // strftime_l returns 0 when the text does not fit in size bytes; the buffer is then emptied
  // rather than left partly written.
  if (strftime_l(buffer, size, format, &t, locale) == 0) buffer[0] = 0;
}

}  // namespace

void FormatLocaleDate(const SystemTime& time, char* buffer, uint32_t size) { FormatWith(D_FMT, time, buffer, size); }

void FormatLocaleTime(const SystemTime& time, char* buffer, uint32_t size) { FormatWith(T_FMT, time, buffer, size); }

SystemTime CurrentUtcTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  gmtime_r(&tv.tv_sec, &t);
  return FromTm(t, tv.tv_usec);
}

SystemTime CurrentLocalTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  localtime_r(&tv.tv_sec, &t);
  return FromTm(t, tv.tv_usec);
}

}  // namespace platform
