// Text helpers shared by every subsystem. Text is bytes; case rules are ASCII.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);  // equal without regard to case

// Removes leading and trailing characters with codes 0 to 32.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Every occurrence of oldText (found without regard to case) replaced by newText, searching
// again from the start after each replacement. An empty oldText is never found.
// newText must not contain oldText.
std::string ReplaceAllNoCase(std::string_view text, std::string_view oldText, std::string_view newText);

// The text after the last "/" of a path; the whole path when it has none. On Linux "\"
// and ":" are ordinary characters of a name.
std::string FileNameOfPath(std::string_view path);

// Integer conversion as the profile functions and the job file use it: optional sign,
// decimal, or hexadecimal after "0x", "0X" or "$". Fails on anything else or on overflow.
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<int32_t> ParseInt32(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
// Raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
