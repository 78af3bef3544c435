/*
 * Converts between TDateTime, a day count from 30 December 1899 whose fraction is the time of day,
 * and calendar dates, times and text. Encoding checks the fields and counts days through
 * DaysFromCivil. Decoding first rounds to whole milliseconds (ToStamp), then splits the day with
 * CivilFromDays. Now asks the hook set by SetNowFunction, or the local system clock when none is
 * set. The text functions go through strftime_l with the user's LC_TIME locale.
 */
#include "platform/DateTime.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <locale.h>
#include <utility>

namespace {

constexpr int64_t MSecsPerDay = 86400000;
// Day number of 1 January 1970 counted from 30 December 1899.
constexpr int64_t UnixEpochDay = 25569;

// Null means the system clock; it is atomic so the hook may be swapped from another thread.
std::atomic<NowFunction> nowFunction{nullptr};

// Days from 1 January 1970 in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Counts years from March, so January and February belong to the previous year and the leap day
  // ends the year.
  year -= month <= 2;
  // Floors toward minus infinity for negative years; each 400-year era has 146097 days.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Day of the March-based year, e.g. March 1 gives 0 and January 1 gives (153*10+2)/5 = 306.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfEra 135080, and 4*146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil: days 0 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
// monthIndex 10, and so 1970-01-01.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// The value rounded to whole milliseconds, split into a day number and the milliseconds
// of that day; the time of a day before 1899-12-30 counts away from zero, as the
// classic representation has it.
struct Stamp {
  int64_t day;
  int64_t msec;
};

// Division truncates toward zero: -1.25 gives day -1 and msec 21600000 (06:00), not day -2.
Stamp ToStamp(TDateTime dt) {
  const int64_t total = std::llround(dt * MSecsPerDay);
  return {total / MSecsPerDay, std::llabs(total) % MSecsPerDay};
}

struct tm ToTm(TDateTime dt) {
  struct tm t {};
  int msec = 0;
  DecodeDate(dt, t.tm_year, t.tm_mon, t.tm_mday);
  DecodeTime(dt, t.tm_hour, t.tm_min, t.tm_sec, msec);
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const int64_t days = DaysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  // Adding 7 keeps a negative remainder in range: days -1 gives (-1+7+4)%7 = 3, Wednesday.
  t.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1 January 1970 was a Thursday
  t.tm_yday = static_cast<int>(days - DaysFromCivil(t.tm_year + 1900, 1, 1));
  return t;
}

// The user's LC_TIME conventions, taken from the environment without touching the
// process's global locale; "C" when the named locale is not installed.
locale_t UserTimeLocale() {
  // Made once per process; the locale "" takes its name from the environment.
  static const locale_t locale = [] {
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return user ? user : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

std::string Format(const char* format, TDateTime dt) {
  const struct tm t = ToTm(dt);
  char buffer[256];
  // strftime_l returns 0 when the text does not fit the 256 bytes, which yields an empty string.
  const size_t length = strftime_l(buffer, sizeof buffer, format, &t, UserTimeLocale());
  return std::string(buffer, length);
}

TDateTime SystemNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  TDateTime date = 0;
  TDateTime time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second 60 is held at 59, since TryEncodeTime rejects it; if encoding fails, that part
  // stays 0.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                static_cast<int>(now.tv_nsec / 1000000), time);
  return date + time;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  static constexpr int daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Accepts years 1 to 9999; 2024-02-29 passes, while 2023-02-29 fails the lastDay test.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int lastDay = daysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > lastDay) return false;
  result = static_cast<TDateTime>(DaysFromCivil(year, month, day) + UnixEpochDay);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // 12:00:00.000 gives 43200000 / 86400000 = 0.5; the largest count, 86399999, fits in int.
  result = static_cast<TDateTime>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
  return true;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  CivilFromDays(ToStamp(dt).day - UnixEpochDay, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
  const int64_t ms = ToStamp(dt).msec;
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

void SetNowFunction(NowFunction fn) { nowFunction = fn; }

TDateTime Now() {
  // Reads the hook once, so the test and the call use the same function.
  const NowFunction fn = nowFunction;
  return fn ? fn() : SystemNow();
}

// Truncation toward zero matches ToStamp's day for dates before 1899-12-30 too.
TDateTime Today() { return std::trunc(Now()); }

std::string DateText(TDateTime dt) { return Format("%x", dt); }

namespace {

// The date, and the time unless it is midnight, in the user's conventions.
std::string SecondText(TDateTime dt) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  DecodeTime(dt, hour, minute, second, msec);
  // Only the seconds are tested: 00:00:00.400 still shows the date alone.
  if (hour == 0 && minute == 0 && second == 0) return DateText(dt);
  return DateText(dt) + " " + Format("%X", dt);
}

}  // namespace

// Log lines come many to a second: the text of the last second asked for is kept.
std::string DateTimeText(TDateTime dt) {
  const Stamp stamp = ToStamp(dt);
  const std::pair<int64_t, int64_t> second{stamp.day, stamp.msec / 1000};
  // Second -1 matches no stamp, since msec is never negative, so a thread's first call always
  // formats.
  thread_local std::pair<int64_t, int64_t> lastSecond{0, -1};
  thread_local std::string lastText;
  if (second != lastSecond) {
    lastText = SecondText(dt);
    lastSecond = second;
  }
  return lastText;
}

std::string StampText(TDateTime dt) {
  const struct tm t = ToTm(dt);
  char buffer[32];
  // Gives YYYYMMDDhhmmss; the milliseconds are dropped.
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}
