#include "ftp/FileMask.h"

#include <gtest/gtest.h>

namespace {

TEST(MatchesFileMask, FollowsTheMaskRules) {
  const struct {
    const char* name;
    const char* masks;
    bool matches;
  } cases[] = {
      {"README.TXT", "*.txt", true},         // name and mask are lower-cased
      {"FILE.TXT", "file.txt", true},        // equal without wildcards
      {"readme", "*.*", true},               // "." appended to a name without one
      {"readme", "readme", false},           // matched as "readme."
      {"readme", "readme.", true},
      {"abc", "a*c", false},                 // the last literal must end "abc."
      {"abc.txt", "a*t", true},
      {"a", "?", false},                     // the appended "." is a second character
      {"a", "?.", true},
      {"report1.doc", "report?.doc", true},
      {"report.doc", "report?.doc", false},  // "?" takes the "."
      {"a.txt.bak", "*.txt", false},
      {"a.txt.txt", "*.txt", true},
      {"axc.ayc", "*a?c", false},            // no backtracking
      {"banana.txt", "*an*", true},          // a trailing "*" takes any rest
      {"x.tmp", "*.doc;*.tmp", true},
      {"readme.txt", "", true},              // an empty mask text is "*"
      {"readme.txt", ";", false},            // the only mask is empty
      {"abc.txt", "*.txt;", true},
      {"data.txt", " *.txt", false},         // blanks belong to the mask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / '" + c.masks + "'");
    EXPECT_EQ(MatchesFileMask(c.name, c.masks), c.matches);
  }
}

TEST(MatchesMaskList, NoListOrAnEmptyListMatchesEveryName) {
  const std::vector<std::string> empty;
  for (const char* name : {"", "x", "A.B"}) {
    EXPECT_TRUE(MatchesMaskList(name, nullptr)) << name;
    EXPECT_TRUE(MatchesMaskList(name, &empty)) << name;
  }
}

TEST(MatchesMask, WithoutTheAppendedDot) {
  EXPECT_FALSE(MatchesMask("readme", "*.*"));
  EXPECT_FALSE(MatchesMask("readme", ""));
  EXPECT_TRUE(MatchesMask("", "*"));
  EXPECT_FALSE(MatchesMask("Readme.txt", "readme.txt"));  // case counts here
}

TEST(ParseMaskList, SplitsLowerCasesAndSorts) {
  const struct {
    const char* masks;
    std::vector<std::string> list;
  } cases[] = {
      {"", {"*"}},
      {"*.TXT;A.doc", {"*.txt", "a.doc"}},
      {"b;a;b;", {"a", "b", "b"}},
      {"x;;y", {"", "x", "y"}},
      {";", {""}},
      {" *.txt ", {" *.txt "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.masks);
    std::vector<std::string> list = {"left over"};
    ParseMaskList(c.masks, list);
    EXPECT_EQ(list, c.list);
  }
}

}  // namespace
