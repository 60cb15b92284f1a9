// Local time through the platform's time zone (localtime_r and tm_gmtoff).
#pragma once

#include <cstdint>

#include "platform/Time.h"

namespace platform {

// Days since 1970-01-01 of a proleptic Gregorian date (negative before).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// Seconds since the epoch of a calendar time taken as UTC (dayOfWeek and
// milliseconds are ignored), and back (milliseconds 0).
int64_t UtcSeconds(const SystemTime& utc);
SystemTime FromUtcSeconds(int64_t seconds);

// The local time of a moment, with the offset in force at that moment. False
// (local untouched) when the platform cannot tell.
bool LocalTimeOf(int64_t utcSeconds, SystemTime& local);

// The current bias in minutes, as UTC = local time + bias (west of UTC is
// positive). False when the platform cannot tell.
bool CurrentBiasMinutes(int32_t& bias);

}  // namespace platform
