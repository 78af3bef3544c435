// Jobs whose transfers fail: cut data connections resumed 10 seconds later, final replies
// that do not confirm, a server that vanishes, and the re-dial before a retry. Each test
// waits out one 10-second retry wait, so each has its own folders and server and can run
// beside the others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "tests/e2e/AgentRun.h"
#include "tests/e2e/TransferFixtures.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Watchdog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

constexpr const char* kUnconfirmed = "426 Not confirmed.";
constexpr const char* kPort = R"(PORT 127,0,0,1,\d+,\d+)";

// A whole log line that begins with the text, as a regular expression.
std::string StartingWith(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)") + ".*";
}

// The sizes of the "Received N Bytes" lines, in order.
std::vector<int64_t> ReceivedCounts(const std::vector<std::string>& lines) {
  static const std::regex received(R"(.* \[TRANSFER\]: Received (\d+) Bytes)");
  std::vector<int64_t> counts;
  std::smatch match;
  for (const std::string& line : lines)
    if (std::regex_match(line, match, received)) counts.push_back(std::stoll(match[1]));
  return counts;
}

// Waits for the first failure of the file and the first retry after it; the retry comes
// after the 10-second wait.
void ExpectRetryTenSecondsAfterFailure(const AgentRun& agent, const std::string& tag, const std::string& remote) {
  ASSERT_TRUE(agent.WaitForLogLine(StartingWith(tag + "*** Failed  "), 15s));
  const Clock::time_point failed = Clock::now();
  ASSERT_TRUE(agent.WaitForLogLine(StartingWith(tag + "Try nr. 1  " + remote), 15s));
  const auto waited = Clock::now() - failed;
  EXPECT_GE(waited, 9500ms);
  EXPECT_LE(waited, 11500ms);
}

TEST(TransferRetry, DownloadCutInTheMiddleIsResumedTenSecondsLater) {
  Watchdog watchdog;
  TempDir remote;
  const std::string content = RandomBytes(1'000'000, 11);
  PutFile(remote.File("big.bin"), content);
  PyftpdlibServer server(remote.Path(), "faulty_server.py", {"--cut-after", "300000", "--on", "RETR"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword);
  AddFiles(job, 0, {{false, "big.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  ExpectRetryTenSecondsAfterFailure(agent, "Download [TRANSFER]: ", "big.bin");
  ASSERT_TRUE(agent.WaitExit(20s));

  EXPECT_TRUE(HoldsBytes(agent.File("big.bin"), content));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: *** Failed  426 "), 1u) << agent.LogBytes();
  EXPECT_EQ(CountLines(lines, Stamped("REST RETR big.bin")), 1u);
  // The retry fetched only what the cut attempt had not: the counts are the plan's listing,
  // the cut attempt, the retry's listing of the file and the retry.
  const std::vector<int64_t> received = ReceivedCounts(lines);
  ASSERT_EQ(received.size(), 4u) << agent.LogBytes();
  const int64_t cut = received[1], rest = received[3];
  EXPECT_GT(cut, 0);
  EXPECT_LT(cut, 1'000'000);
  EXPECT_EQ(cut + rest, 1'000'000);
}

// The opening reply of the download runs over three lines, the middle one without a reply
// code; the data is cut and the server says 426. The file is not done, so its remote source
// stays; the retry completes it, and only then is the source removed.
TEST(TransferRetry, AMultiLineOpeningThenA426KeepsTheSourceUntilTheRetryCompletesTheFile) {
  Watchdog watchdog;
  TempDir remote;
  const std::string content = RandomBytes(1'000'000, 18);
  PutFile(remote.File("big.bin"), content);
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--cut-after", "300000", "--orderly-close", "--on", "RETR", "--multi-line-opening"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, 0, {{false, "big.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitForLogLine(StartingWith("Download [TRANSFER]: *** Failed  426 "), 15s)) << agent.LogBytes();
  EXPECT_TRUE(HoldsBytes(remote.File("big.bin"), content)) << "the source of a failed attempt stays";
  ASSERT_TRUE(agent.WaitExit(25s));

  EXPECT_TRUE(HoldsBytes(agent.File("big.bin"), content));
  EXPECT_FALSE(fs::exists(remote.File("big.bin"))) << "removed once the retry has completed the file";
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: *** Failed"), 1u) << agent.LogBytes();
  EXPECT_EQ(CountLines(lines, Stamped("for file big.bin")), 2u) << "both opening replies are logged whole";
  const std::optional<size_t> retry = FindLine(lines, "Download [TRANSFER]: Try nr. 1  big.bin");
  const std::optional<size_t> removal = FindLine(lines, "Remove remote source file [TRANSFER]: big.bin");
  ASSERT_TRUE(retry && removal) << agent.LogBytes();
  EXPECT_LT(*retry, *removal);
}

// Servers that say 226 for copies that are not whole: a download cut without a size in its
// opening reply (also of a name without a dot, which a listing's mask filter drops), a
// download with more bytes than it announced, an upload of which only half was stored. No source goes with such a copy; the retry completes the file, and only then
// is the source removed.
TEST(TransferRetry, ACopyThatIsNotWholeKeepsItsSourceUntilARetryCompletesIt) {
  Watchdog watchdog;
  const struct {
    const char* name;
    bool download;
    std::vector<std::string> options;
    const char* file = "a.bin";
  } cases[] = {
      {"cut without a size, then 226", true,
       {"--cut-after", "300000", "--orderly-close", "--final-reply", "226 Transfer complete.", "--on", "RETR"}},
      {"a name without a dot cut without a size, then 226", true,
       {"--cut-after", "300000", "--orderly-close", "--final-reply", "226 Transfer complete.", "--on", "RETR"}, "data"},
      {"more than announced, then 226", true, {"--extra-bytes", "5000", "--multi-line-opening", "--on", "RETR"}},
      {"half an upload stored, then 226", false, {"--store-half", "--on", "STOR"}},
  };
  const std::string content = RandomBytes(1'000'000, 19);
  std::vector<std::unique_ptr<TempDir>> remotes;
  std::vector<std::unique_ptr<PyftpdlibServer>> servers;
  std::vector<std::unique_ptr<AgentRun>> agents;
  for (const auto& c : cases) {
    const TempDir& remote = *remotes.emplace_back(std::make_unique<TempDir>());
    AgentRun& agent = *agents.emplace_back(std::make_unique<AgentRun>());
    PutFile(c.download ? remote.File(c.file) : agent.File(c.file), content);
    PyftpdlibServer& server =
        *servers.emplace_back(std::make_unique<PyftpdlibServer>(remote.Path(), "faulty_server.py", c.options));
    START_SERVER_OR_SKIP(server);
    JobText job;
    job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
    AddFiles(job, c.download ? 0 : 1, {{false, c.download ? c.file : agent.File(c.file), c.download ? agent.Folder() : ""}});
    agent.Start({agent.WriteJob(job)});
  }
  const auto source = [&](size_t i) {
    return cases[i].download ? remotes[i]->File(cases[i].file) : agents[i]->File(cases[i].file);
  };
  const auto tag = [&](size_t i) { return cases[i].download ? "Download [TRANSFER]: " : "Upload [TRANSFER]: "; };
  // Every first attempt fails before any retry, 10 seconds later, can complete a file.
  for (size_t i = 0; i < agents.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(agents[i]->WaitForLogLine(StartingWith(tag(i) + std::string("*** Failed  ")), 8s))
        << agents[i]->LogBytes();
    EXPECT_TRUE(HoldsBytes(source(i), content)) << "the source of a copy that is not whole stays";
  }
  for (size_t i = 0; i < agents.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const AgentRun& agent = *agents[i];
    ASSERT_TRUE(agents[i]->WaitExit(25s)) << agent.LogBytes();
    EXPECT_TRUE(HoldsBytes(cases[i].download ? agent.File(cases[i].file) : remotes[i]->File(cases[i].file), content))
        << agent.LogBytes();
    EXPECT_FALSE(fs::exists(source(i))) << "removed once the retry has completed the file";
    EXPECT_EQ(CountLinesStartingWith(WithoutDateTime(agent.LogLines()), tag(i) + std::string("*** Failed")), 1u)
        << agent.LogBytes();
  }
}

TEST(TransferRetry, UploadCutInTheMiddleIsResumedTenSecondsLater) {
  Watchdog watchdog;
  TempDir remote;
  PyftpdlibServer server(remote.Path(), "faulty_server.py", {"--cut-after", "300000", "--on", "STOR"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  const std::string content = RandomBytes(1'000'000, 12);
  PutFile(agent.File("up.bin"), content);
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword);
  AddFiles(job, 1, {{false, agent.File("up.bin"), ""}});
  agent.Start({agent.WriteJob(job)});
  ExpectRetryTenSecondsAfterFailure(agent, "Upload [TRANSFER]: ", "up.bin");
  ASSERT_TRUE(agent.WaitExit(20s));

  EXPECT_TRUE(HoldsBytes(remote.File("up.bin"), content));
  EXPECT_TRUE(HoldsBytes(agent.File("up.bin"), content)) << "without Remove Source the source stays";
  EXPECT_THAT(NamesIn(agent.Folder()), testing::Not(testing::Contains(HasSubstr("up.bin$"))))
      << "the resume writes nothing beside its source";
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  // The cut shows as the server's 426, or, when it comes while bytes are still being
  // handed over, as the failed send itself.
  EXPECT_EQ(CountLinesStartingWith(lines, "Upload [TRANSFER]: *** Failed  426 ") +
                CountLines(lines, "Upload [TRANSFER]: *** Failed  Transfer failed..."),
            1u)
      << agent.LogBytes();
  EXPECT_EQ(CountLines(lines, Stamped("STOR up.bin")), 1u);
  EXPECT_EQ(CountLines(lines, Stamped("APPE up.bin")), 1u) << "the retry appends the rest";
}

constexpr const char* kBusy = "450 Busy.";

// The first RETR or STOR of each file is refused while its destination holds an older
// file of that name, one shorter and one longer than the new file. Nothing of this run
// is in them, so each retry transfers the file from byte 0 instead of continuing the old
// one (old head plus new tail, or a 0-byte "success" over the longer one); only then is
// the source removed.
void RunRefusedFirstTransfer(bool download) {
  TempDir remote;
  AgentRun agent;
  const std::string sources = download ? remote.Path() : agent.File("out");
  const std::string targets = download ? agent.File("in") : remote.Path();
  const std::string shorter = RandomBytes(30'000, 21), longer = RandomBytes(30'000, 22);
  PutFile(sources + "/shorter.bin", shorter);
  PutFile(sources + "/longer.bin", longer);
  PutFile(targets + "/shorter.bin", RandomBytes(10'000, 23));
  PutFile(targets + "/longer.bin", RandomBytes(50'000, 24));
  PyftpdlibServer server(remote.Path(), "faulty_server.py", {"--refuse", kBusy, "--on", download ? "RETR" : "STOR"});
  START_SERVER_OR_SKIP(server);

  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  if (download)
    AddFiles(job, 0, {{false, "shorter.bin", targets}, {false, "longer.bin", targets}});
  else
    AddFiles(job, 1, {{false, sources + "/shorter.bin", ""}, {false, sources + "/longer.bin", ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(40s));

  EXPECT_TRUE(HoldsBytes(targets + "/shorter.bin", shorter)) << agent.LogBytes();
  EXPECT_TRUE(HoldsBytes(targets + "/longer.bin", longer));
  EXPECT_THAT(NamesIn(sources), testing::IsEmpty()) << "removed once their copies were whole";
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  const std::string tag = download ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
  EXPECT_EQ(CountLines(lines, tag + "*** Failed  " + kBusy), 2u);
  // Neither a resumed download ("REST") nor an appending upload ("APPE").
  EXPECT_EQ(CountLinesStartingWith(lines, Stamped("REST")) + CountLinesStartingWith(lines, Stamped("APPE")), 0u);
}

TEST(TransferRetry, ADownloadRefusedBeforeItsFirstByteStartsAgainFromByteZero) {
  Watchdog watchdog;
  RunRefusedFirstTransfer(true);
}

TEST(TransferRetry, AnUploadRefusedBeforeItsFirstByteStartsAgainFromByteZero) {
  Watchdog watchdog;
  RunRefusedFirstTransfer(false);
}

// A text file moved in ASCII type has other line ends on the two sides, so a byte count of
// one side is no offset in the other: the retry of a cut ASCII transfer starts again from
// byte 0, and the copy is the whole text in the target's line ends.
void RunCutAsciiTransfer(bool download) {
  TempDir remote;
  AgentRun agent;
  std::string unixText, networkText;
  for (int line = 0; line < 40'000; ++line) {
    const std::string text = "line " + std::to_string(line) + " of the text";
    unixText += text + "\n";
    networkText += text + "\r\n";
  }
  const std::string source = download ? remote.File("notes.txt") : agent.File("out/notes.txt");
  const std::string target = download ? agent.File("in/notes.txt") : remote.File("notes.txt");
  PutFile(source, download ? unixText : networkText);
  fs::create_directories(agent.File("in"));
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--cut-after", "300000", "--orderly-close", "--on", download ? "RETR" : "STOR"});
  START_SERVER_OR_SKIP(server);

  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  if (download)
    AddFiles(job, 0, {{true, "notes.txt", agent.File("in")}});
  else
    AddFiles(job, 1, {{true, source, ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(30s)) << agent.LogBytes();

  EXPECT_TRUE(HoldsBytes(target, unixText)) << agent.LogBytes();
  EXPECT_FALSE(fs::exists(source)) << "removed once its copy was whole";
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, download ? "Download [TRANSFER]: Try nr. 1" : "Upload [TRANSFER]: Try nr. 1"),
            1u);
  EXPECT_EQ(CountLinesStartingWith(lines, Stamped("REST")) + CountLinesStartingWith(lines, Stamped("APPE")), 0u);
}

TEST(TransferRetry, ACutAsciiDownloadStartsAgainFromByteZero) {
  Watchdog watchdog;
  RunCutAsciiTransfer(true);
}

TEST(TransferRetry, ACutAsciiUploadStartsAgainFromByteZero) {
  Watchdog watchdog;
  RunCutAsciiTransfer(false);
}

// The upload was accepted and cut, and the server keeps no partial file: its listing of
// the name in the retry answers 550. That means nothing is there, so the retry sends the
// file whole instead of failing every 10 seconds; the listing before the removal finds it.
TEST(TransferRetry, ARefusedListingInAnUploadRetryMeansNothingIsThere) {
  Watchdog watchdog;
  TempDir remote;
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--cut-after", "100000", "--on", "STOR", "--discard-cut"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  const std::string content = RandomBytes(400'000, 29);
  PutFile(agent.File("up.bin"), content);
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, 1, {{false, agent.File("up.bin"), ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(25s));

  EXPECT_TRUE(HoldsBytes(remote.File("up.bin"), content));
  EXPECT_FALSE(fs::exists(agent.File("up.bin")));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, "Upload [TRANSFER]: *** Failed"), 1u) << agent.LogBytes();
  EXPECT_EQ(CountLines(lines, Stamped("LIST up.bin")), 2u);
  EXPECT_EQ(CountLinesStartingWith(lines, Stamped("550 ")), 1u);
  EXPECT_EQ(CountLines(lines, Stamped("STOR up.bin")), 2u);
}

// Entries with relative, absolute and no remote folders, each file's first attempt
// refused while the control connection stays up: every attempt starts from the login
// folder and goes to its own entry's folder (no "CWD in" from inside in, no file of "in"
// in "/abs", no file of the login folder fetched in "/sub").
TEST(TransferRetry, EveryAttemptGoesToItsOwnEntrysFolder) {
  Watchdog watchdog;
  TempDir remote;
  const std::string a = RandomBytes(3000, 30), b = RandomBytes(4000, 31), c = RandomBytes(5000, 32);
  PutFile(remote.File("a.bin"), a);
  PutFile(remote.File("sub/c.bin"), c);
  PutFile(remote.File("in/b.bin"), b);
  PutFile(remote.File("sub/a.bin"), "the wrong a.bin");
  fs::create_directories(remote.File("abs"));
  // A server for each agent: refusals are counted by file name, and each agent has its own.
  PyftpdlibServer downServer(remote.Path(), "faulty_server.py", {"--refuse", kBusy, "--on", "RETR"});
  PyftpdlibServer upServer(remote.Path(), "faulty_server.py", {"--refuse", kBusy, "--on", "STOR"});
  START_SERVER_OR_SKIP(downServer);
  START_SERVER_OR_SKIP(upServer);

  AgentRun downloader, uploader;
  JobText down;
  down.Server(downServer.Port(), kTestUser, kTestPassword);
  AddFiles(down, 0, {{false, "a.bin", downloader.Folder()}, {false, "/sub/c.bin", downloader.Folder()},
                     {false, "in/b.bin", downloader.Folder()}});
  PutFile(uploader.File("x.bin"), b);
  PutFile(uploader.File("y.bin"), c);
  JobText up;
  up.Server(upServer.Port(), kTestUser, kTestPassword);
  AddFiles(up, 1, {{false, uploader.File("x.bin"), "in"}, {false, uploader.File("y.bin"), "/abs"}});
  downloader.Start({downloader.WriteJob(down)});
  uploader.Start({uploader.WriteJob(up)});
  ASSERT_TRUE(downloader.WaitExit(50s)) << downloader.LogBytes();
  ASSERT_TRUE(uploader.WaitExit(30s)) << uploader.LogBytes();

  EXPECT_TRUE(HoldsBytes(downloader.File("a.bin"), a)) << downloader.LogBytes();
  EXPECT_TRUE(HoldsBytes(downloader.File("c.bin"), c));
  EXPECT_TRUE(HoldsBytes(downloader.File("b.bin"), b));
  EXPECT_TRUE(HoldsBytes(remote.File("in/x.bin"), b)) << uploader.LogBytes();
  EXPECT_TRUE(HoldsBytes(remote.File("abs/y.bin"), c));
  EXPECT_FALSE(fs::exists(remote.File("abs/x.bin")));
  for (const AgentRun* agent : {&downloader, &uploader}) {
    const std::vector<std::string> lines = WithoutDateTime(agent->LogLines());
    EXPECT_EQ(CountLinesStartingWith(lines, Stamped("550 ")), 0u) << agent->LogBytes();
    EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: Try nr. 2") +
                  CountLinesStartingWith(lines, "Upload [TRANSFER]: Try nr. 2"),
              0u)
        << agent->LogBytes();
  }
}

// The server answers RETR with 150 and never opens the data connection: after the job's
// time-out the attempt fails and takes the control connection with it, so the retry logs
// in afresh, reaches the entry's relative folder from the login folder once and lists the
// file again.
TEST(TransferRetry, AStalledDataConnectionTimesOutAndTheRetryLogsInAgain) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  const auto login = [&] {
    server.Reply("220 Ready\r\n").Expect("USER u").Reply("331 Password\r\n").Expect("PASS p").Reply("230 In\r\n");
  };
  login();
  server.Expect("PWD").Reply("257 \"/home\" is the current directory\r\n")
      .Expect("CWD in").Reply("250 OK\r\n")
      .ExpectMatch(kPort).Reply("200 OK\r\n")
      .Expect("LIST a.bin").Reply("150 Listing\r\n")
      .SendData("-rw-r--r--   1 ftp      ftp             5 Jan 01 12:00 a.bin\r\n").Reply("226 Done\r\n")
      .Expect("TYPE I").Reply("200 OK\r\n")
      .ExpectMatch(kPort).Reply("200 OK\r\n")
      .Expect("RETR a.bin").Reply("150 Opening (5 bytes)\r\n")
      .ExpectClose();
  login();
  server.Expect("CWD in").Reply("250 OK\r\n")
      .ExpectMatch(kPort).Reply("200 OK\r\n")
      .Expect("LIST a.bin").Reply("150 Listing\r\n")
      .SendData("-rw-r--r--   1 ftp      ftp             5 Jan 01 12:00 a.bin\r\n").Reply("226 Done\r\n")
      .Expect("TYPE I").Reply("200 OK\r\n")
      .ExpectMatch(kPort).Reply("200 OK\r\n")
      .Expect("RETR a.bin").Reply("150 Opening (5 bytes)\r\n").SendData("hello").Reply("226 Done\r\n")
      .Expect("QUIT").Reply("221 Bye\r\n").ExpectClose();
  server.Start();

  AgentRun agent;
  JobText job;
  job.Server(server.Port(), "u", "p").Set("FTP", "TimeOut", 1000);
  AddFiles(job, 0, {{false, "in/a.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(20s)) << agent.LogBytes();
  server.Finish();

  EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), "hello"));
  EXPECT_THAT(WithoutDateTime(agent.LogLines()),
              testing::Contains("Download [TRANSFER]: *** Failed  Connection Timed Out"))
      << agent.LogBytes();
}

// After the first file the control connection goes: its removal, or the next file's
// "TYPE", gets no answer within the job's time-out. The next file is not given up with
// the job for that: its first attempt fails, and its retry logs in again and fetches it.
TEST(TransferRetry, AConnectionLostBetweenFilesIsLoggedInAgainForTheNextFile) {
  Watchdog watchdog;
  const struct {
    const char* unanswered;
    bool removed;
  } cases[] = {{"DELE a.bin", false}, {"TYPE I", true}};
  std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
  std::vector<std::unique_ptr<AgentRun>> agents;
  for (const auto& c : cases) {
    ScriptedFtpServer& server = *servers.emplace_back(std::make_unique<ScriptedFtpServer>(30s));
    const auto login = [&] {
      server.Reply("220 Ready\r\n").Expect("USER u").Reply("331 Password\r\n").Expect("PASS p").Reply("230 In\r\n");
    };
    const auto list = [&](const std::string& name) {
      server.ExpectMatch(kPort).Reply("200 OK\r\n").Expect("LIST " + name).Reply("150 Listing\r\n")
          .SendData("-rw-r--r--   1 ftp      ftp             3 Jan 01 12:00 " + name + "\r\n").Reply("226 Done\r\n");
    };
    const auto retrieve = [&](const std::string& name, const std::string& data) {
      server.Expect("TYPE I").Reply("200 OK\r\n").ExpectMatch(kPort).Reply("200 OK\r\n")
          .Expect("RETR " + name).Reply("150 Opening\r\n").SendData(data).Reply("226 Done\r\n");
    };
    login();
    list("a.bin");
    list("b.bin");
    retrieve("a.bin", "one");
    list("a.bin");
    if (c.removed) server.Expect("DELE a.bin").Reply("250 Deleted\r\n");
    server.Expect(c.unanswered).ExpectClose();
    login();
    list("b.bin");
    retrieve("b.bin", "two");
    list("b.bin");
    server.Expect("DELE b.bin").Reply("250 Deleted\r\n").Expect("QUIT").Reply("221 Bye\r\n").ExpectClose();
    server.Start();

    AgentRun& agent = *agents.emplace_back(std::make_unique<AgentRun>());
    JobText job;
    job.Server(server.Port(), "u", "p").Set("FTP", "TimeOut", 1000).Set("FTP", "Remove Source", 1);
    AddFiles(job, 0, {{false, "a.bin", agent.Folder()}, {false, "b.bin", agent.Folder()}});
    agent.Start({agent.WriteJob(job)});
  }
  for (size_t i = 0; i < agents.size(); ++i) {
    const AgentRun& agent = *agents[i];
    ASSERT_TRUE(agents[i]->WaitExit(20s)) << agent.LogBytes();
    servers[i]->Finish();
    EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), "one")) << cases[i].unanswered;
    EXPECT_TRUE(HoldsBytes(agent.File("b.bin"), "two")) << agent.LogBytes();
    EXPECT_THAT(WithoutDateTime(agent.LogLines()), testing::Contains("Download [TRANSFER]: *** Failed  Not Connected"))
        << agent.LogBytes();
  }
}

// The server answers RETR with 150 and closes the control connection: the attempt fails
// at once, and the retry logs in again and fetches the file.
TEST(TransferRetry, AControlConnectionClosedAfterTheOpeningReplyIsLoggedInAgain) {
  Watchdog watchdog;
  const std::string content = RandomBytes(20'000, 18);
  ScriptedFtpServer server(30s);
  server.SetLogin("user", "secret");
  server.PutFile("/a.bin", content);
  server.AddFault({.Command = "RETR", .CloseControl = true});
  server.Serve().Start();

  AgentRun agent;
  JobText job;
  job.Server(server.Port(), "user", "secret");
  AddFiles(job, 0, {{false, "a.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(25s));
  server.Stop();

  EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), content));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: *** Failed  "), 1u) << agent.LogBytes();
  const std::optional<size_t> retry = FindLine(lines, "Download [TRANSFER]: Try nr. 1  a.bin");
  ASSERT_TRUE(retry) << agent.LogBytes();
  EXPECT_TRUE(FindLine(std::vector<std::string>(lines.begin() + *retry, lines.end()), Stamped("USER user")))
      << "the retry logs in again";
  const std::vector<std::string> commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS secret"), 2);
}

// The scripted server's side of the login as "u" with the password "p".
ScriptedFtpServer& ScriptLogin(ScriptedFtpServer& server) {
  return server.Reply("220 Ready\r\n").Expect("USER u").Reply("331 Password\r\n").Expect("PASS p").Reply("230 In\r\n");
}

// A listing of a.bin that gives it the size and the date.
ScriptedFtpServer& ScriptListing(ScriptedFtpServer& server, size_t size, const std::string& date = "Jan 01 12:00") {
  return server.ExpectMatch(kPort).Reply("200 OK\r\n").Expect("LIST a.bin").Reply("150 Listing\r\n")
      .SendData("-rw-r--r--   1 ftp      ftp      " + std::to_string(size) + " " + date + " a.bin\r\n")
      .Reply("226 Done\r\n");
}

// Runs each job against its scripted server, all at once (each waits out its retries): the
// job moves a.bin with Remove Source, in ASCII type where `ascii` says so; the dialogues
// must end with the agent's QUIT.
void RunScriptedJobs(std::vector<std::unique_ptr<ScriptedFtpServer>>& servers, std::vector<std::unique_ptr<AgentRun>>& agents,
                     bool download, const std::vector<bool>& ascii = {}) {
  for (size_t i = 0; i < servers.size(); ++i) {
    servers[i]->Expect("QUIT").Reply("221 Bye\r\n").ExpectClose();
    servers[i]->Start();
    AgentRun& agent = *agents[i];
    JobText job;
    job.Server(servers[i]->Port(), "u", "p").Set("FTP", "Remove Source", 1);
    AddFiles(job, download ? 0 : 1,
             {{i < ascii.size() && ascii[i], download ? "a.bin" : agent.File("a.bin"), download ? agent.Folder() : ""}});
    agent.Start({agent.WriteJob(job)});
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    ASSERT_TRUE(agents[i]->WaitExit(40s)) << agents[i]->LogBytes();
    servers[i]->Finish();
  }
}

// A download is done only when its copy has the size the server lists for it: a copy too
// short or too long fails its attempt, although the server said 226, and the remote source
// stays. In ASCII type, where line ends only grow on the wire, fewer bytes than listed came
// short. The retry lists the file again: the same size and date resume a short image copy;
// a new size or date (the file changed on the server), a refused listing, or a copy at or
// past the listed size start from byte 0, as do the retries after a refused "REST". Before
// its removal the file is listed once more, as it was when the copy was judged.
TEST(TransferRetry, ADownloadIsDoneOnlyAtItsListedSize) {
  Watchdog watchdog;
  const std::string before = RandomBytes(4000, 40), changed = RandomBytes(5000, 41), swapped = RandomBytes(4000, 43);
  std::string text, wire;  // a text with LF line ends, and as it goes over the wire
  for (int line = 0; line < 1000; ++line) {
    text += "ab\n";
    wire += "ab\r\n";
  }
  const struct {
    const char* name;
    std::string sent;                // the first attempt's bytes, which the server confirms
    std::string now;                 // the file when the retry lists it
    std::optional<size_t> restart;   // the retry's "REST"; nothing: none, from byte 0
    const char* failure;
    bool relisted = true;            // false: the retry's listing is refused
    const char* date = "Jan 01 12:00";  // the date the retry's listing gives the file
    bool restRefused = false;        // the retry's "REST" is answered 502; the next retry follows
    bool ascii = false;
  } cases[] = {
      {"short", before.substr(0, 2000), before, 2000, "File has 2000 Bytes, 4000 listed"},
      {"short, then changed on the server", before.substr(0, 2000), changed, std::nullopt,
       "File has 2000 Bytes, 4000 listed"},
      {"short, then replaced on the server by as many bytes", before.substr(0, 2000), swapped, std::nullopt,
       "File has 2000 Bytes, 4000 listed", true, "Mar 05 11:30"},
      {"too long", before + "surplus", before, std::nullopt, "File has 4007 Bytes, 4000 listed"},
      {"too long, then no size listed", before + "surplus", before, std::nullopt, "File has 4007 Bytes, 4000 listed",
       false},
      {"short, then REST refused", before.substr(0, 2000), before, 2000, "File has 2000 Bytes, 4000 listed", true,
       "Jan 01 12:00", true},
      {"ASCII, short on the wire", wire.substr(0, 2000), wire, std::nullopt, "Received 2000 Bytes, 4000 listed", true,
       "Jan 01 12:00", false, true},
  };
  std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
  std::vector<std::unique_ptr<AgentRun>> agents;
  std::vector<bool> ascii;
  for (const auto& c : cases) {
    ScriptedFtpServer& server = *servers.emplace_back(std::make_unique<ScriptedFtpServer>(30s));
    agents.emplace_back(std::make_unique<AgentRun>());
    ascii.push_back(c.ascii);
    const std::string type = c.ascii ? "TYPE A" : "TYPE I";
    ScriptListing(ScriptLogin(server), before.size());
    server.Expect(type).Reply("200 OK\r\n").ExpectMatch(kPort).Reply("200 OK\r\n");
    server.Expect("RETR a.bin").Reply("150 Opening\r\n").SendData(c.sent).Reply("226 Done\r\n");
    if (c.relisted)
      ScriptListing(server, c.now.size(), c.date);
    else
      server.ExpectMatch(kPort).Reply("200 OK\r\n").Expect("LIST a.bin").Reply("550 Not now\r\n");
    server.Expect(type).Reply("200 OK\r\n").ExpectMatch(kPort).Reply("200 OK\r\n");
    if (c.restRefused) {
      server.Expect("REST " + std::to_string(*c.restart)).Reply("502 No restarts\r\n");
      ScriptListing(server, c.now.size(), c.date).Expect(type).Reply("200 OK\r\n").ExpectMatch(kPort).Reply("200 OK\r\n");
    } else if (c.restart) {
      server.Expect("REST " + std::to_string(*c.restart)).Reply("350 Restarting\r\n");
    }
    const size_t from = c.restRefused ? 0 : c.restart.value_or(0);
    server.Expect("RETR a.bin").Reply("150 Opening\r\n").SendData(c.now.substr(from)).Reply("226 Done\r\n");
    ScriptListing(server, c.now.size(), c.date).Expect("DELE a.bin").Reply("250 Deleted\r\n");
  }
  RunScriptedJobs(servers, agents, true, ascii);
  for (size_t i = 0; i < agents.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(HoldsBytes(agents[i]->File("a.bin"), cases[i].ascii ? text : cases[i].now)) << agents[i]->LogBytes();
    EXPECT_THAT(WithoutDateTime(agents[i]->LogLines()),
                testing::Contains(std::string("Download [TRANSFER]: *** Failed  ") + cases[i].failure));
  }
}

// An upload is done only when its copy is whole: its source is as it was when its send
// began, and before that source is removed the server lists the size sent. Otherwise the
// attempt fails although the server said 226, and the source stays; the retry appends what
// the server lacks of an unchanged source, else sends the source as it is now from byte 0.
// Where the listing gives no size, the 226 stands; a source someone else removed meanwhile
// has nothing left to lose, and its copy stands too. A listing that is cut (a lost
// connection, a 4xx) tells nothing: the attempt fails and the retry lists again. After a
// refused "APPE" the retries send the file from byte 0.
TEST(TransferRetry, AnUploadSourceIsRemovedOnlyForAWholeCopyOfItAsItIs) {
  Watchdog watchdog;
  const std::string content = RandomBytes(1000, 42), added = "nineteen more bytes";
  const auto send = [](ScriptedFtpServer& s, const std::string& command) -> ScriptedFtpServer& {
    return s.Expect("TYPE I").Reply("200 OK\r\n").ExpectMatch(kPort).Reply("200 OK\r\n").Expect(command)
        .Reply("150 Ok\r\n").ReceiveData();
  };
  const struct {
    const char* name;
    std::function<void(ScriptedFtpServer&, const std::string& source)> script;  // after the login
    std::vector<std::string> uploads;
    const char* failure;  // the first failure; "": none
    size_t failed = 1;    // attempts that fail
  } cases[] = {
      {"half stored",
       [&](ScriptedFtpServer& s, const std::string&) {
         ScriptListing(send(s, "STOR a.bin").Reply("226 Done\r\n"), 500);
         ScriptListing(send(ScriptListing(s, 500), "APPE a.bin").Reply("226 Done\r\n"), 1000);
       },
       {content, content.substr(500)}, "Remote file has 500 Bytes, 1000 sent"},
      {"more stored",
       [&](ScriptedFtpServer& s, const std::string&) {
         ScriptListing(send(s, "STOR a.bin").Reply("226 Done\r\n"), 1500);
         ScriptListing(send(ScriptListing(s, 1500), "STOR a.bin").Reply("226 Done\r\n"), 1000);
       },
       {content, content}, "Remote file has 1500 Bytes, 1000 sent"},
      {"the source grows before the 226",
       [&](ScriptedFtpServer& s, const std::string& source) {
         send(s, "STOR a.bin").Do("add to the source", [=] { std::ofstream(source, std::ios::app) << added; });
         ScriptListing(send(s.Reply("226 Done\r\n"), "STOR a.bin").Reply("226 Done\r\n"), 1019);
       },
       {content, content + added}, "Source changed while it was sent"},
      {"the source grows while its copy is listed",
       [&](ScriptedFtpServer& s, const std::string& source) {
         send(s, "STOR a.bin").Reply("226 Done\r\n").ExpectMatch(kPort).Reply("200 OK\r\n").Expect("LIST a.bin");
         s.Do("add to the source", [=] { std::ofstream(source, std::ios::app) << added; }).Reply("150 Listing\r\n");
         s.SendData("-rw-r--r--   1 ftp      ftp      1000 Jan 01 12:00 a.bin\r\n").Reply("226 Done\r\n");
         ScriptListing(send(s, "STOR a.bin").Reply("226 Done\r\n"), 1019);
       },
       {content, content + added}, "Source changed while it was sent"},
      {"the source is removed by someone else before the 226",
       [&](ScriptedFtpServer& s, const std::string& source) {
         send(s, "STOR a.bin").Do("remove the source", [=] { fs::remove(source); });
         ScriptListing(s.Reply("226 Done\r\n"), 1000);
       },
       {content}, ""},
      {"the connection is lost before the listing",
       [&](ScriptedFtpServer& s, const std::string&) {
         send(s, "STOR a.bin").Reply("226 Done\r\n").ExpectMatch(kPort).CloseControl();
         ScriptListing(send(ScriptListing(ScriptLogin(s), 500), "APPE a.bin").Reply("226 Done\r\n"), 1000);
       },
       {content, content.substr(500)}, "421 Disconnected"},
      {"the listing is cut",
       [&](ScriptedFtpServer& s, const std::string&) {
         send(s, "STOR a.bin").Reply("226 Done\r\n").ExpectMatch(kPort).Reply("200 OK\r\n").Expect("LIST a.bin");
         s.Reply("150 Listing\r\n").SendData("").Reply("426 Listing aborted\r\n");
         ScriptListing(send(ScriptListing(s, 500), "APPE a.bin").Reply("226 Done\r\n"), 1000);
       },
       {content, content.substr(500)}, "426 Listing aborted"},
      {"APPE refused",
       [&](ScriptedFtpServer& s, const std::string&) {
         ScriptListing(send(s, "STOR a.bin").Reply("226 Done\r\n"), 500);
         ScriptListing(s, 500).Expect("TYPE I").Reply("200 OK\r\n").ExpectMatch(kPort).Reply("200 OK\r\n");
         s.Expect("APPE a.bin").Reply("502 No appends\r\n");
         ScriptListing(send(s, "STOR a.bin").Reply("226 Done\r\n"), 1000);
       },
       {content, content}, "Remote file has 500 Bytes, 1000 sent", 2},
      {"no size listed",
       [&](ScriptedFtpServer& s, const std::string&) {
         send(s, "STOR a.bin").Reply("226 Done\r\n").ExpectMatch(kPort).Reply("200 OK\r\n");
         s.Expect("LIST a.bin").Reply("550 No such file\r\n");
       },
       {content}, ""},
      {"an MVS listing, whose lines give no size",
       [&](ScriptedFtpServer& s, const std::string&) {
         send(s, "STOR a.bin").Reply("226 Done\r\n").ExpectMatch(kPort).Reply("200 OK\r\n");
         s.Expect("LIST a.bin").Reply("150 Listing\r\n")
             .SendData("Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n"
                       "WYL001 3390   2023/11/20  1   15  FB      80  3120  PS  a.bin\r\n")
             .Reply("226 Done\r\n");
       },
       {content}, ""},
      {"half stored beside a longer A.BIN: the line named exactly a.bin counts",
       [&](ScriptedFtpServer& s, const std::string&) {
         send(s, "STOR a.bin").Reply(std::string(kUnconfirmed) + "\r\n").ExpectMatch(kPort).Reply("200 OK\r\n");
         s.Expect("LIST a.bin").Reply("150 Listing\r\n")
             .SendData("-rw-r--r--   1 ftp      ftp      800 Jan 01 12:00 A.BIN\r\n"
                       "-rw-r--r--   1 ftp      ftp      500 Jan 01 12:00 a.bin\r\n")
             .Reply("226 Done\r\n");
         ScriptListing(send(s, "APPE a.bin").Reply("226 Done\r\n"), 1000);
       },
       {content, content.substr(500)}, kUnconfirmed},
  };
  std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
  std::vector<std::unique_ptr<AgentRun>> agents;
  for (const auto& c : cases) {
    ScriptedFtpServer& server = *servers.emplace_back(std::make_unique<ScriptedFtpServer>(30s));
    const AgentRun& agent = *agents.emplace_back(std::make_unique<AgentRun>());
    PutFile(agent.File("a.bin"), content);
    c.script(ScriptLogin(server), agent.File("a.bin"));
  }
  RunScriptedJobs(servers, agents, false);
  for (size_t i = 0; i < agents.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<std::string> uploads = servers[i]->Uploads();
    EXPECT_TRUE(uploads == cases[i].uploads) << uploads.size() << " uploads, the last of "
                                             << (uploads.empty() ? 0 : uploads.back().size()) << " bytes";
    EXPECT_FALSE(fs::exists(agents[i]->File("a.bin"))) << "removed once its copy was whole";
    const std::vector<std::string> lines = WithoutDateTime(agents[i]->LogLines());
    const std::string failure = cases[i].failure;
    EXPECT_EQ(CountLinesStartingWith(lines, "Upload [TRANSFER]: *** Failed"), failure.empty() ? 0u : cases[i].failed);
    if (!failure.empty()) {
      EXPECT_THAT(lines, testing::Contains("Upload [TRANSFER]: *** Failed  " + failure));
    }
  }
}

// Every transfer ends with a 426 although all its bytes went through: the file is never
// done, so its source stays, and the job retries until the program is closed.
void RunUnconfirmedTransfer(bool download) {
  TempDir remote;
  const std::string content = RandomBytes(50'000, 13);
  AgentRun agent;
  KeepDeletedJobFile(agent);
  const std::string source = download ? remote.File("a.bin") : agent.File("a.bin");
  PutFile(source, content);
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--final-reply", kUnconfirmed, "--times", "1000", "--on", download ? "RETR" : "STOR,APPE"});
  START_SERVER_OR_SKIP(server);

  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, download ? 0 : 1, {{false, download ? "a.bin" : source, download ? agent.Folder() : "/"}});
  agent.Start({agent.WriteJob(job)});
  const std::string tag = download ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
  const std::string failure = tag + "*** Failed  " + kUnconfirmed;
  ASSERT_TRUE(WaitUntil([&] { return CountLines(agent.LogLines(), failure) == 2; }, 25s)) << agent.LogBytes();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.WaitExit(5s, kNotAllDone));

  EXPECT_TRUE(HoldsBytes(source, content)) << "the source of an unconfirmed transfer stays";
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLines(lines, failure), 2u);
  EXPECT_EQ(CountLines(lines, tag + "Try nr. 1  a.bin"), 1u);
  EXPECT_EQ(CountLinesStartingWith(lines, tag + "Try nr. 2"), 0u);
  EXPECT_EQ(CountLinesStartingWith(lines, "Remove "), 0u) << agent.LogBytes();
  EXPECT_EQ(FinishedWhenDeleted(agent), "1");
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

TEST(TransferRetry, UnconfirmedDownloadKeepsItsRemoteSource) {
  Watchdog watchdog;
  RunUnconfirmedTransfer(true);
}

TEST(TransferRetry, UnconfirmedUploadKeepsItsLocalSource) {
  Watchdog watchdog;
  RunUnconfirmedTransfer(false);
}

// The server goes away after the first attempt and never comes back; closing the program
// during the wait ends the job: marked finished, job file deleted, no further attempt.
TEST(TransferRetry, ClosingTheProgramEndsTheRetriesOfAVanishedServer) {
  Watchdog watchdog;
  TempDir remote;
  PutFile(remote.File("big.bin"), RandomBytes(400'000, 14));
  PyftpdlibServer server(remote.Path(), "faulty_server.py", {"--cut-after", "100000", "--on", "RETR"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  KeepDeletedJobFile(agent);
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword);
  AddFiles(job, 0, {{false, "big.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  const std::string failure = "Download [TRANSFER]: *** Failed  ";
  ASSERT_TRUE(agent.WaitForLogLine(StartingWith(failure), 15s));
  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return CountLinesStartingWith(agent.LogLines(), failure) == 2; }, 15s))
      << agent.LogBytes();
  const Clock::time_point closed = Clock::now();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.WaitExit(5s, kNotAllDone));
  EXPECT_LT(Clock::now() - closed, 3s) << "the close ends the 10-second wait";

  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, failure), 2u) << agent.LogBytes();
  EXPECT_EQ(CountLines(lines, "Download [TRANSFER]: Try nr. 1  big.bin"), 1u);
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: Try nr. 2"), 0u);
  EXPECT_EQ(lines.back(), Stamped("Disconnected !"));
  EXPECT_EQ(FinishedWhenDeleted(agent), "1");
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

// Re-dialling is asked for but names no phone-book entry: after the first failure and the
// wait, the file is given up, and with it the job; the second file is never attempted.
TEST(TransferRetry, ActiveDialupWithoutAServiceGivesUpTheJob) {
  Watchdog watchdog;
  TempDir remote;
  PutFile(remote.File("a.bin"), RandomBytes(1000, 15));
  PutFile(remote.File("b.bin"), RandomBytes(1000, 16));
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--final-reply", kUnconfirmed, "--times", "1000", "--on", "RETR"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  KeepDeletedJobFile(agent);
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("DIALUP", "Active", 1);
  AddFiles(job, 0, {{false, "a.bin", agent.Folder()}, {false, "b.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(25s, kNotAllDone));

  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  const std::optional<size_t> couldNotDial =
      FindLine(lines, "Re-Dial [TRANSFER]: Could not dial - No dialup information provided !");
  ASSERT_TRUE(couldNotDial) << agent.LogBytes();
  EXPECT_EQ(LineBefore(lines, *couldNotDial), std::string("Download [TRANSFER]: *** Failed  ") + kUnconfirmed);
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: Try nr."), 0u);
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: b.bin"), 0u);
  EXPECT_EQ(FinishedWhenDeleted(agent), "1");
}

// With the test provider loaded under the provider's name, the agent dials the job's
// entry before the retry, which then completes the file.
TEST(TransferRetry, RedialsTheServiceBeforeTheRetry) {
#ifndef RAS_TEST_PROVIDER
  GTEST_SKIP() << "the dial-up test provider is not built";
#else
  Watchdog watchdog;
  TempDir remote;
  const std::string content = RandomBytes(20'000, 17);
  PutFile(remote.File("a.bin"), content);
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--final-reply", kUnconfirmed, "--times", "1", "--on", "RETR"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  fs::create_symlink(RAS_TEST_PROVIDER, agent.File("libskarvel-ras.so"));
  const std::string dials = agent.File("ras-calls.log");
  WriteFileBytes(agent.File("scenario.txt"), "entry Testnet\nnotice 0 0\nnotice 8192 0\nlog " + dials + "\n");
  agent.Environment["LD_LIBRARY_PATH"] = agent.Folder();
  agent.Environment["SKARVEL_RAS_SCENARIO"] = agent.File("scenario.txt");
  agent.Start({agent.WriteJob(RedialJob(server.Port(), agent, "Testnet", "dial-secret"))});
  ASSERT_TRUE(agent.WaitExit(30s));

  ExpectRedialedRetryCompleted(agent, content);
  EXPECT_THAT(agent.LogBytes(), testing::Not(HasSubstr("dial-secret")));
  const std::string calls = ReadFileBytes(dials);
  EXPECT_THAT(calls, HasSubstr("RasDialA entry=Testnet"));
  EXPECT_THAT(calls, HasSubstr("user=dialer"));
#endif
}

}  // namespace
