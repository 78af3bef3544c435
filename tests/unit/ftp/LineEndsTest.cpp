// ASCII type's line ends, block by block: CR LF pairs split between blocks included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/LineEnds.h"

namespace {

TEST(LineEnds, ReceivedTextTakesLfLineEnds) {
  const struct {
    std::vector<std::string> blocks;
    std::string local;
  } cases[] = {
      {{"l1\r\nl2\r\n"}, "l1\nl2\n"},
      {{"l1\nl2\n"}, "l1\nl2\n"},                    // bare LF stays
      {{"a\rb\r\r\n"}, "a\rb\r\n"},                  // a CR without its LF stays
      {{"l1\r", "\nl2"}, "l1\nl2"},                  // CR LF split between blocks
      {{"l1\r", "l2\r", ""}, "l1\rl2\r"},            // a held CR that no LF follows, also at the end
      {{"\r", "\r", "\n"}, "\r\n"},
      {{"", "\r\n", ""}, "\n"},
      {{std::string("\0\r\n\xff", 4)}, std::string("\0\n\xff", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.blocks));
    TTextFromWire text;
    std::string local;
    for (const std::string& block : c.blocks) text.Convert(block, local);
    text.Finish(local);
    EXPECT_EQ(local, c.local);
  }
}

TEST(LineEnds, SentTextTakesCrLfLineEnds) {
  const struct {
    std::vector<std::string> blocks;
    std::string wire;
  } cases[] = {
      {{"l1\nl2\n"}, "l1\r\nl2\r\n"},
      {{"l1\r\nl2\r\n"}, "l1\r\nl2\r\n"},  // not doubled
      {{"a\rb\n\n"}, "a\rb\r\n\r\n"},      // a lone CR stays
      {{"l1\r", "\nl2\n"}, "l1\r\nl2\r\n"},  // CR LF split between blocks
      {{"l1", "\n", "\n"}, "l1\r\n\r\n"},
      {{"", "\n", ""}, "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.blocks));
    TTextToWire text;
    std::string wire;
    for (const std::string& block : c.blocks) text.Convert(block, wire);
    EXPECT_EQ(wire, c.wire);
  }
}

}  // namespace
