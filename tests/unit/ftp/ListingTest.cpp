// ListDirectory against the scripted server: what a listing keeps, files and reports, and
// how a refusal and a cancel end it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/Watchdog.h"
#include "tests/unit/ftp/FtpClientHarness.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

std::string FileLine(const std::string& name, int size, const char* date = "Jan 05 12:00") {
  char line[100];
  std::snprintf(line, sizeof line, "-rw-r--r--   1 ftp      ftp      %8d %s %s", size, date, name.c_str());
  return line;
}

const std::string kSubLine = "drwxr-xr-x   2 ftp      ftp          4096 Jan 05 12:00 sub";

ScriptedFtpServer& ScriptListing(ScriptedFtpServer& server, const std::string& listLine, const std::string& data) {
  return server.ExpectMatch("PORT 127,0,0,1,\\d+,\\d+")
      .Reply("200 PORT ok\r\n")
      .Expect(listLine)
      .Reply("150 Here it comes\r\n")
      .SendData(data)
      .Reply("226 Listing sent\r\n");
}

TEST(ListDirectory, KeepsEveryLineAndFilesTheEntriesThatMatch) {
  Watchdog watchdog;
  // A blank line is reported but not kept; the last line comes without its line end.
  const std::string data = "total 2\r\n" + kSubLine + "\r\n" + FileLine("a.txt", 1234) + "\r\n\r\n" +
                           FileLine("b.bin", 99) + "\r\n" + FileLine("c.txt", 7);
  ScriptedFtpServer server;
  ScriptListing(ScriptLogin(server), "LIST *.txt", data);
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  std::vector<std::string> items;
  r.Client.OnListItem = [&](const std::string& line) { items.push_back(line); };
  r.Client.Connect();
  r.Client.ListDirectory("*.txt", true, "");

  const std::vector<std::string> kept = {"total 2", kSubLine, FileLine("a.txt", 1234), FileLine("b.bin", 99),
                                         FileLine("c.txt", 7)};
  EXPECT_EQ(items.size(), 6u);
  std::string saved;
  for (const std::string& line : kept) saved += line + "\r\n";
  EXPECT_EQ(ReadFileBytes(RemoteDirPath), saved);
  EXPECT_THAT(r.Client.FileNames, ElementsAre("a.txt", "c.txt"));
  EXPECT_THAT(r.Client.FileSizes, ElementsAre("1234", "7"));
  EXPECT_THAT(r.Client.DirNames, IsEmpty());
  EXPECT_EQ(r.Client.ListingFormat, lfUnix);
  EXPECT_EQ(r.Client.TransferSize, static_cast<int64_t>(data.size()));
  EXPECT_THAT(r.LogFrom("PORT"),
              ElementsAre(StartsWith("PORT 127,0,0,1,"), "200 PORT ok\r\n", "LIST *.txt", "150 Here it comes\r\n",
                          "<start>", "<stop>", "Received " + std::to_string(data.size()) + " Bytes",
                          "226 Listing sent\r\n", "<success list>"));
  EXPECT_FALSE(r.Client.RetrievingList);
  EXPECT_EQ(r.Client.DataSocket, nullptr);

  r.Client.Disconnect();
  server.Finish();
}

// A 1xx reply after the listing is not its final reply: the next command gets its own.
TEST(ListDirectory, ReadsPastAPreliminaryReplyToTheFinalOne) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).ExpectMatch("PORT 127,0,0,1,\\d+,\\d+").Reply("200 PORT ok\r\n").Expect("LIST");
  server.Reply("150 Here it comes\r\n").SendData(FileLine("a.txt", 1) + "\r\n").Reply("110 Marker\r\n");
  server.Reply("226 Listing sent\r\n").Expect("PWD").Reply("257 \"/\"\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  r.Client.ListDirectory("", true, "");
  EXPECT_THAT(r.Client.FileNames, ElementsAre("a.txt"));
  EXPECT_TRUE(r.Logged("226 Listing sent\r\n"));
  EXPECT_EQ(r.Client.Transaction("PWD"), "257 \"/\"\r\n");
  r.Client.Disconnect();
  server.Finish();
}

TEST(ListDirectory, APartialListingTouchesNothingButItsLastLine) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptListing(ScriptLogin(server), "LIST", FileLine("a.txt", 1) + "\r\n");
  ScriptListing(server, "LIST b*", FileLine("b.txt", 2) + "\r\n\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  r.Client.ListDirectory("", true, "");
  const size_t logged = r.Log.size();
  r.Client.ListDirectory("b*", false, "");

  EXPECT_EQ(LastListingLine, FileLine("b.txt", 2));
  EXPECT_THAT(r.Client.FileNames, ElementsAre("a.txt"));
  EXPECT_EQ(ReadFileBytes(RemoteDirPath), FileLine("a.txt", 1) + "\r\n");
  // Only the replies and the events of the data phase; no "PORT", "LIST", "Received" or success.
  EXPECT_THAT(std::vector<std::string>(r.Log.begin() + logged, r.Log.end()),
              ElementsAre("200 PORT ok\r\n", "150 Here it comes\r\n", "<start>", "<stop>"));
  r.Client.Disconnect();
  server.Finish();
}

TEST(ListDirectory, ACancelWhileLinesAreReadKeepsTheEntriesReadSoFar) {
  Watchdog watchdog;
  std::string data;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) data += FileLine(name, 10) + "\r\n";
  ScriptedFtpServer server;
  ScriptListing(ScriptLogin(server), "LIST", data);
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  int items = 0;
  r.Client.OnListItem = [&](const std::string&) {
    if (++items == 2) r.Client.AbortTransfer();  // the user's Cancel
  };
  r.Client.Connect();
  r.Client.ListDirectory("", true, "");

  EXPECT_THAT(r.Client.FileNames, ElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(ReadFileBytes(RemoteDirPath), FileLine("a.txt", 10) + "\r\n" + FileLine("b.txt", 10) + "\r\n");
  EXPECT_EQ(r.Count("<stop>"), 2);
  EXPECT_TRUE(r.Logged("226 Listing sent\r\n"));
  EXPECT_TRUE(r.Logged("<success list>"));
  r.Client.Disconnect();
  server.Finish();
}

// A listing without a line tells nothing of the server's layout: the first listing that
// has a line tells it, here the DOS layout, whose lines the Unix one would reject.
TEST(ListDirectory, AListingWithoutALineLeavesTheLayoutToTheNextOne) {
  const std::string dosLine = "01-15-24  10:30AM                 1234 a.txt";
  for (const std::string first : {"", "\r\n  \r\n"}) {
    SCOPED_TRACE(testing::PrintToString(first));
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptListing(ScriptLogin(server), "LIST *.none", first);
    ScriptListing(server, "LIST *.txt", dosLine + "\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    r.Client.Connect();
    r.Client.ListDirectory("*.none", true, "");
    EXPECT_EQ(r.Client.ListingFormat, lfUnknown);
    r.Client.ListDirectory("*.txt", true, "");
    EXPECT_EQ(r.Client.ListingFormat, lfDos);
    EXPECT_THAT(r.Client.FileNames, ElementsAre("a.txt"));
    EXPECT_THAT(r.Client.FileSizes, ElementsAre("1234"));
    r.Client.Disconnect();
    server.Finish();
  }
}

// A listing of hundreds of MiB goes to the listing file as it arrives and is filed from
// there line by line: memory stays small however long the listing is. Each block of it
// holds one entry the mask lets through; the rest are device entries, which the parser
// turns away at their first character.
TEST(ListDirectory, AListingOfHundredsOfMiBTakesLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator keeps freed memory for a while";
#endif
  Watchdog watchdog;
  std::string block = FileLine("a.bin", 5) + "\r\n";
  while (block.size() < (64 << 10)) block += "crw-rw-rw-   1 root     root       1,   3 Jan 05 12:00 null\r\n";
  constexpr size_t kBlocks = 4096;  // about 256 MiB
  ScriptedFtpServer server(std::chrono::seconds(60));
  ScriptLogin(server).ExpectMatch("PORT 127,0,0,1,\\d+,\\d+").Reply("200 PORT ok\r\n");
  server.Expect("LIST a.bin").Reply("150 Here it comes\r\n");
  server.SendData(block, {.Repeat = kBlocks}).Reply("226 Listing sent\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  ResetOwnPeakResident();
  const int64_t before = PeakResidentBytes();
  r.Client.ListDirectory("a.bin", true, "");

  EXPECT_LT(PeakResidentBytes() - before, 64 << 20);
  EXPECT_EQ(r.Client.FileNames.size(), kBlocks);
  EXPECT_EQ(std::filesystem::file_size(RemoteDirPath), block.size() * kBlocks);
  r.Client.Disconnect();
  server.Finish();
}

TEST(ListDirectory, ARefusalLeavesAnEmptyListingFile) {
  const struct {
    const char* name;
    bool portRefused;
    const char* reply;
    std::vector<std::string> events;
  } cases[] = {
      {"PORT refused", true, "500 Illegal PORT command\r\n", {"<failure list>"}},
      {"LIST refused", false, "550 No files\r\n", {"<failure list>"}},
      {"LIST unknown", false, "502 Not implemented\r\n", {"<unsupported list>", "<failure list>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).ExpectMatch("PORT .*");
    if (c.portRefused)
      server.Reply(c.reply);
    else
      server.Reply("200 PORT ok\r\n").Expect("LIST").Reply(c.reply);
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    r.HandleFailures(false);
    r.Client.OnUnSupportedFunction = [&](TCmdType type) { r.Log.push_back("<unsupported " + CmdTypeName(type) + ">"); };
    r.Client.OnTransactionStart = [&](TObject*) { ADD_FAILURE() << "data phase began"; };
    r.Client.Connect();
    WriteFileBytes(RemoteDirPath, "an older listing\r\n");
    try {
      r.Client.ListDirectory("", true, "");
      ADD_FAILURE() << "no exception";
    } catch (const FTPException& e) {
      EXPECT_EQ(e.Message, c.reply);
    }
    EXPECT_TRUE(FileExists(RemoteDirPath));
    EXPECT_EQ(ReadFileBytes(RemoteDirPath), "");
    EXPECT_TRUE(r.Client.FileNames.empty());
    EXPECT_EQ(r.Client.ListingFormat, lfUnknown);  // an empty listing tells no layout
    std::vector<std::string> events;
    for (const std::string& entry : r.Log)
      if (entry.starts_with("<")) events.push_back(entry);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(r.Client.DataSocket, nullptr);
    r.Client.Disconnect();
    server.Finish();
  }
}

// The size and date of a file are taken from the line that names it, whatever the mask
// filter lets through: a listing of "a?.bin" that also shows a1.bin, a name without a dot,
// exactly where a line names it so, else letter case aside; a name that only begins like
// another is no other's; a folder or a line without a number gives none. The date is the
// line's own text, so a date that cannot be read (30 February) is as unchanged as any other.
TEST(ListedFile, IsTheLineThatNamesTheFile) {
  const std::string march = "Mar 05 11:30", january = "Jan 05 12:00";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::optional<TListedFile> file;
  } cases[] = {
      {"a?.bin", {FileLine("a1.bin", 1000), FileLine("a?.bin", 500, "Mar 05 11:30")}, TListedFile{500, march}},
      {"data", {FileLine("data", 4000)}, TListedFile{4000, january}},
      {"a.bin", {FileLine("A.BIN", 77)}, TListedFile{77, january}},
      {"data.bin", {FileLine("Data.bin", 500), FileLine("data.bin", 1000)}, TListedFile{1000, january}},
      {"x->y.bin", {FileLine("x", 5), FileLine("x->y.bin", 9)}, TListedFile{9, january}},
      {"x", {FileLine("x->y.bin", 9)}, std::nullopt},
      {"tail.bin ", {FileLine("tail.bin", 1), FileLine("tail.bin ", 2)}, TListedFile{2, january}},
      {"odd.bin", {FileLine("odd.bin", 3, "Feb  30  11:30")}, TListedFile{3, "Feb 30 11:30"}},
      {"sub", {kSubLine}, std::nullopt},
      {"b.bin", {FileLine("a.bin", 5)}, std::nullopt},
      {"c.bin", {"-rw-r--r--   1 ftp      ftp      many Jan 05 12:00 c.bin"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient r;
    r.Client.ListingFormat = lfUnix;
    std::string listing;
    for (const std::string& line : c.lines) listing += line + "\r\n";
    WriteFileBytes(RemoteDirPath, listing);
    EXPECT_EQ(r.Client.ListedFile(c.name), c.file);
  }
}

TEST(ListingCacheFileName, JoinsHostUserKeyAndMaskIntoOneFileName) {
  const struct {
    const char* host;
    const char* user;
    const char* key;
    const char* mask;
    const char* name;
  } cases[] = {
      {"srv1", "u1", "k", "*.txt", "srv1_u1_k_!_txt"},
      {"ftp.example.org", "a b", "k&<1>", "x?:y|\\^", "ftp_example_org_a_b_k__1__x!!y___"},
      {"srv1", "u1", "", "", "srv1_u1__"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient r;
    r.Client.Host = c.host;
    r.Client.UserID = c.user;
    EXPECT_EQ(r.Client.ListingCacheFileName(c.key, c.mask), ExeDir() + "dircache/" + c.name);
  }
}

}  // namespace
