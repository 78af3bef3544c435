/*
 * Table-driven tests of the reply-text helpers: reading a reply code, spotting a coded line,
 * telling when a multi-line reply is complete, finding a byte count in an opening reply, and
 * picking a delimited field. Each table pairs an input with its expected result, and SCOPED_TRACE
 * names the input in any failure.
 */
#include "ftp/ReplyText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace {

// Leading zeros are skipped and the digits stop at the first non-digit. A line with no leading
// digit, with a sign, with a run too big for 32 bits or with more than ten digits gives 0. The top
// accepted code is 32767.
TEST(ReplyCodeOf, ReadsTheLeadingDigits) {
  const struct {
    const char* line;
    int16_t code;
  } cases[] = {
      {"230 Logged in.\r\n", 230},
      {"0230 Logged in.\r\n", 230},
      {"226-Transfer complete\r\n", 226},
      {"421 Disconnected", 421},
      {"32767 highest", 32767},
      {"Welcome\r\n", 0},
      {"-1 no sign", 0},
      {"", 0},
      {"9999999999 no 32-bit number", 0},
      {"00000000001 only ten digits count", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ReplyCodeOf(c.line), c.code);
  }
}

// A run that fits but exceeds int16_t raises ERangeError with this fixed text; ADD_FAILURE records
// any case that returns instead.
TEST(ReplyCodeOf, NumbersBeyondSixteenBitsAreRangeErrors) {
  for (const char* line : {"99999 x\r\n", "32768 x", "12345678901 eleven digits"}) {
    SCOPED_TRACE(line);
    try {
      ReplyCodeOf(line);
      ADD_FAILURE() << "no range error";
    } catch (const ERangeError& e) {
      EXPECT_STREQ(e.what(), "Range check error");
    }
  }
}

// Exactly three digits must open the line, followed by a space, a dash or the end of the line.
TEST(HasReplyCode, WantsThreeDigitsAndThenABlankADashOrTheEnd) {
  const struct {
    const char* line;
    bool coded;
  } cases[] = {
      {"220 Ready\r\n", true}, {"220-Hello\r\n", true}, {"226\r\n", true},    {"421", true},
      {"Welcome\r\n", false},  {" 220 b\r\n", false},   {"\r\n", false},     {"2200 x", false},
      {"22 x", false},          {"22a x", false},         {"220:x", false},     {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(HasReplyCode(c.line), c.coded);
  }
}

// The lines of a reply as they come; `ends` is the line (from 0) that completes it.
TEST(TReplyReader, EndsAMultiLineReplyOnlyAtItsOwnNumberAndABlank) {
  const struct {
    std::vector<std::string> lines;
    size_t ends;
  } cases[] = {
      {{"220 Ready\r\n"}, 0},
      {{"Welcome\r\n"}, 0},  // a line without a number is a reply of its own: a failing one
      {{"\r\n"}, 0},
      {{"220-a\r\n", " b\r\n", "220 c\r\n"}, 2},
      {{"150-Opening\r\n", "for file a.bin\r\n", "150 (10000 bytes)\r\n"}, 2},
      {{"220-a\r\n", "220-b\r\n", "221 other\r\n", "\r\n", "220 c\r\n"}, 4},
      {{"226-a\r\n", "2260 no\r\n", "226\r\n"}, 2},
      {{"230-a\r\n", "230 b"}, 1},  // the last line came without its line end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    TReplyReader reader;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(reader.Take(c.lines[i]), i >= c.ends) << "line " << i;
    EXPECT_TRUE(reader.Complete());
  }
}

// The letter case of the word does not matter. In "150 BYTES follow" the nearest digits are the
// reply code itself, and a line with no digits or with an int64 overflow gives 0.
TEST(ParseByteCount, TakesTheDigitsNearestBeforeTheFirstByteWord) {
  const struct {
    const char* reply;
    int64_t count;
  } cases[] = {
      {"150 Opening data connection for a.zip (12345 bytes)\r\n", 12345},
      {"150 Opening BINARY mode data connection for big.iso (4294967296 bytes)\r\n", 4294967296},
      {"150 Opening data connection for 9000000000000000000.bin (1 Bytes)", 1},
      {"150 BYTES follow\r\n", 150},
      {"125 size 1024byte, 7 more bytes", 1024},
      {"150 Opening data connection\r\n", 0},
      {"bytes 123 follow", 0},
      {"150 Here come 99999999999999999999 bytes", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ParseByteCount(c.reply), c.count);
  }
}

// Only a "(N bytes)" group counts, and the last one on the line wins. Anything else gives
// std::nullopt rather than 0, so a zero size stays distinct from no size.
TEST(AnnouncedSize, TakesOnlyASizeWrittenAsNBytesInParentheses) {
  const struct {
    const char* reply;
    std::optional<int64_t> size;
  } cases[] = {
      {"150 Opening BINARY mode data connection for a.bin (300000 bytes).\r\n", 300000},
      {"150 Opening BINARY mode data connection for big (5368709120 Bytes)\r\n", 5368709120},
      {"150 (0 bytes)", 0},
      {"150 Opening for x (12 bytes).bin (1234 bytes)\r\n", 1234},  // the last one on the line
      {"150 36.1 kbytes to download\r\n", std::nullopt},
      {"150 Opening data connection for bytes.bin\r\n", std::nullopt},
      {"150 BYTES follow\r\n", std::nullopt},
      {"150 about 1234 bytes\r\n", std::nullopt},
      {"125 Data connection already open. Transfer starting.\r\n", std::nullopt},
      {"150 (99999999999999999999 bytes)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(AnnouncedSize(c.reply), c.size);
  }
}

// Fields count from 1 and each single delimiter splits, so "a  b" has an empty field 2. An index
// of 0, or one past the last field, gives "".
TEST(ExtractDelimitedField, SplitsAtSingleDelimiters) {
  const struct {
    const char* text;
    char delimiter;
    int index;
    const char* field;
  } cases[] = {
      {"CWD /pub/incoming", ' ', 1, "CWD"},
      {"PWD", ' ', 1, "PWD"},
      {"MKD new dir", ' ', 3, "dir"},
      {"a  b", ' ', 2, ""},
      {"a  b", ' ', 3, "b"},
      {"a b", ' ', 3, ""},
      {"a,b", ',', 0, ""},
      {"", ' ', 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.index));
    EXPECT_EQ(ExtractDelimitedField(c.text, c.delimiter, c.index), c.field);
  }
}

}  // namespace
