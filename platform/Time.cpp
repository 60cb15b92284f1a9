#include "platform/Time.h"

#include <sys/time.h>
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
  s.second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  s.milliseconds = static_cast<uint16_t>(micros / 1000);
  return s;
}

}  // namespace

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
