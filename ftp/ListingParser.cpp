#include "ftp/ListingParser.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/Text.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits filling the whole text, within the range of T.
template <typename T = int32_t>
std::optional<T> DecimalInt(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The count characters of the text from position `from` (counted from 1); fewer, or
// none, where the text ends first.
std::string_view Columns(std::string_view text, size_t from, size_t count) {
  return from > text.size() ? std::string_view() : text.substr(from - 1, count);
}

std::string CollapseBlanks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ' || result.empty() || result.back() != ' ') result += c;
  }
  return result;
}

// A read date, or the current moment for one that could not be read.
std::string UnixDateText(std::string_view text) { return DateTimeText(ParseUnixDate(text).value_or(Now())); }

// The outputs of one accepted line.
struct TListingEntry {
  std::string Name;
  std::string Size;
  std::string Date;
  std::string DateWritten;
  std::string Attributes;
  bool IsDirectory = false;
};

// The position just after blank-separated field n (from 0) of a line that begins with a
// field; npos when the line has fewer fields.
size_t FieldEnd(std::string_view line, int n) {
  size_t end = 0;
  for (int field = 0; field <= n; ++field) {
    const size_t start = line.find_first_not_of(' ', end);
    if (start == std::string_view::npos) return std::string_view::npos;
    end = std::min(line.find(' ', start), line.size());
  }
  return end;
}

// Permission word, owner and group when present, size, month, day, time or year, name:
//   drwxr-xr-x   2 owner    group        4096 Jan 05 12:00 long form
//   -rw-r--r--   1 owner        1234 Jan 05  2023 short form (no group column)
// A line whose word 1 begins with "[" (a bracketed attribute word, as in lines of the
// bracket layout) takes the same two forms: once column 11 is a blank its closing "]"
// stands as a word of its own, and word 4 then tells size, date and name apart as it does
// for the other lines. The name is all that follows the one blank after the date's last
// field, found by position: digits of an owner or a size never pass for the date, and a
// name keeps its leading, inner and trailing blanks.
bool ParseUnixLine(std::string line, TListingEntry& entry) {
  if (line.size() <= 10) return false;
  line[10] = ' ';  // a mark glued to the permission word ("+", "@", ".") is no part of it
  switch (line[0]) {
    case '-':
    case 'f':
      entry.IsDirectory = false;
      break;
    case 'd':
    case 'l':  // symbolic links are filed with the directories
      entry.IsDirectory = true;
      break;
    default:
      return false;  // "total" and whatever else is no entry
  }
  entry.Attributes = ListingWord(line, 0);
  const std::string word4 = Trim(ListingWord(line, 4));
  if (word4.empty()) return false;
  const bool longForm = word4[0] == '-' || IsDigit(word4[0]);
  const int firstDateToken = longForm ? 5 : 4;
  entry.Size = ListingWord(line, longForm ? 4 : 3);
  const size_t dateEnd = FieldEnd(line, firstDateToken + 2);
  entry.Name = dateEnd < line.size() ? line.substr(dateEnd + 1) : "";
  entry.DateWritten = ListingToken(line, firstDateToken) + " " + ListingToken(line, firstDateToken + 1) + " " +
                      ListingToken(line, firstDateToken + 2);
  entry.Date = UnixDateText(entry.DateWritten);
  return true;
}

// Volume, unit, date referred, extents, used, record format, record length, block size,
// organisation, data set name. The listing gives no byte size ("3390" is the unit), so the
// size text is empty: an upload resumed from the unit number would corrupt the data set.
bool ParseMvsLine(std::string_view line, TListingEntry& entry) {
  if (SameText(line.substr(0, 6), "volume") || SameText(line.substr(0, 8), "migrated")) return false;
  entry.Name = ListingWord(line, 9);
  entry.Size.clear();
  entry.Attributes = "----------";
  entry.IsDirectory = false;
  const std::string word = Trim(ListingWord(line, 2));
  entry.DateWritten = word;
  const std::optional<int32_t> year = DecimalInt(Columns(word, 1, 4));
  const std::optional<int32_t> month = DecimalInt(Columns(word, 6, 2));
  const std::optional<int32_t> day = DecimalInt(Columns(word, 9, 2));
  TDateTime date = Today();
  if (year && month && day && !TryEncodeDate(*year, *month, *day, date)) return false;
  entry.Date = DateText(date);
  return true;
}

// A DOS size: decimal digits, grouped by three with "," between the groups where the
// server writes it so ("1,234,567"). Nothing for anything else: "<DIR>" marks a folder,
// and a text that is no byte count must not pass for one.
std::optional<int64_t> DosByteCount(std::string_view text) {
  const bool grouped = text.find(',') != std::string_view::npos;
  if (grouped && text.size() % 4 == 0) return std::nullopt;  // a "," first
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool separator = grouped && (text.size() - i) % 4 == 0;
    if (separator ? text[i] != ',' : !IsDigit(text[i])) return std::nullopt;
    if (!separator) digits += text[i];
  }
  if (digits.empty()) return std::nullopt;
  return DecimalInt<int64_t>(digits);
}

// Date and time, then "<DIR>" or the size, and the name from column 40:
//   01-15-24  10:30AM       <DIR>          name with blanks
bool ParseDosLine(std::string_view line, TListingEntry& entry) {
  entry.DateWritten = ListingToken(line, 0) + " " + ListingToken(line, 1);
  entry.Date = DateTimeText(ParseDosDateTime(entry.DateWritten));
  entry.IsDirectory = UpperCase(line).find("<DIR>") != std::string::npos;
  size_t split = line.find(' ', 38);
  if (split == std::string_view::npos) split = line.rfind(' ');
  if (split == std::string_view::npos) return false;
  entry.Name = std::string(line.substr(split + 1));
  const std::string before = Trim(line.substr(0, split));
  const size_t lastBlank = before.rfind(' ');
  const std::optional<int64_t> size =
      DosByteCount(lastBlank == std::string::npos ? before : before.substr(lastBlank + 1));
  entry.Size = size ? std::to_string(*size) : "";
  entry.Attributes.clear();
  return !Trim(entry.Name).empty();
}

// Type, bracketed attributes, owner, size, month, day, time or year, name; nine fields when
// one more column stands before the size.
bool ParseBracketLine(std::string_view line, TListingEntry& entry) {
  if (line.size() <= 20) return false;
  std::string text = CollapseBlanks(line);
  const int fieldCount = FieldCount(text, ' ');
  std::replace(text.begin(), text.end(), ' ', '|');
  const auto field = [&text](int n) { return Trim(SeparatedField(n, text, '|')); };
  switch (text[0]) {
    case '-':
      entry.IsDirectory = false;
      break;
    case 'd':
      entry.IsDirectory = true;
      break;
    default:
      return false;
  }
  entry.Attributes = field(2);
  const int firstDateField = fieldCount == 9 ? 6 : 5;
  entry.Size = field(firstDateField - 1);
  entry.Name = field(firstDateField + 3);
  entry.DateWritten = field(firstDateField) + " " + field(firstDateField + 1) + " " + field(firstDateField + 2);
  entry.Date = UnixDateText(entry.DateWritten);
  return true;
}

// Reads the fixed DOS date and time patterns, whatever the user's locale says.
class TDosDateTimeScanner {
 public:
  explicit TDosDateTimeScanner(std::string_view text) : text_(text) {}

  // "MM-DD" or "MM-DD-YYYY", and then the end of the text or a time.
  std::optional<TDateTime> DateAndTime() {
    int month = 0;
    int day = 0;
    int year = 0;
    int yearDigits = 0;
    if (!Number(month) || !Char('-') || !Number(day)) return std::nullopt;
    int currentYear = 0;
    int currentMonth = 0;
    int currentDay = 0;
    DecodeDate(Now(), currentYear, currentMonth, currentDay);
    if (Char('-')) {
      if (!Number(year, &yearDigits)) return std::nullopt;
      if (yearDigits <= 2) year += currentYear / 100 * 100;
    } else {
      year = currentYear;
    }
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) return std::nullopt;
    SkipBlanks();
    if (pos_ == text_.size()) return date;
    const std::optional<TDateTime> time = Time();
    if (!time) return std::nullopt;
    return date + *time;
  }

  // A time that takes up the whole text.
  std::optional<TDateTime> TimeAlone() {
    const std::optional<TDateTime> time = Time();
    SkipBlanks();
    if (!time || pos_ != text_.size()) return std::nullopt;
    return time;
  }

 private:
  // "HH:MM" or "HH:MM:SS", with "AM" or "PM" before or after; text after it is left unread.
  std::optional<TDateTime> Time() {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int halfDay = HalfDay();
    if (!Number(hour) || !Char(':') || !Number(minute)) return std::nullopt;
    if (Char(':') && !Number(second)) return std::nullopt;
    if (halfDay < 0) halfDay = HalfDay();
    if (halfDay >= 0) {
      if (hour < 1 || hour > 12) return std::nullopt;
      hour = hour % 12 + halfDay;
    }
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, 0, time)) return std::nullopt;
    return time;
  }

  // 0 after "AM", 12 after "PM" (any case, blanks before it skipped); -1 when neither follows.
  int HalfDay() {
    const size_t start = pos_;
    SkipBlanks();
    const std::string_view mark = text_.substr(pos_, 2);
    if (SameText(mark, "AM") || SameText(mark, "PM")) {
      pos_ += 2;
      return SameText(mark, "PM") ? 12 : 0;
    }
    pos_ = start;
    return -1;
  }

  // Decimal digits after optional blanks; longer runs than any date or time holds fail.
  bool Number(int& value, int* digitCount = nullptr) {
    constexpr size_t maxDigits = 9;
    SkipBlanks();
    const size_t start = pos_;
    value = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      if (pos_ - start == maxDigits) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (digitCount) *digitCount = static_cast<int>(pos_ - start);
    return pos_ > start;
  }

  bool Char(char c) {
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

TListingFormat DetectListingFormatOf(const std::vector<std::string>& lines) {
  const auto sample =
      std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return !Trim(line).empty(); });
  if (sample == lines.end()) return lfUnix;
  const std::string_view text = *sample;
  const auto startsWith = [text](std::string_view prefix) { return SameText(text.substr(0, prefix.size()), prefix); };
  if (startsWith("- [") || startsWith("d [")) return lfBracket;
  if (startsWith("volume")) return lfMvs;  // "Volume in drive" as well
  if (!text.empty() && IsDigit(text[0])) return lfDos;
  return lfUnix;  // a listing that begins with "total" among the rest
}

bool ParseListingLine(uint8_t format, std::string_view line, std::string& name, std::string& size,
                      std::string& date, std::string& attributes, bool& isDirectory, std::string* dateWritten) {
  try {
    TListingEntry entry;
    bool accepted = false;
    switch (format) {
      case lfUnix:
        accepted = ParseUnixLine(std::string(line), entry);
        break;
      case lfMvs:
        accepted = ParseMvsLine(line, entry);
        break;
      case lfDos:
        accepted = ParseDosLine(line, entry);
        break;
      case lfBracket:
        accepted = ParseBracketLine(line, entry);
        break;
      default:
        break;
    }
    if (!accepted) return false;
    name = std::move(entry.Name);
    size = std::move(entry.Size);
    date = std::move(entry.Date);
    if (dateWritten) *dateWritten = std::move(entry.DateWritten);
    attributes = std::move(entry.Attributes);
    isDirectory = entry.IsDirectory;
    return true;
  } catch (...) {
    return false;
  }
}

std::string FillUnixLinkCount(std::string line) {
  if (line.size() >= 15 && line.compare(10, 5, "     ") == 0) line[13] = '1';
  return line;
}

std::string ListingWord(std::string_view text, int n) {
  const std::string words = CollapseBlanks(Trim(text));
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const size_t blank = words.find(' ', start);
    if (blank == std::string::npos) return {};
    start = blank + 1;
  }
  return words.substr(start, words.find(' ', start) - start);
}

std::string ListingToken(std::string_view text, int n) {
  std::string rest(text);
  for (int i = 0; i < n; ++i) {
    const size_t blank = rest.find(' ');
    if (blank == std::string::npos) return {};
    rest = Trim(std::string_view(rest).substr(blank + 1));
  }
  return Trim(std::string_view(rest).substr(0, rest.find(' ')));
}

int32_t ListingTokenNumber(std::string_view text, int n) { return DecimalInt(ListingToken(text, n)).value_or(-1); }

size_t LastPosition(std::string_view sub, std::string_view text) {
  if (sub.empty() || text.empty()) return 0;
  const size_t found = text.rfind(sub);
  return found == std::string_view::npos ? 0 : found + 1;
}

int MonthNumber(std::string_view text) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < months.size(); ++i) {
    if (SameText(text, months[i])) return static_cast<int>(i) + 1;
  }
  return -1;
}

int FieldCount(std::string_view text, char separator) {
  const std::string trimmed = TrimRight(text);
  if (trimmed.empty()) return 0;
  return 1 + static_cast<int>(std::count(trimmed.begin(), trimmed.end(), separator));
}

std::string SeparatedField(int n, std::string_view text, char separator) {
  const int count = FieldCount(text, separator);
  if (n < 1 || n > count) return {};
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = text.find(separator, start) + 1;
  if (n == count) return std::string(text.substr(start));
  return std::string(text.substr(start, text.find(separator, start) - start));
}

std::optional<TDateTime> ParseUnixDate(std::string_view text) {
  const TDateTime now = Now();
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(now, year, month, day);
  if (const int written = MonthNumber(ListingToken(text, 0)); written != -1) month = written;
  if (const int written = ListingTokenNumber(text, 1); written != -1) day = written;
  int hour = 0;
  int minute = 0;
  const std::string last = ListingToken(text, 2);
  if (const size_t colon = last.find(':'); colon != std::string::npos) {
    hour = DecimalInt(std::string_view(last).substr(0, colon)).value_or(0);
    minute = DecimalInt(std::string_view(last).substr(colon + 1)).value_or(0);
  } else if (const int written = ListingTokenNumber(text, 2); written != -1) {
    year = written;
  }
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, 0, 0, time)) time = 0;
  const auto inYear = [&](int y) -> std::optional<TDateTime> {
    TDateTime date = 0;
    if (!TryEncodeDate(y, month, day, date)) return std::nullopt;
    return date + time;
  };
  // Listings leave the year out for recent dates: one that would lie ahead is last year's.
  const std::optional<TDateTime> result = inYear(year);
  if (result && *result - now > 1.0) return inYear(year - 1);
  return result;
}

TDateTime ParseDosDateTime(std::string_view text) {
  if (std::optional<TDateTime> value = TDosDateTimeScanner(text).DateAndTime()) return *value;
  if (std::optional<TDateTime> value = TDosDateTimeScanner(text).TimeAlone()) return *value;
  return Now();
}

std::string StripLinkTarget(std::string_view name) {
  std::string result(name);
  const size_t arrow = result.find("->");
  if (arrow != std::string::npos) result.erase(arrow, 999);
  return TrimRight(result);
}

std::string EntryName(std::string_view name, std::string_view attributes) {
  return attributes.starts_with('l') ? StripLinkTarget(name) : std::string(name);
}

std::string LinkTargetText(std::string_view name) {
  const size_t arrow = name.find("->");
  return arrow == std::string_view::npos ? std::string() : std::string(name.substr(arrow));
}
