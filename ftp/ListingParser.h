// Breaking the lines of a "LIST" answer into entries. Servers write one of four layouts,
// one sample line each:
//
//   Unix     -rw-r--r--   1 owner    group        1234 Jan 05 12:00 name with blanks
//   MVS      WYL001 3390   2023/11/20  1   15  FB      80  3120  PO  USER1.JCL.CNTL
//   DOS      01-15-24  10:30AM       <DIR>          name with blanks
//   bracket  - [RWCEAFMS] owner 1234 Jan 05 12:00 name
//
// The layout is told from the first non-blank line of the first full listing; each line
// then gives a name, a size text, a date text, an attribute text and a directory flag. A
// line without a readable byte size (MVS, a DOS folder) gives an empty size text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

// The listing layout codes held in the FTP client's ListingFormat.
enum TListingFormat : uint8_t {
  lfDetecting = 0,  // detection under way
  lfUnknown = 1,    // detect at the next full listing
  lfUnix = 2,       // also the layout when nothing else matches
  lfMvs = 8,
  lfDos = 16,
  lfBracket = 19,
};

// The layout that the first non-blank line of a listing points to; lfUnix when none does.
TListingFormat DetectListingFormatOf(const std::vector<std::string>& lines);

// One line of a listing in the given layout. True when the line is an entry; the outputs
// are meaningful only then. Never raises: any failure rejects the line. The written date is
// the date's fields as the line has them, joined by single blanks: unlike the date text it
// stays the same from one listing to the next also where the date cannot be read.
bool ParseListingLine(uint8_t format, std::string_view line, std::string& name, std::string& size,
                      std::string& date, std::string& attributes, bool& isDirectory,
                      std::string* dateWritten = nullptr);

// A Unix line whose columns 11 to 15 are blanks has no link-count column: it gets a "1" in
// column 14 so that the words after it stand where the parser expects them.
std::string FillUnixLinkCount(std::string line);

// Word n (from 0) of the trimmed text with each run of blanks taken as one blank.
std::string ListingWord(std::string_view text, int n);
// Token n (from 0): like a word, but a text that begins with a blank has an empty token 0.
std::string ListingToken(std::string_view text, int n);
// Token n as a signed 32-bit decimal number; -1 when it is not one.
int32_t ListingTokenNumber(std::string_view text, int n);
// Position (from 1) of the last occurrence of sub in the text; 0 when there is none.
size_t LastPosition(std::string_view sub, std::string_view text);
// 1 to 12 for "Jan" to "Dec" in any letter case; -1 for anything else.
int MonthNumber(std::string_view text);
// 1 + the occurrences of the separator in the right-trimmed text; 0 for a blank text.
int FieldCount(std::string_view text, char separator);
// Field n (from 1) of the text split at the separator, the last field running to the end
// of the text; empty outside 1..FieldCount. Untrimmed.
std::string SeparatedField(int n, std::string_view text, char separator);
// A Unix date of month name, day, and a time "hh:mm" or a year; the current year, or the
// one before when that would put the date more than a day ahead. Nothing when the
// numbers form no date.
std::optional<TDateTime> ParseUnixDate(std::string_view text);
// A date "MM-DD-YYYY" (the year optional, one or two digits in the current century) and an
// optional time "HH:MM[:SS]" with an optional AM or PM; a time alone lies on day zero.
// The current date and time when the text is neither.
TDateTime ParseDosDateTime(std::string_view text);
// The name without a symbolic link's arrow "->" and target, and without trailing blanks;
// leading blanks belong to the name.
std::string StripLinkTarget(std::string_view name);
// The name an entry is filed under: a symbolic link's (attributes beginning with "l")
// without its arrow and target; every other name whole, "->" and all.
std::string EntryName(std::string_view name, std::string_view attributes);
// A symbolic link's arrow and target, untrimmed; empty when the name has no arrow.
std::string LinkTargetText(std::string_view name);
