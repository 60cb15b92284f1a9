// Calendar time as the program stores it: the fields of a broken-down date and
// time with milliseconds.
#pragma once

#include <cstdint>

namespace platform {

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1..12
  uint16_t dayOfWeek = 0;  // 0 = Sunday; never stored in files
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// The current time, in UTC and in the local time zone.
SystemTime CurrentUtcTime();
SystemTime CurrentLocalTime();

// The date and the time (with seconds) in the user's locale formats
// (D_FMT and T_FMT of the environment's locale; the C locale when unset).
void FormatLocaleDate(const SystemTime& time, char* buffer, uint32_t size);
void FormatLocaleTime(const SystemTime& time, char* buffer, uint32_t size);

}  // namespace platform
