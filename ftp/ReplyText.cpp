/*
 * Reads FTP reply lines: the reply code, whether a multi-line reply has ended, announced byte
 * counts, and one field of a delimited text. Digit runs become numbers through from_chars, which
 * must use up the whole run, so that an overflow or stray character gives 0.
 */
#include "ftp/ReplyText.h"

#include <charconv>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits as a number of type T; 0 when it does not fit.
template <typename T>
T DigitRunValue(std::string_view digits) {
  T value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

}  // namespace

int16_t ReplyCodeOf(std::string_view line) {
  constexpr size_t maxDigits = 10;
  size_t count = 0;
  while (count < line.size() && count < maxDigits && IsDigit(line[count])) ++count;
  const int32_t value = DigitRunValue<int32_t>(line.substr(0, count));
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    throw ERangeError();
  }
  return static_cast<int16_t>(value);
}

bool HasReplyCode(std::string_view line) {
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return false;
  // "220" alone qualifies, "220 Ready" too, but "2201" does not.
  return line.size() == 3 || std::string_view(" -\r\n").find(line[3]) != std::string_view::npos;
}

bool TReplyReader::Take(std::string_view line) {
  if (complete_) return true;
  // Only the first line decides: "150-x" stores "150" and waits; "150 x" or "hello" completes at
  // once.
  if (number_.empty()) {
    if (HasReplyCode(line) && line.size() > 3 && line[3] == '-')
      number_ = line.substr(0, 3);
    else
      complete_ = true;
    return complete_;
  }
  // "150-more" keeps waiting; "150 done" or bare "150" ends the reply, while "226 x" does not.
  complete_ = HasReplyCode(line) && line.substr(0, 3) == number_ && (line.size() == 3 || line[3] != '-');
  return complete_;
}

int64_t ParseByteCount(std::string_view reply) {
  const size_t word = UpperCase(reply).find("BYTE");
  if (word == std::string::npos) return 0;
  size_t end = word;
  while (end > 0 && !IsDigit(reply[end - 1])) --end;
  if (end == 0) return 0;
  size_t start = end - 1;
  while (start > 0 && IsDigit(reply[start - 1])) --start;
  return DigitRunValue<int64_t>(reply.substr(start, end - start));
}

std::optional<int64_t> AnnouncedSize(std::string_view reply) {
  const std::string upper = UpperCase(reply);
  std::optional<int64_t> size;
  for (size_t word = upper.find(" BYTES)"); word != std::string::npos; word = upper.find(" BYTES)", word + 1)) {
    size_t start = word;
    while (start > 0 && IsDigit(reply[start - 1])) --start;
    // The digits must sit directly after "("; a later match overwrites size, so the last one wins.
    if (start == word || start == 0 || reply[start - 1] != '(') continue;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(reply.data() + start, reply.data() + word, value);
    if (error == std::errc() && end == reply.data() + word) size = value;
  }
  return size;
}

std::string ExtractDelimitedField(std::string_view text, char delimiter, int index) {
  if (index < 1) return {};
  size_t start = 0;
  // For "a,,b" with ',' index 2 gives "", index 3 gives "b", index 4 gives "".
  for (int field = 1; field < index; ++field) {
    const size_t next = text.find(delimiter, start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  const size_t end = text.find(delimiter, start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}
