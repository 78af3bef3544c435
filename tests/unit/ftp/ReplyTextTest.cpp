#include "ftp/ReplyText.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace {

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

TEST(IsContinuationLine, LooksAtTheFirstAndFourthCharacter) {
  const struct {
    const char* line;
    bool continues;
  } cases[] = {
      {"220-Hello\r\n", true}, {" b\r\n", true},      {"abc-def", true},   {"220 Ready\r\n", false},
      {"Welcome\r\n", false},  {"\tindented", false}, {"22-", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsContinuationLine(c.line), c.continues);
  }
}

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
