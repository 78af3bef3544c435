/*
 * Checks the FTP listing parser from its small text routines up through layout detection, the date
 * rules and line parsing for the lfUnix, lfMvs, lfDos and lfBracket layouts. FixedNow sets the
 * clock that the parsers read through SetNowFunction, so any expectation that falls back to the
 * current moment compares against a known instant. ListingParserTest holds one such clock for
 * every fixture test, and it is built before the test body runs. ExpectLines runs ParseListingLine
 * over a table of LineCase rows and compares each output. FileListing repeats the client's filing
 * steps, so whole listings can be checked as Entry lists.
 */
#include "ftp/ListingParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "platform/Text.h"

namespace {

// The result is the sum of the encoded day and the encoded time of day. An invalid part fails the
// running test through EXPECT_TRUE instead of aborting it, so the test goes on with whatever date
// and time hold, both starting at 0.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  TDateTime date = 0;
  TDateTime time = 0;
  // The && short-circuits, so when the date cannot be encoded the time is never encoded at all.
  EXPECT_TRUE(TryEncodeDate(year, month, day, date) && TryEncodeTime(hour, minute, second, 0, time));
  return date + time;
}

// Fixes the clock that the parsers read for the lifetime of the object.
class FixedNow {
 public:
  // The value goes into a static field that the lambda reads without capturing anything. Because
  // that field is shared, two live FixedNow objects share one clock and the later one's value
  // wins.
  explicit FixedNow(TDateTime now) {
    current_ = now;
    SetNowFunction([] { return current_; });
  }
  // This clears the function for every FixedNow, including any outer one that is still alive.
  ~FixedNow() { SetNowFunction(nullptr); }

 private:
  // A single inline static serves every instance, which is what lets the capture-free lambda reach
  // the value.
  static inline TDateTime current_ = 0;
};

// One listing line and what the parser makes of it; no date stands for the current moment.
struct LineCase {
  const char* line;
  // When this is false, only the return value is checked and every field below is ignored.
  bool accepted;
  const char* name = "";
  const char* size = "";
  const char* attributes = "";
  bool isDirectory = false;
  // std::nullopt expects the parser's fallback to the current moment, which ExpectLines obtains
  // from the fixed Now().
  std::optional<TDateTime> date = std::nullopt;
};

// dateText formats the expected date for a string comparison. MvsLines passes DateText, so for
// that layout only the day is compared.
void ExpectLines(TListingFormat format, const std::vector<LineCase>& cases,
                 std::string (*dateText)(TDateTime) = DateTimeText) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::string name;
    std::string size;
    std::string date;
    std::string attributes;
    // The flag starts as the opposite of the expected value, so a parser that never writes it
    // fails the check instead of passing by default.
    bool isDirectory = !c.isDirectory;
    // ASSERT_EQ inside a void helper returns from ExpectLines, so one wrong verdict skips every
    // later row of the table.
    ASSERT_EQ(ParseListingLine(format, c.line, name, size, date, attributes, isDirectory), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(attributes, c.attributes);
    EXPECT_EQ(isDirectory, c.isDirectory);
    // The expected fallback is Now(), which equals what the parser saw only because a FixedNow
    // holds the clock still.
    EXPECT_EQ(date, dateText(c.date.value_or(Now())));
  }
}

// The entries a listing files, as the FTP client files them: blank lines skipped, the Unix
// link-count column filled in, rejected lines and empty names dropped, the targets of links
// cut off.
struct Entry {
  std::string name;
  std::string size;
  bool isDirectory;
  // The defaulted equality and the operator<< below let EXPECT_EQ compare whole vectors of entries
  // and print them when they differ.
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.name << ", " << e.size << ", " << (e.isDirectory ? "dir" : "file") << "}";
}

// Each line is taken by value because FillUnixLinkCount replaces it before parsing.
std::vector<Entry> FileListing(TListingFormat format, const std::vector<std::string>& lines) {
  std::vector<Entry> entries;
  for (std::string line : lines) {
    if (Trim(line).empty()) continue;
    // Only Unix lines get a blank link-count column filled, since a line without one would
    // otherwise be rejected (see ListingWithTotalAndWithoutLinkCounts).
    if (format == lfUnix) line = FillUnixLinkCount(line);
    std::string name, size, date, attributes;
    bool isDirectory = false;
    if (!ParseListingLine(format, line, name, size, date, attributes, isDirectory)) continue;
    // An accepted line can still have no name, as a Unix line that ends after its time does, and
    // such a line is not filed.
    if (Trim(name).empty()) continue;
    // EntryName is given the attributes as well as the name. VsftpdStyleListing shows the target
    // being cut only where the attributes mark a link, while a plain file named "a -> b" stays
    // whole.
    entries.push_back({EntryName(name, attributes), size, isDirectory});
  }
  return entries;
}

class ListingParserTest : public ::testing::Test {
 protected:
  // Being a member, this clock is set before each fixture test body starts and cleared after it
  // ends.
  FixedNow Clock{At(2025, 6, 15, 12, 0)};
};

// ListingWord collapses every run of blanks. ListingToken differs only in that a leading run of
// blanks yields one empty token 0, so in "  a b" token 1 is "a". A tab never separates, and an
// index past the end gives "".
TEST(ListingRoutines, WordsAndTokens) {
  const struct {
    const char* text;
    int n;
    const char* word;
    const char* token;
  } cases[] = {
      {"a  b   c", 0, "a", "a"},
      {"a  b   c", 2, "c", "c"},
      {"a  b   c", 3, "", ""},
      {"  a b", 0, "a", ""},  // a leading blank gives an empty token 0
      {"  a b", 1, "b", "a"},
      {"a\tb c", 0, "a\tb", "a\tb"},  // only the blank separates
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(ListingWord(c.text, c.n), c.word);
    EXPECT_EQ(ListingToken(c.text, c.n), c.token);
  }
}

// Token 1 is read as a signed 32-bit decimal with an optional sign. -1 marks every failure:
// trailing letters, a hex prefix, a missing token, or 2147483648, which is one past INT32_MAX.
TEST(ListingRoutines, TokenNumbers) {
  const struct {
    const char* text;
    int32_t number;
  } cases[] = {
      {"x 12 y", 12}, {"x -7", -7}, {"x +7", 7},           {"x 1a", -1},
      {"x 0x10", -1}, {"x", -1},    {"x 2147483648", -1}, {"x -2147483648", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ListingTokenNumber(c.text, 1), c.number);
  }
}

// The position returned is 1-based and 0 means not found. The last "an" in "banana" starts at
// zero-based index 3, so the result is 4.
TEST(ListingRoutines, TextPositions) {
  EXPECT_EQ(LastPosition("an", "banana"), 4u);
  EXPECT_EQ(LastPosition("a", "banana"), 6u);
  EXPECT_EQ(LastPosition("x", "banana"), 0u);
  EXPECT_EQ(LastPosition("a", ""), 0u);
}

// Only a three-letter abbreviation matches, in any letter case. A full name, a prefix or an empty
// text gives -1.
TEST(ListingRoutines, MonthNumbers) {
  const struct {
    const char* text;
    int month;
  } cases[] = {{"Jan", 1}, {"jan", 1}, {"JAN", 1}, {"Dec", 12}, {"January", -1}, {"", -1}, {"Ja", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(MonthNumber(c.text), c.month) << c.text;
  }
}

// Fields are numbered from 1. Index 0 and any index past the count give "", an empty field between
// two separators is "", and text made only of blanks and tabs counts no fields.
TEST(ListingRoutines, SeparatedFields) {
  EXPECT_EQ(FieldCount("a|b|c", '|'), 3);
  EXPECT_EQ(FieldCount("a b  ", ' '), 2);  // trailing blanks do not count
  EXPECT_EQ(FieldCount(" \t", '|'), 0);
  EXPECT_EQ(SeparatedField(2, "a|b|c", '|'), "b");
  EXPECT_EQ(SeparatedField(2, "a||c", '|'), "");
  EXPECT_EQ(SeparatedField(3, "a||c", '|'), "c");
  // The last field keeps its trailing separators even though FieldCount ignores them.
  EXPECT_EQ(SeparatedField(2, "a b  ", ' '), "b  ");  // the last field runs to the end
  EXPECT_EQ(SeparatedField(0, "a|b", '|'), "");
  EXPECT_EQ(SeparatedField(3, "a|b", '|'), "");
}

// The cut falls at the first "->", and the blanks before it go with it. Trailing blanks are
// trimmed from the name, so " plain name " keeps only its leading blank, and a name without an
// arrow has an empty target.
TEST(ListingRoutines, LinkTargets) {
  const struct {
    const char* name;
    const char* stripped;
    const char* target;
  } cases[] = {
      {"latest -> release-2.1", "latest", "-> release-2.1"},
      {"a->b->c", "a", "->b->c"},
      {" plain name ", " plain name", ""},  // a leading blank belongs to the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripLinkTarget(c.name), c.stripped);
    EXPECT_EQ(LinkTargetText(c.name), c.target);
  }
}

TEST(ListingRoutines, FillUnixLinkCount) {
  // Five blanks after the permissions become "   1 ", which keeps the line's length. A count that
  // is already present is left alone.
  EXPECT_EQ(FillUnixLinkCount("-rw-r--r--     owner  1234 Mar 10 09:15 f"), "-rw-r--r--   1 owner  1234 Mar 10 09:15 f");
  EXPECT_EQ(FillUnixLinkCount("-rw-r--r--   2 owner  1234 Mar 10 09:15 f"), "-rw-r--r--   2 owner  1234 Mar 10 09:15 f");
  // Blanks with nothing after them get no count.
  EXPECT_EQ(FillUnixLinkCount("-rw-r--r--    "), "-rw-r--r--    ");
}

// Only the first line that is not blank decides, which is why the final "Volume" in the lfDos row
// is ignored. With no such line the result is lfUnix.
TEST(DetectListingFormatOf, ChoosesByTheFirstNonBlankLine) {
  const struct {
    std::vector<std::string> lines;
    TListingFormat format;
  } cases[] = {
      {{}, lfUnix},
      {{"", "  \t"}, lfUnix},
      {{"total 20", "drwxr-xr-x   2 owner group 4096 Mar 10 09:15 d"}, lfUnix},
      {{"-rw-r--r--   1 owner group 12 Mar 10 09:15 f"}, lfUnix},
      {{"- [RWCEAFMS] owner 1234 Mar 10 09:15 f"}, lfBracket},
      {{"D [RWCEAFMS] owner 512 Mar 10 09:15 d"}, lfBracket},
      {{" d [RWCEAFMS] owner 512 Mar 10 09:15 d"}, lfUnix},  // a leading blank counts
      {{"d[RWCEAFMS] owner 512 Mar 10 09:15 d"}, lfUnix},
      {{"Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname"}, lfMvs},
      {{"VOLUME IN DRIVE C IS DATA"}, lfMvs},
      {{"", "01-15-24  10:30AM       <DIR>          d", "Volume"}, lfDos},
      {{" 01-15-24  10:30AM       <DIR>          d"}, lfUnix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "(none)" : c.lines.front());
    EXPECT_EQ(DetectListingFormatOf(c.lines), c.format);
  }
}

// A date written with a time takes the current year and moves back one year when it would lie more
// than a day ahead. "Jun 16 12:01" read at Jun 15 12:00 is ahead by more than a day and so lands
// in the previous year. A written year is moved back the same way. A part that cannot be read
// keeps today's month or day, and an unreadable hour reads as 00 while a readable minute is kept.
TEST(ParseUnixDate, PlacesDatesWithoutYearInTheRightYear) {
  const struct {
    TDateTime now;
    const char* text;
    std::optional<TDateTime> date;
  } cases[] = {
      {At(2025, 1, 1, 0, 30), "Dec 31 23:59", At(2024, 12, 31, 23, 59)},  // read on 1 January
      {At(2025, 6, 15, 12, 0), "Jun 16 11:59", At(2025, 6, 16, 11, 59)},  // less than a day ahead
      {At(2025, 6, 15, 12, 0), "Jun 16 12:01", At(2024, 6, 16, 12, 1)},   // more than a day ahead
      {At(2025, 6, 15, 12, 0), "Dec 24 2025", At(2024, 12, 24)},          // a written year as well
      {At(2025, 6, 15, 12, 0), "Mar 03 2020", At(2020, 3, 3)},
      {At(2025, 6, 15, 12, 0), "Feb 29 10:00", std::nullopt},             // 2025 has no 29 February
      {At(2024, 6, 15, 12, 0), "Feb 29 10:00", At(2024, 2, 29, 10, 0)},
      {At(2024, 2, 1, 12, 0), "Feb 29 10:00", std::nullopt},              // ahead, and 2023 has none
      {At(2025, 6, 15, 12, 0), "Feb 29 2023", std::nullopt},
      {At(2025, 6, 15, 12, 0), "Apr 31 10:00", std::nullopt},
      {At(2025, 6, 15, 12, 0), "Jan 0 10:00", std::nullopt},
      {At(2025, 6, 15, 12, 0), "January 05 10:00", At(2025, 6, 5, 10, 0)},  // today's month stays
      {At(2025, 6, 15, 12, 0), "jan xx 10:00", At(2025, 1, 15, 10, 0)},     // today's day stays
      {At(2025, 6, 15, 12, 0), "JAN 05 25:00", At(2025, 1, 5)},             // no valid time: 00:00
      {At(2025, 6, 15, 12, 0), "Jan 05 ab:30", At(2025, 1, 5, 0, 30)},
      {At(2025, 6, 15, 12, 0), "Jan  5  2021", At(2021, 1, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + DateTimeText(c.now));
    // Each row sets its own clock, because this is a plain TEST without the fixture.
    FixedNow clock(c.now);
    EXPECT_EQ(ParseUnixDate(c.text), c.date);
  }
}

// Failure gives Now() instead of an empty value, so the failing rows expect the fixed clock. A
// two-digit year is put in the current century, and a month and day alone take the current year. A
// time alone lies on day zero, the TDateTime value 0.
TEST_F(ListingParserTest, DosDateTimeReadsItsFixedPattern) {
  const struct {
    const char* text;
    TDateTime date;
  } cases[] = {
      {"01-15-2024 10:30", At(2024, 1, 15, 10, 30)},
      {"01-15-24 10:30PM", At(2024, 1, 15, 22, 30)},
      {"01-15-24 12:15am", At(2024, 1, 15, 0, 15)},
      {"01-15-24 12:15PM", At(2024, 1, 15, 12, 15)},
      {"01-15-24 PM 10:30", At(2024, 1, 15, 22, 30)},
      {"01-15-24 10:30:45", At(2024, 1, 15, 10, 30, 45)},
      {"01-15-24 10:30 and more", At(2024, 1, 15, 10, 30)},
      {"01-15-99", At(2099, 1, 15)},  // two digits: the current century, no window
      {"01-15", At(2025, 1, 15)},
      {" 1- 5-2024  7:05", At(2024, 1, 5, 7, 5)},
      {"10:30", At(1899, 12, 30, 10, 30)},  // a time alone lies on day zero
      {"10:30PM ", At(1899, 12, 30, 22, 30)},
      {"10:30 junk", Now()},  // a time alone must fill the text
      {"13-01-24 10:30", Now()},
      {"01-15-24 13:30PM", Now()},
      {"01-15-24 0:30AM", Now()},
      {"01-15-24 24:00", Now()},
      {"01-15-24 10", Now()},
      {"<DIR> name", Now()},
      {"", Now()},
  };
  // 12am reads as hour 0 and 12PM as hour 12. An hour over 12 with a suffix, hour 0 with a suffix,
  // and 24:00 are all rejected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDosDateTime(c.text), c.date);
  }
}

// The name is whatever follows the date's fields, located by their position, so digits such as
// "09:15" inside an owner column do not move it, and extra leading blanks stay part of the name. A
// "+" or "@" after the permissions is dropped from the attributes. A link keeps its target here
// and is reported as a directory. An indented line, a "total" line and a device line with "1,   3"
// are rejected.
TEST_F(ListingParserTest, UnixLines) {
  ExpectLines(lfUnix, {
      {"drwxr-xr-x   2 owner    group         512 Mar 10 09:15 My Folder", true, "My Folder", "512", "drwxr-xr-x",
       true, At(2025, 3, 10, 9, 15)},
      {"-rw-r--r--+  1 owner    group        1234 Mar 10 09:15 acl.txt", true, "acl.txt", "1234", "-rw-r--r--",
       false, At(2025, 3, 10, 9, 15)},
      {"-rw-r--r--@1 owner    group           5 Mar 10 09:15 glued", true, "glued", "5", "-rw-r--r--", false,
       At(2025, 3, 10, 9, 15)},
      {"lrwxrwxrwx   1 owner    group          11 Mar 10 09:15 latest -> release-2.1", true,
       "latest -> release-2.1", "11", "lrwxrwxrwx", true, At(2025, 3, 10, 9, 15)},
      {"-rw-r--r--   1 owner        2048 Mar 10  2020 report.txt", true, "report.txt", "2048", "-rw-r--r--", false,
       At(2020, 3, 10)},  // no group column
      // The name lies after the date's fields, wherever else their digits occur.
      {"-rw-r--r--   1 owner    group      120235 Jan 05  2023 report.txt", true, "report.txt", "120235",
       "-rw-r--r--", false, At(2023, 1, 5)},
      {"-rw-r--r--   1 u09:15   group           5 Mar 10 09:15 a.txt", true, "a.txt", "5", "-rw-r--r--", false,
       At(2025, 3, 10, 9, 15)},
      {"-rw-r--r--   1 owner    group           5 Mar 10 09:15  leading  and inner.txt ", true,
       " leading  and inner.txt ", "5", "-rw-r--r--", false, At(2025, 3, 10, 9, 15)},
      {"-rw-r--r--   1 owner    group           5 Mar 10 09:15", true, "", "5", "-rw-r--r--", false,
       At(2025, 3, 10, 9, 15)},  // no name: the listing skips it
      {"-rw-r--r--   1 owner    group           5 Mar 10", true, "", "5", "-rw-r--r--", false, At(2025, 3, 10)},
      {"frw-r--r--   1 owner    group           7 Dec 31 23:59 f-kind", true, "f-kind", "7", "frw-r--r--", false,
       At(2024, 12, 31, 23, 59)},
      {"-rw-r--r--   1 owner    group          10 Feb 29 10:00 leap.txt", true, "leap.txt", "10", "-rw-r--r--",
       false, std::nullopt},  // 2025 has no 29 February: the current moment
      // A bracket-style line read as Unix: its "]" stands alone once column 11 is blank.
      {"d [RWCEAFMS] owner             512 Mar 10 09:15 Public", true, "Public", "512", "d", true,
       At(2025, 3, 10, 9, 15)},
      {"- [RWCEAF] owner    77 Mar 10 09:15 short.txt", true, "short.txt", "77", "-", false,
       At(2025, 3, 10, 9, 15)},
      {"total 24", false},
      {"drwxr-xr-x", false},
      {"-rw-r--r-- 1 owner group", false},
      {" -rw-r--r--   1 owner    group           5 Mar 10 09:15 indented", false},
      {"crw-rw-rw-   1 root     root       1,   3 Mar 10 09:15 null", false},
  });
}

// Every accepted row has the attributes "----------" and an empty size. The header and "Migrated"
// rows are rejected, and so is an impossible month. "**NONE**" gives today's date, and a missing
// Dsname still gives an accepted row with an empty name.
TEST_F(ListingParserTest, MvsLines) {
  ExpectLines(lfMvs,
              {
                  {"Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", false},
                  {"Migrated                                                USER1.OLD.DATA", false},
                  {"MIGRATED                                                USER1.OLDER.DATA", false},
                  // No byte size: the unit column "3390" is none.
                  {"WYL001 3390   2023/11/20  1   15  FB      80  3120  PO  USER1.JCL.CNTL", true, "USER1.JCL.CNTL",
                   "", "----------", false, At(2023, 11, 20)},
                  {"WYL003 3390   2024/01/05  1    1  U        0  6144  PO", true, "", "", "----------", false,
                   At(2024, 1, 5)},
                  {"WYL004 3390   **NONE**    1   15  FB      80  3120  PS  USER1.NEW.DATA", true, "USER1.NEW.DATA",
                   "", "----------", false, At(2025, 6, 15)},  // today's date
                  {"WYL005 3390   2023/13/20  1   15  FB      80  3120  PS  USER1.BAD.DATE", false},
              },
              DateText);
}

// A size is kept when it reads as a non-negative count, even above the 32-bit range, with commas
// allowed only between groups of three digits. Otherwise the size is empty. When the size column
// cannot be found, the name is taken from after the last blank. "<dir>" matches in any letter
// case.
TEST_F(ListingParserTest, DosLines) {
  ExpectLines(lfDos, {
      {"01-15-24  10:31AM       <DIR>          My Documents", true, "My Documents", "", "", true,
       At(2024, 1, 15, 10, 31)},
      {"11-02-23  03:45PM                 1234 default.htm", true, "default.htm", "1234", "", false,
       At(2023, 11, 2, 15, 45)},
      {"02-29-24  12:05PM           2147483648 over.bin", true, "over.bin", "2147483648", "", false,
       At(2024, 2, 29, 12, 5)},
      // No readable byte count gives no size, never 0.
      {"02-29-24  12:05PM     9223372036854775808 beyond.bin", true, "beyond.bin", "", "", false,
       At(2024, 2, 29, 12, 5)},
      {"07-04-99  09:00PM                1,234 grouped.txt", true, "grouped.txt", "1234", "", false,
       At(2099, 7, 4, 21, 0)},
      {"07-04-99  09:00PM            1,234,567 grouped.bin", true, "grouped.bin", "1234567", "", false,
       At(2099, 7, 4, 21, 0)},
      {"07-04-99  09:00PM              12,34,5 odd.bin", true, "odd.bin", "", "", false, At(2099, 7, 4, 21, 0)},
      {"07-04-99  09:00PM                 -123 minus.bin", true, "minus.bin", "", "", false, At(2099, 7, 4, 21, 0)},
      {"01-15-24 09:05 123 a b.txt", true, "b.txt", "", "", false, At(2024, 1, 15, 9, 5)},  // short: last blank
      {"01-15-24  10:30AM     <dir> x", true, "x", "", "", true, At(2024, 1, 15, 10, 30)},
      {"        word", true, "word", "", "", false, std::nullopt},
      {"11-02-23  03:45PM                 1234   ", false},  // nothing after the split blank
      {"noblanks", false},
  });
}

// The name is a single token, so "my big file" files as "my". An optional group column gives a
// nine-field line. An unreadable date falls back to now. An uppercase "D", an indented line and a
// line of only 20 characters are all rejected.
TEST_F(ListingParserTest, BracketLines) {
  ExpectLines(lfBracket, {
      {"- [RWCEAFMS] owner                 1234 Mar 10 09:15 notes.txt", true, "notes.txt", "1234",
       "[RWCEAFMS]", false, At(2025, 3, 10, 9, 15)},
      {"d [RWCEAFMS] owner group 512 Dec 24 2024 Archive", true, "Archive", "512", "[RWCEAFMS]", true,
       At(2024, 12, 24)},  // nine fields
      {"- [R----F--] owner 99 Mar 10 09:15 my big file", true, "my", "99", "[R----F--]", false,
       At(2025, 3, 10, 9, 15)},
      {"- [RWCEAFMS] owner 1234 Foo 99 xx:yy unreadable", true, "unreadable", "1234", "[RWCEAFMS]", false,
       std::nullopt},
      {"D [RWCEAFMS] owner 512 Mar 10 09:15 Upper", false},
      {" - [RWCEAFMS] owner 1 Mar 10 09:15 indented", false},
      {"- [R] a 1 Mar 1 x.tx", false},  // 20 characters
  });
}

TEST_F(ListingParserTest, UnknownCodesRejectEveryLine) {
  std::string name, size, date, attributes;
  bool isDirectory = false;
  // Only the four layout codes parse, so lfDetecting, lfUnknown and any other byte reject even a
  // valid Unix line.
  for (uint8_t format : std::initializer_list<uint8_t>{lfDetecting, lfUnknown, 3, 255}) {
    EXPECT_FALSE(ParseListingLine(format, "-rw-r--r--   1 owner group 5 Mar 10 09:15 f", name, size, date, attributes,
                                  isDirectory));
  }
}

// Listings as servers write them, fed through detection and filing.
TEST_F(ListingParserTest, VsftpdStyleListing) {
  // A size beyond 32 bits passes through as text. Only the lrwxrwxrwx line is filed without its
  // target, and a trailing blank in a name is kept.
  const std::vector<std::string> lines = {
      "drwxr-xr-x    2 1000     1000         4096 Mar 10 09:15 docs",
      "-rw-r--r--    1 1000     1000     5368709120 Mar 10 09:16 backup.tar",
      "-rw-r--r--    1 1000     1000            0 Nov 30  2024 empty.txt",
      "-rw-r--r--    1 1000     1000           42 Jun 14 23:59 name with  two blanks.txt",
      "lrwxrwxrwx    1 1000     1000            7 Mar 10 09:15 current -> docs/v2",
      // Only a link's line has a target: every other name keeps every character.
      "-rw-r--r--    1 1000     1000            9 Mar 10 09:15 x->y.bin",
      "-rw-r--r--    1 1000     1000            3 Mar 10 09:15 a -> b",
      "-rw-r--r--    1 1000     1000           10 Mar 10 09:15 tail.bin ",
  };
  ASSERT_EQ(DetectListingFormatOf(lines), lfUnix);
  EXPECT_EQ(FileListing(lfUnix, lines), (std::vector<Entry>{
                                            {"docs", "4096", true},
                                            {"backup.tar", "5368709120", false},
                                            {"empty.txt", "0", false},
                                            {"name with  two blanks.txt", "42", false},
                                            {"current", "7", true},
                                            {"x->y.bin", "9", false},
                                            {"a -> b", "3", false},
                                            {"tail.bin ", "10", false},
                                        }));
}

TEST_F(ListingParserTest, PyftpdlibStyleListing) {
  const std::vector<std::string> lines = {
      "drwxr-xr-x   2 ftpuser  ftpuser      4096 Mar 10 09:15 incoming",
      "-rw-r--r--   1 ftpuser  ftpuser    123456 Mar 10 09:15 data.csv",
      "-rw-r--r--   1 ftpuser  ftpuser        17 Dec 01  2023 old notes.txt",
      "lrwxrwxrwx   1 ftpuser  ftpuser         8 Mar 10 09:15 latest -> data.csv",
      "",
  };
  // The empty last line is skipped by FileListing before any parsing.
  ASSERT_EQ(DetectListingFormatOf(lines), lfUnix);
  EXPECT_EQ(FileListing(lfUnix, lines), (std::vector<Entry>{
                                            {"incoming", "4096", true},
                                            {"data.csv", "123456", false},
                                            {"old notes.txt", "17", false},
                                            {"latest", "8", true},
                                        }));
}

// The "total" line is rejected and not filed. The blank link-count columns are filled, and the
// first line parses even without its group column.
TEST_F(ListingParserTest, ListingWithTotalAndWithoutLinkCounts) {
  const std::vector<std::string> lines = {
      "total 12",
      "-rw-r--r--     owner        1234 Mar 10 09:15 no-links.txt",  // neither links nor group
      "drwxr-xr-x     owner    group  512 Mar 10 09:15 sub",
  };
  ASSERT_EQ(DetectListingFormatOf(lines), lfUnix);
  EXPECT_EQ(FileListing(lfUnix, lines), (std::vector<Entry>{
                                            {"no-links.txt", "1234", false},
                                            {"sub", "512", true},
                                        }));
}

// Folder lines are filed with an empty size.
TEST_F(ListingParserTest, IisStyleDosListing) {
  const std::vector<std::string> lines = {
      "01-15-24  10:30AM       <DIR>          aspnet_client",
      "01-15-24  10:31AM       <DIR>          My Documents",
      "11-02-23  03:45PM                 1234 default.htm",
      "02-29-24  12:05AM           2147483647 max.bin",
      "02-29-24  12:05PM           2147483648 over.bin",
  };
  ASSERT_EQ(DetectListingFormatOf(lines), lfDos);
  EXPECT_EQ(FileListing(lfDos, lines), (std::vector<Entry>{
                                           {"aspnet_client", "", true},
                                           {"My Documents", "", true},
                                           {"default.htm", "1234", false},
                                           {"max.bin", "2147483647", false},
                                           {"over.bin", "2147483648", false},
                                       }));
}

// Only the rows carrying a volume are filed. The header, the "Migrated" row and the "Pseudo
// Directory" row are all dropped, and no row has a size.
TEST_F(ListingParserTest, MvsListing) {
  const std::vector<std::string> lines = {
      "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
      "WYL001 3390   2023/11/20  1   15  FB      80  3120  PO  USER1.JCL.CNTL",
      "WYL002 3390   2024/02/29  2  150  VB     255 27998  PS  USER1.LOG.DATA",
      "Migrated                                                USER1.OLD.DATA",
      "Pseudo Directory                                        USER1.SUB",
      "WYL003 3390   2023/10/02  1    1  U        0  6144  PO  USER1.LOADLIB",
  };
  ASSERT_EQ(DetectListingFormatOf(lines), lfMvs);
  EXPECT_EQ(FileListing(lfMvs, lines), (std::vector<Entry>{
                                           {"USER1.JCL.CNTL", "", false},
                                           {"USER1.LOG.DATA", "", false},
                                           {"USER1.LOADLIB", "", false},
                                       }));
}

// Lines starting with "d" are filed as folders, and a written year parses like a time.
TEST_F(ListingParserTest, BracketListing) {
  const std::vector<std::string> lines = {
      "d [RWCEAFMS] admin                512 Mar 10 09:15 Public",
      "- [RWCEAFMS] admin              20480 Mar 10 09:15 report.doc",
      "- [R----F--] admin               1024 Nov 30  2024 old.txt",
  };
  ASSERT_EQ(DetectListingFormatOf(lines), lfBracket);
  EXPECT_EQ(FileListing(lfBracket, lines), (std::vector<Entry>{
                                               {"Public", "512", true},
                                               {"report.doc", "20480", false},
                                               {"old.txt", "1024", false},
                                           }));
}

}  // namespace
