// Text helpers: ASCII casing, trimming, replacing, path names and integer conversion.
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

TEST(TextTest, CasingAndTrimmingFollowAsciiRules) {
  EXPECT_EQ(UpperCase("ab\xC3\xA1z"), "AB\xC3\xA1Z");  // bytes above 127 stay as they are
  EXPECT_EQ(LowerCase("AbZ"), "abz");
  EXPECT_TRUE(SameText("Remove Source", "REMOVE source"));
  // SameText compares whole strings, so a matching prefix is not enough.
  EXPECT_FALSE(SameText("Host", "Hosts"));
  // The string is built with length 10 so that its trailing NUL is part of it. Trim must strip
  // that control character, the leading one, tabs, spaces and line ends from both sides.
  EXPECT_EQ(Trim(std::string("\x01\t a b \r\n\0", 10)), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(TextTest, ReplaceAllNoCase) {
  struct Case {
    const char* text;
    const char* oldText;
    const char* newText;
    const char* expected;
  };
  // Each case is text, search, replacement and result. Matching ignores case: "L" replaces both
  // lowercase l's, and "bC" removes "bc" and "BC". An empty search string leaves the text as it
  // is.
  const Case cases[] = {
      {"Hello", "L", "x", "Hexxo"},
      {"Hello", "", "x", "Hello"},
      {"dir/sub/file.txt", "/", "\\", "dir\\sub\\file.txt"},
      {"ABCabc", "bC", "", "Aa"},
      // Every search starts again at the beginning: "aab" -> "ab" -> "b".
      {"aab", "ab", "b", "b"},
      {"none", "x", "y", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAllNoCase(c.text, c.oldText, c.newText), c.expected) << c.text << " / " << c.oldText;
  }
}

TEST(TextTest, FileNameOfPath) {
  // The name is what follows the last '/' or '\'. A colon does not separate, so "C:file" and the
  // times in the report name stay whole, and a trailing slash gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b\\c:d", "b\\c:d"}, {"name.txt", "name.txt"}, {"/srv/in/", ""}, {"C:file", "C:file"}, {"", ""},
      {"out/report-12:30:00.csv", "report-12:30:00.csv"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(FileNameOfPath(path), name) << path;
}

TEST(TextTest, ParseInteger) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  };
  // Accepted forms are decimal, hex after 0x, 0X or $, each with an optional sign. The whole int64
  // range parses, one past it fails, and any space, fraction or suffix makes the whole text fail.
  const Case cases[] = {
      {"21", 21},
      {"0x15", 21},
      {"0X15", 21},
      {"$15", 21},
      {"$fF", 255},
      {"-$10", -16},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"$G", std::nullopt},
      {"12 ", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
      {"15h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextTest, Int32ConversionsKeepToTheirRange) {
  // ParseInt32 keeps to the 32-bit range: INT32_MIN parses, while 2^31 gives no value.
  EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
  // StrToIntDef takes the same hex forms and returns the default only when parsing fails.
  EXPECT_EQ(StrToIntDef("0x15", 7), 21);
  EXPECT_EQ(StrToIntDef("abc", 7), 7);
  // 4294967296 is 2^32, which only the 64-bit conversion can hold. The throwing conversions quote
  // the text in their message.
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296);
  try {
    StrToInt("abc");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'abc' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt64("x"), EConvertError);
}

}  // namespace
