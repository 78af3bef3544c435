// Stopping: the system's close request (SIGTERM) while the job is busy, and a transfer
// log that cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/AgentRun.h"
#include "tests/e2e/TransferFixtures.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Watchdog.h"

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// The time a stopped program may take to end: every wait ends at once on the request.
constexpr auto kPrompt = 3s;

int64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

std::vector<std::string> After(const std::vector<std::string>& lines, const std::string& line) {
  const auto found = std::find(lines.begin(), lines.end(), line);
  return found == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(found + 1, lines.end());
}

// A close request while the plan waits for the reply to "LIST": the wait ends with no
// reply, the data connection is never accepted, and the plan fails, so the loop is not
// reached and the job file is deleted still marked unfinished.
TEST(Stop, ACloseRequestDuringAStalledListingEndsTheJobInOrder) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  server.Reply("220 Ready\r\n")
      .Expect("USER user")
      .Reply("331 Password required\r\n")
      .Expect("PASS secret")
      .Reply("230 Logged in\r\n")
      .ExpectMatch(R"(PORT 127,0,0,1,\d+,\d+)")
      .Reply("200 PORT command successful\r\n")
      .Expect("LIST a.txt")
      .Stall();
  server.Start();
  TempDir local;
  AgentRun agent;
  KeepDeletedJobFile(agent);
  JobText job = JobText().Server(server.Port(), "user", "secret");
  AddFiles(job, 0, {{false, "a.txt", local.Path()}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitForLogLine(std::string(kDateTimePattern) + " \\[TRANSFER\\]: LIST a\\.txt"));

  agent.Signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent.WaitExit(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kPrompt);
  server.Stop();

  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  EXPECT_TRUE(LinesAre(After(log, Stamped("LIST a.txt")),
                       {Stamped("Transaction starts..."), Stamped("Transfer error: Accepting Canceled"), Stamped("QUIT"), Stamped("Request Close Socket"),
                        Stamped("Disconnected by peer !"), Stamped("Request Close Socket"), Stamped("Disconnected !")}));
  EXPECT_EQ(FinishedWhenDeleted(agent), "0");
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

// A server that sends endless data for a file: the close request still ends the program
// within a second, and the job file is deleted as usual.
TEST(Stop, ACloseRequestEndsTheProgramWhileTheServerFloodsIt) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  const char* port = R"(PORT 127,0,0,1,\d+,\d+)";
  server.Reply("220 Ready\r\n")
      .Expect("USER user")
      .Reply("331 Password required\r\n")
      .Expect("PASS secret")
      .Reply("230 Logged in\r\n")
      .ExpectMatch(port)
      .Reply("200 PORT command successful\r\n")
      .Expect("LIST a.bin")
      .Reply("150 Here it comes\r\n")
      .SendData("-rw-r--r-- 1 user group 300000 Jan 01  2024 a.bin\r\n")
      .Reply("226 Done\r\n")
      .Expect("TYPE I")
      .Reply("200 Type set to I\r\n")
      .ExpectMatch(port)
      .Reply("200 PORT command successful\r\n")
      .Expect("RETR a.bin")
      .Reply("150 Opening (300000 bytes)\r\n")
      .FloodData(std::string(1 << 20, 'x'))
      .Stall();
  server.Start();
  AgentRun agent;
  KeepDeletedJobFile(agent);
  JobText job = JobText().Server(server.Port(), "user", "secret");
  AddFiles(job, 0, {{false, "a.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(WaitUntil([&] { return FileSize(agent.File("a.bin")) > (64 << 20); }, 20s)) << agent.LogBytes();

  agent.Signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent.WaitExit(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  server.Stop();
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

// A close request during the 10-second wait before a retry: the wait ends at once, no
// further attempt is made, and the job is marked finished before its file is deleted.
TEST(Stop, ACloseRequestDuringTheRetryDelayEndsTheJobAtOnce) {
  Watchdog watchdog;
  TempDir root;
  WriteFileBytes(root.File("a.txt"), "hello\n");
  VsftpdServer server(root.Path());
  START_SERVER_OR_SKIP(server);
  TempDir local;
  const std::string missingFolder = local.File("missing");
  AgentRun agent;
  KeepDeletedJobFile(agent);
  JobText job = JobText().Server(server.Port(), kTestUser, kTestPassword);
  AddFiles(job, 0, {{false, "a.txt", missingFolder}});
  agent.Start({agent.WriteJob(job)});
  const std::string failed = "Download [TRANSFER]: *** Failed  Cannot create file " + missingFolder + "/a.txt";
  ASSERT_TRUE(agent.WaitForLogLine("Download \\[TRANSFER\\]: \\*\\*\\* Failed .*"));

  agent.Signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent.WaitExit(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kPrompt);

  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  EXPECT_TRUE(LinesAre(After(log, failed), {Stamped("QUIT"), Stamped("Request Close Socket"),
                                            Stamped("Disconnected by peer !"), Stamped("Request Close Socket"),
                                            Stamped("Disconnected !")}));
  EXPECT_EQ(CountLinesStartingWith(log, "Download [TRANSFER]: Try nr."), 0u);
  EXPECT_EQ(FinishedWhenDeleted(agent), "1");
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

// transfer.log is a folder, which no write can open (also for root). The job run stops at
// its first line, before anything is read, written or connected, and the window stays
// open, silently; the close request still ends the program.
TEST(Stop, AnUnwritableLogStopsTheJobRunButNotTheProgram) {
  Watchdog watchdog;
  RefusingPort refusing;
  AgentRun agent;
  std::filesystem::create_directory(agent.LogPath());
  const std::string original = JobText().Server(refusing.Port(), "user", "secret").Text();
  WriteFileBytes(agent.JobFolder() + "/job.ini", original);
  agent.Start({agent.JobFolder() + "/job.ini"});
  EXPECT_TRUE(agent.StillRunningAfter(1s)) << "nothing closes the window";
  const std::vector<std::string> names = agent.JobFolderNames();
  ASSERT_THAT(names, ElementsAre(testing::MatchesRegex("ini-[0-9]{14}\\.sk")));
  EXPECT_EQ(ReadFileBytes(agent.JobFolder() + "/" + names[0]), original) << "\"Finished\" is not written";

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.WaitExit(kPrompt));
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(names[0])) << "the job file is not deleted";
  EXPECT_EQ(agent.Output(), "");

  // Without a job the program ends by itself as usual.
  agent.Start({});
  EXPECT_TRUE(agent.WaitExit(kPrompt));
}

}  // namespace
