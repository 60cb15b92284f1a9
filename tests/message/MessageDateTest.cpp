/*
 * These tests check GInternetMessage::ParseDate and DateValue, which turn a date header into a
 * platform::SystemTime in the process's local time zone, and give the all-zero date when the text
 * cannot be read. TimeZoneScope sets TZ for one scope, so each expected string is written in a
 * known zone. Show prints a whole SystemTime, weekday included as "wN", so one string comparison
 * checks every field.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "message/GInternetMessage.h"

namespace {

// Sets the process's time zone for one test and restores it.
class TimeZoneScope {
 public:
  // The old value is copied into a string because setenv may overwrite the storage getenv
  // returned. tzset makes the C time functions pick up the new TZ.
  explicit TimeZoneScope(const char* zone) {
    const char* old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // An unset TZ is unset again rather than set to empty. Nested scopes restore in reverse order,
  // so the inner UTC scope gives back the Rome zone.
  ~TimeZoneScope() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

std::string Show(const platform::SystemTime& t) {
  char text[64];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u w%u", t.year, t.month, t.day, t.hour, t.minute,
           t.second, t.dayOfWeek);
  return text;
}

}  // namespace

TEST(MessageDate, ParsesTheRfc822AndDashedForms) {
  TimeZoneScope utc("UTC0");
  // Offsets are subtracted to reach UTC: 10:00 +0100 gives 09:00. Two-digit year 80 becomes 2080
  // while 81 becomes 1981, and second 60 is clamped to 59.
  const char* cases[][2] = {
      {"Mon, 5 Jan 2004 10:00:00 +0100", "2004-01-05 09:00:00 w1"},
      {"5 Jan 2004 10:00 GMT", "2004-01-05 10:00:00 w1"},
      {"mon, 05 jan 04 10:00:00 EST", "2004-01-05 15:00:00 w1"},
      {"Mon, 05 Jan 2004 10:00:00 -0500", "2004-01-05 15:00:00 w1"},
      {"Sun, 05 Jan 80 10:00:00 -0500", "2080-01-05 15:00:00 w5"},
      {"05 Jan 81 10:00:00 -0500", "1981-01-05 15:00:00 w1"},
      {"Tue, 6 Jan 2004 01:30:00 +0200 (CEST)", "2004-01-05 23:30:00 w1"},
      {"Mon, 5 Jan 2004 10:00:00 PDT", "2004-01-05 17:00:00 w1"},
      {"Mon, 5 Jan 2004 10:00:00 CET", "2004-01-05 10:00:00 w1"},  // an unknown zone counts as 0
      {"Mon, 5 Jan 2004 10:00:00 est", "2004-01-05 10:00:00 w1"},  // zones compare exactly
      {"5-Jan-2004 10:00:00 PST", "2004-01-05 18:00:00 w1"},
      {"Mon Jan  5 10:00:00 2004", "2004-01-05 10:00:00 w1"},
      {"Mon, 5 January 2004", "2004-01-05 00:00:00 w1"},
      {"2004-01-05T10:00:00", "2004-01-05 10:00:00 w1"},
      {"2004-01-05T10:00:00+01:00", "2004-01-05 09:00:00 w1"},
      {"2004-01-05T10:00:00.250Z", "2004-01-05 10:00:00 w1"},
      {"2004-01-05 10:00:00 -0800", "2004-01-05 18:00:00 w1"},
      {"Fri, 29 Feb 2008 23:59:60 +0000", "2008-02-29 23:59:59 w5"},
      {"Thu, 1 Jan 1970 00:30:00 +0100", "1969-12-31 23:30:00 w3"},
      // Pieces of a dashed word end at their dash: the time is not read on
      // into the next piece as a zone.
      {"5-Jan-2004-10:00:00-0500", "2004-01-05 10:00:00 w1"},
      {"5-Jan-2004-", "2004-01-05 00:00:00 w1"},
      {"Mon, 5 Jan 2004 10:00:00 +0100 (a comment, 2005)", "2004-01-05 09:00:00 w1"},
      {"Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon 5 Jan 2004",
       "2004-01-05 00:00:00 w1"},
  };
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Show(GInternetMessage::ParseDate(c[0])), c[1]) << "row " << row << ": " << c[0];
    ++row;
  }
}

TEST(MessageDate, NonsenseGivesTheZeroDate) {
  TimeZoneScope utc("UTC0");
  const char* invalid[] = {"",
                           "nonsense",
                           "Tomorrow at noon",
                           "32 Jan 2004 10:00",
                           "29 Feb 2003 10:00",
                           "5 Foo 2004 10:00",
                           "5 Jan 2004 25:00",
                           "5 Jan 1600 10:00",
                           "2004-13-01T00:00:00",
                           "99999999999 Jan 2004",
                           ":::: - + ( ) ,,,",
                           "5-Jan-",
                           // Words past the 24th are not read.
                           "Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon Mon 5 Jan 2004"};
  for (const char* text : invalid) {
    EXPECT_EQ(Show(GInternetMessage::ParseDate(text)), "0000-00-00 00:00:00 w0") << text;
  }
}

TEST(MessageDate, LocalTimeUsesTheOffsetOfThatDay) {
  // This is a POSIX rule: one hour ahead in winter, and two ahead from the last Sunday of March to
  // the last Sunday of October at 03:00.
  TimeZoneScope rome("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(Show(GInternetMessage::ParseDate("Mon, 5 Jan 2004 10:00:00 +0000")), "2004-01-05 11:00:00 w1");
  EXPECT_EQ(Show(GInternetMessage::ParseDate("Mon, 5 Jul 2004 10:00:00 +0000")), "2004-07-05 12:00:00 w1");

  GInternetMessage m;
  // Assigning date is enough for DateValue to parse it. 10:00 EST is 15:00 UTC, which is 16:00 in
  // winter Rome.
  m.date = "Mon, 5 Jan 2004 10:00:00 EST";
  EXPECT_EQ(Show(m.DateValue()), "2004-01-05 16:00:00 w1");
  m.date = "Mon, 5 Jan 2004 10:00:00 -0500";  // the same moment
  EXPECT_EQ(Show(m.DateValue()), "2004-01-05 16:00:00 w1");
  m.date = "garbage";
  EXPECT_EQ(m.DateValue().year, 0);
  m.date = "Mon, 5 Jul 2004 10:00:00 +0000";
  EXPECT_EQ(m.DateValue().hour, 12);
  {
    TimeZoneScope utc("UTC0");
    // Without an argument DateValue returns the value computed under the Rome zone even though TZ
    // changed. Passing true recomputes it, giving 10:00 UTC.
    EXPECT_EQ(m.DateValue().hour, 12);  // cached: the date did not change
    EXPECT_EQ(m.DateValue(true).hour, 10);
  }
}
