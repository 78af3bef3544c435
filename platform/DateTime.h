// Dates and times as day numbers: whole days since 30 December 1899 plus the fraction of
// the day, the representation the listing dates and the retry arithmetic are written in.
#pragma once
#include <string>

using TDateTime = double;

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);
bool IsLeapYear(int year);

TDateTime Now();    // current local date and time
TDateTime Today();  // current local date at 00:00:00

// Replaceable clock for tests ("now" fixed); null restores the real clock.
using NowFunction = TDateTime (*)();
void SetNowFunction(NowFunction fn);

// Short date, a blank and long time in the user's locale (LC_TIME); the blank and the time
// are left out when the time is exactly 00:00:00.
std::string DateTimeText(TDateTime dt);
std::string DateText(TDateTime dt);  // short date only
// "YYYYMMDDHHNNSS".
std::string StampText(TDateTime dt);
