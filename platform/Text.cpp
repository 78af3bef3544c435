/*
 * ASCII byte-level text helpers and the integer parser behind the StrTo functions. ParseInteger
 * does all digit work in 64 bits, and ParseInt32 narrows its result. StrToIntDef and StrToInt turn
 * a failure into a fallback or an EConvertError.
 */
#include "platform/Text.h"

#include <limits>

#include "platform/Exceptions.h"

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Cast to unsigned so bytes from 128 up, which are negative as char, are kept rather than trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // A letter beyond the base fails too: 'a' in base 10 gives 10, which is not below 10, so the
  // result is -1.
  return value < base ? value : -1;
}

}  // namespace

std::string UpperCase(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = UpperChar(c);
  return result;
}

std::string LowerCase(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = LowerChar(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

std::string TrimLeft(std::string_view s) {
  size_t start = 0;
  while (start < s.size() && IsTrimmed(s[start])) ++start;
  return std::string(s.substr(start));
}

std::string TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && IsTrimmed(s[end - 1])) --end;
  return std::string(s.substr(0, end));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string ReplaceAllNoCase(std::string_view text, std::string_view oldText, std::string_view newText) {
  std::string result(text);
  if (oldText.empty()) return result;
  const std::string oldUpper = UpperCase(oldText);
  // Each search starts again at the beginning, so a replacement that completes an
  // occurrence together with the text before it is replaced as well.
  for (;;) {
    // UpperChar maps byte for byte, so a position in the uppercased copy is the same position in
    // result. Example: removing "XB" from "xxbb" first gives "xb", and the next pass empties it.
    const size_t pos = UpperCase(result).find(oldUpper);
    if (pos == std::string::npos) return result;
    result.replace(pos, oldText.size(), newText);
  }
}

std::string FileNameOfPath(std::string_view path) {
  const size_t pos = path.rfind('/');
  // A path ending in "/" gives an empty name.
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text fails, and so does a sign or prefix with no digits after it, as in "-", "$" or
  // "0x".
  if (i == text.size()) return std::nullopt;
  // Accumulate towards the negative side, which holds one more value than the positive.
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    // Rejects a step that would go below lowest. In base 10, at value -922337203685477580 digit 8
    // passes and reaches lowest, while digit 9 fails because (lowest + 9) / 10 truncates to
    // -922337203685477579.
    if (value < (lowest + digit) / base) return std::nullopt;
    value = value * base - digit;
  }
  if (negative) return value;
  // Unsigned text for 9223372036854775808 reaches lowest, which has no positive counterpart, so it
  // fails while the negative form succeeds.
  if (value == lowest) return std::nullopt;
  return -value;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  const std::optional<int64_t> value = ParseInteger(text);
  // The range test runs on the 64-bit value, so "2147483648" fails while "-2147483648" passes.
  if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) { return ParseInt32(text).value_or(fallback); }

int32_t StrToInt(std::string_view text) {
  const std::optional<int32_t> value = ParseInt32(text);
  if (!value) throw EConvertError::NotAnInteger(std::string(text));
  return *value;
}

int64_t StrToInt64(std::string_view text) {
  const std::optional<int64_t> value = ParseInteger(text);
  if (!value) throw EConvertError::NotAnInteger(std::string(text));
  return *value;
}
