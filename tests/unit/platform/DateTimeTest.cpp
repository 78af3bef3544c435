// Day numbers, the date-time texts, the replaceable clock and the wrapping tick counter.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DateTime.h"
#include "platform/Tick.h"

namespace {

// Adds the whole day number from TryEncodeDate to the fraction of a day from TryEncodeTime; a
// refused part fails the calling test through EXPECT_TRUE but does not stop it.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0) {
  TDateTime date = 0;
  TDateTime time = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  EXPECT_TRUE(TryEncodeTime(hour, minute, second, msec, time));
  return date + time;
}

TEST(DateTimeTest, DayNumbersCountFrom30December1899) {
  struct Case {
    int year, month, day;
    double dayNumber;
  };
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2 and a date before day 0 is negative;
  // each case must also decode back to its own year, month and day.
  const Case cases[] = {
      {1899, 12, 30, 0}, {1900, 1, 1, 2}, {1970, 1, 1, 25569}, {2000, 2, 29, 36585}, {1899, 12, 29, -1},
  };
  for (const Case& c : cases) {
    TDateTime dt = 0;
    ASSERT_TRUE(TryEncodeDate(c.year, c.month, c.day, dt));
    EXPECT_EQ(dt, c.dayNumber) << c.year << "-" << c.month << "-" << c.day;
    int year = 0, month = 0, day = 0;
    DecodeDate(dt, year, month, day);
    EXPECT_EQ(std::tie(year, month, day), std::tie(c.year, c.month, c.day));
  }
}

TEST(DateTimeTest, InvalidDatesAndTimesAreRefused) {
  TDateTime dt = 0;
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, dt));
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, dt));
  // 1900 is divisible by 100 but not by 400, so it has no 29 February.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, dt));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, dt));
  EXPECT_FALSE(TryEncodeDate(2024, 4, 31, dt));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, dt));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, dt));
  // Milliseconds run from 0 to 999, so 1000 is refused rather than carried into the next second.
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, dt));
}

TEST(DateTimeTest, DecodeRoundsToTheMillisecond) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(At(2024, 3, 5, 13, 7, 9, 250), hour, minute, second, msec);
  EXPECT_EQ(std::tie(hour, minute, second, msec), std::make_tuple(13, 7, 9, 250));

  // A value a hair below midnight is the next day at 00:00:00.000.
  const TDateTime almost = At(2024, 12, 31) + (86400000.0 - 0.0001) / 86400000.0;
  int year = 0, month = 0, day = 0;
  // The value is 0.0001 ms short of midnight; date and time both round to the millisecond, so they
  // agree on 2025-01-01 00:00:00.000 rather than giving 31 December with a time of 00:00.
  DecodeDate(almost, year, month, day);
  DecodeTime(almost, hour, minute, second, msec);
  EXPECT_EQ(std::tie(year, month, day, hour, minute, second, msec), std::make_tuple(2025, 1, 1, 0, 0, 0, 0));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
}

TEST(DateTimeTest, TextsOfADateTime) {
  const TDateTime midnight = At(2024, 3, 5);
  EXPECT_EQ(DateTimeText(midnight), DateText(midnight));
  // A time that rounds down to a whole midnight second is given as the date alone.
  EXPECT_EQ(DateTimeText(At(2024, 3, 5, 0, 0, 0, 400)), DateText(midnight));  // milliseconds do not count

  const std::string withTime = DateTimeText(At(2024, 3, 5, 0, 0, 1));
  // A time other than midnight is the date text, one space, then at least one more character.
  ASSERT_GT(withTime.size(), DateText(midnight).size() + 1);
  EXPECT_EQ(withTime.substr(0, DateText(midnight).size() + 1), DateText(midnight) + " ");
  EXPECT_NE(DateText(midnight), DateText(At(2024, 3, 6)));
  // One text per second: the same second again gives it, the next second or another day's
  // same second a text of its own.
  EXPECT_EQ(DateTimeText(At(2024, 3, 5, 0, 0, 1, 999)), withTime);
  EXPECT_NE(DateTimeText(At(2024, 3, 5, 0, 0, 2)), withTime);
  EXPECT_EQ(DateTimeText(At(2024, 3, 6, 0, 0, 1)).substr(0, DateText(At(2024, 3, 6)).size()),
            DateText(At(2024, 3, 6)));

  // Stamps are year, month, day, hour, minute and second in 14 digits; the 999 ms are dropped, not
  // rounded up.
  EXPECT_EQ(StampText(At(2024, 3, 5, 7, 8, 9, 999)), "20240305070809");
  EXPECT_EQ(StampText(At(1999, 12, 31, 23, 59, 59)), "19991231235959");
}

// Day 45000 plus three quarters of a day, which is 18:00.
TDateTime FixedNow() { return 45000.75; }

TEST(DateTimeTest, NowCanBeFixedForTests) {
  SetNowFunction(FixedNow);
  EXPECT_EQ(Now(), 45000.75);
  EXPECT_EQ(Today(), 45000.0);
  // Passing nullptr restores the real clock, which later tests rely on.
  SetNowFunction(nullptr);
  const TDateTime now = Now();
  EXPECT_GT(now, At(2020, 1, 1));
  EXPECT_EQ(Today(), std::trunc(now));
}

TEST(DateTimeTest, TickDifferenceSurvivesTheWrap) {
  SetTickCountOffset(0);
  const uint32_t raw = GetTickCount();
  // Five milliseconds before the counter wraps to 0.
  const uint32_t nearWrap = 0xFFFFFFFFu - 4 - raw;
  // The offset is chosen so the raw count plus the offset is 0xFFFFFFFB, five below 2^32.
  SetTickCountOffset(nearWrap);
  const uint32_t start = GetTickCount();
  EXPECT_GE(start, 0xFFFFFFF0u);
  // The counter now reads about 0x0F. The difference 0x0F − 0xFFFFFFFB taken modulo 2^32 is 20,
  // and the extra margin up to 1000 allows for real time passing.
  SetTickCountOffset(nearWrap + 20);  // 20 ms later, past the wrap
  EXPECT_LT(GetTickCount(), 0x1000u);
  const uint32_t elapsed = TicksSince(start);
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 1000u);
  // A zero offset restores the raw counter for later tests.
  SetTickCountOffset(0);
}

}  // namespace
