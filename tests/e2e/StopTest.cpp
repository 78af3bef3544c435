// Stopping: the system's close request (SIGTERM) while the job is busy, and a transfer
// log that cannot be written.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/Ini.h"
#include "tests/e2e/AgentRun.h"
#include "tests/e2e/TransferFixtures.h"
#include "tests/support/ProcessMemory.h"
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

// The login as "user" with the password "secret", then the "PORT" of the first listing.
ScriptedFtpServer& ScriptLoginAndPort(ScriptedFtpServer& server) {
  return server.Reply("220 Ready\r\n")
      .Expect("USER user")
      .Reply("331 Password required\r\n")
      .Expect("PASS secret")
      .Reply("230 Logged in\r\n")
      .ExpectMatch(R"(PORT 127,0,0,1,\d+,\d+)")
      .Reply("200 PORT command successful\r\n");
}

// A close request while the plan waits for the reply to "LIST": the wait ends with no
// reply, the data connection is never accepted, and the plan fails, so the loop is not
// reached and the job file is deleted still marked unfinished.
TEST(Stop, ACloseRequestDuringAStalledListingEndsTheJobInOrder) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  ScriptLoginAndPort(server)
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
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kPrompt);
  server.Stop();

  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  EXPECT_TRUE(LinesAre(After(log, Stamped("LIST a.txt")),
                       {Stamped("Transaction starts..."), Stamped("Transfer error: Accepting Canceled"), Stamped("QUIT"), Stamped("Request Close Socket"),
                        Stamped("Disconnected by peer !"), Stamped("Request Close Socket"), Stamped("Disconnected !")}));
  EXPECT_EQ(FinishedWhenDeleted(agent), "0");
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

// A close request while a long plan is made from local entries (thousands of them, each
// naming a FIFO, which is skipped without being opened): planning stops within a second,
// no file is started, and the job is marked finished.
TEST(Stop, ACloseRequestWhilePlanningEndsTheJobAtOnce) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  server.Reply("220 Ready\r\n")
      .Expect("USER user").Reply("331 Password required\r\n")
      .Expect("PASS secret").Reply("230 Logged in\r\n")
      .Stall();
  server.Start();
  AgentRun agent;
  KeepDeletedJobFile(agent);
  const std::string fifo = agent.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  constexpr int kEntries = 20000;
  std::string files = "[Files]\r\nType=1\r\nNum=" + std::to_string(kEntries) + "\r\n";
  for (int n = 1; n <= kEntries; ++n) files += "File" + std::to_string(n) + "=" + fifo + "\r\n";
  const std::string job = agent.JobFolder() + "/job.ini";
  WriteFileBytes(job, JobText().Server(server.Port(), "user", "secret").Text() + files);
  agent.Start({job});
  ASSERT_TRUE(agent.WaitForLogLine("Debug: Num Files = " + std::to_string(kEntries)));

  agent.Signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  server.Stop();
  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  EXPECT_LT(CountLinesStartingWith(log, "Debug: Skipped"), static_cast<size_t>(kEntries)) << "planning stopped";
  EXPECT_EQ(CountLinesStartingWith(log, "Upload [TRANSFER]: "), 0u);
  EXPECT_EQ(FinishedWhenDeleted(agent), "1");
}

// A server that sends endless data for a file: the close request still ends the program
// within a second, and the job file is deleted as usual.
TEST(Stop, ACloseRequestEndsTheProgramWhileTheServerFloodsIt) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  const char* port = R"(PORT 127,0,0,1,\d+,\d+)";
  ScriptLoginAndPort(server)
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
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  server.Stop();
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

// A server whose listing never ends: the listing goes to its file as it arrives, so the
// program's memory stays small, and the close request still ends it within a second.
TEST(Stop, ACloseRequestEndsTheProgramWhileAnEndlessListingStreamsInLittleMemory) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  std::string lines;
  while (lines.size() < (64 << 10)) lines += "-rw-r--r-- 1 user group 300000 Jan 01  2024 other.bin\r\n";
  ScriptLoginAndPort(server)
      .Expect("LIST a.bin")
      .Reply("150 Here it comes\r\n")
      .FloodData(lines)
      .Stall();
  server.Start();
  AgentRun agent;
  JobText job = JobText().Server(server.Port(), "user", "secret");
  AddFiles(job, 0, {{false, "a.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  constexpr int64_t kMemoryBound = 64 << 20;
  ASSERT_TRUE(WaitUntil([&] {
    return FileSize(agent.File("Remote.dir")) > (256 << 20) || PeakResidentBytes(agent.Pid()) >= kMemoryBound;
  }, 30s)) << agent.LogBytes();
  EXPECT_LT(PeakResidentBytes(agent.Pid()), kMemoryBound);

  agent.Signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  server.Stop();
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
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kPrompt);

  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  EXPECT_TRUE(LinesAre(After(log, failed), {Stamped("QUIT"), Stamped("Request Close Socket"),
                                            Stamped("Disconnected by peer !"), Stamped("Request Close Socket"),
                                            Stamped("Disconnected !")}));
  EXPECT_EQ(CountLinesStartingWith(log, "Download [TRANSFER]: Try nr."), 0u);
  EXPECT_EQ(FinishedWhenDeleted(agent), "1");
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
}

// The process has its handler of the termination signal in place (/proc's caught mask).
bool CatchesTermination(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

// SIGTERM at moments spread over the first 150 ms after the program can take it: before
// the job run begins, as it begins, and while it connects. No moment crashes; a run
// stopped before its job began gives the job file its name back, untouched, and says so;
// a run that began ends as a failed connect does.
TEST(Stop, AStopRightAfterTheStartNeverCrashesAndLeavesAnUnstartedJobRunnable) {
  Watchdog watchdog(180s);
  RefusingPort refusing;
  const std::string text = JobText().Server(refusing.Port(), "user", "secret").Text();
  constexpr int kRuns = 60, kAtOnce = 4;
  constexpr auto kSpread = 150ms;
  int returned = 0;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<std::unique_ptr<AgentRun>> agents;
    for (int run = first; run < first + kAtOnce; ++run) {
      auto& agent = *agents.emplace_back(std::make_unique<AgentRun>());
      const std::string job = agent.JobFolder() + "/job.ini";
      WriteFileBytes(job, text);
      agent.Start({job});
      ASSERT_TRUE(WaitUntil([&] { return CatchesTermination(agent.Pid()); }));
      std::this_thread::sleep_for(kSpread * run / kRuns);
      agent.Signal(SIGTERM);
    }
    for (auto& agent : agents) {
      SCOPED_TRACE(agent->Folder());
      ASSERT_TRUE(agent->WaitExit(10s, kNotAllDone));
      const std::vector<std::string> log = WithoutDateTime(agent->LogLines());
      const std::string job = agent->JobFolder() + "/job.ini";
      if (agent->JobFolderNames().empty()) {
        EXPECT_EQ(CountLinesStartingWith(log, Stamped("Connect error: ")), 2u) << agent->LogBytes();
        continue;
      }
      ++returned;
      EXPECT_THAT(agent->JobFolderNames(), ElementsAre("job.ini"));
      EXPECT_EQ(ReadFileBytes(job), text);
      EXPECT_TRUE(LinesAre(log, {Stamped("Job not started, job file returned: " + job), Stamped("Disconnected by peer !")}));
    }
  }
  EXPECT_GT(returned, 0);
}

// A transfer.log that is a folder takes no line (also for root). Beside the program the
// log then goes to the state folder, and the listing file Remote.dir with it; where it
// cannot be written there either, the run ends at once: the reason on standard error, a
// non-zero status, nothing connected, and the job file kept under its given name.
TEST(Stop, TheLogMovesToTheStateFolderAndARunWithoutALogEndsAtOnce) {
  Watchdog watchdog;
  TempDir remote;
  PutFile(remote.File("a.bin"), "data");
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);
  AgentRun agent;
  std::filesystem::create_directory(agent.LogPath());
  agent.Environment["XDG_STATE_HOME"] = agent.File("state");
  const std::string stateFolder = agent.File("state/skarvel");
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword);
  AddFiles(job, 0, {{false, "a.bin", agent.File("in")}});
  std::filesystem::create_directories(agent.File("in"));
  {
    std::filesystem::create_directories(stateFolder);
    FolderWatch watch({stateFolder, agent.Folder()});
    agent.Start({agent.WriteJob(job)});
    ASSERT_TRUE(agent.WaitExit(10s));
    EXPECT_TRUE(HoldsBytes(agent.File("in/a.bin"), "data"));
    EXPECT_GT(watch.Count(stateFolder + "/transfer.log", FolderWatch::Kind::Closed), 0u);
    EXPECT_GT(watch.Count(stateFolder + "/Remote.dir", FolderWatch::Kind::Closed), 0u) << "the listing follows the log";
    EXPECT_EQ(watch.Count(agent.File("Remote.dir"), FolderWatch::Kind::Closed), 0u);
  }
  const std::string log = ReadFileBytes(stateFolder + "/transfer.log");
  EXPECT_THAT(log, testing::HasSubstr("[TRANSFER]: Connected to 127.0.0.1"));

  std::filesystem::remove(stateFolder + "/transfer.log");
  std::filesystem::create_directory(stateFolder + "/transfer.log");
  const std::string original = JobText().Server(server.Port(), kTestUser, kTestPassword).Text();
  const std::string jobFile = agent.WriteJob(JobText().Server(server.Port(), kTestUser, kTestPassword));
  agent.Start({jobFile});
  const std::optional<int> status = agent.ExitStatus(kPrompt);
  ASSERT_TRUE(status) << "the run ends by itself";
  EXPECT_EQ(*status, kNoLog);
  EXPECT_THAT(agent.Output(), testing::HasSubstr("the transfer log cannot be written"));
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre("job.ini"));
  EXPECT_EQ(ReadFileBytes(jobFile), original);
}

// The log goes while the plan waits for a listing; the next line cannot be written, so the
// run ends there, and the claimed job file, of which nothing was transferred yet, gets its
// given name back.
TEST(Stop, ALogThatGoesDuringTheRunEndsItAndReturnsTheJobFile) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  server.Reply("220 Ready\r\n")
      .Expect("USER user").Reply("331 Password required\r\n")
      .Expect("PASS secret").Reply("230 Logged in\r\n")
      .ExpectMatch(R"(PORT 127,0,0,1,\d+,\d+)").Reply("200 OK\r\n")
      .Expect("LIST a.bin")
      .Stall();
  server.Start();
  AgentRun agent;
  JobText job;
  job.Server(server.Port(), "user", "secret");
  AddFiles(job, 0, {{false, "a.bin", agent.Folder()}});
  const std::string jobFile = agent.WriteJob(job);
  agent.Start({jobFile});
  ASSERT_TRUE(agent.WaitForLogLine(".*\\[TRANSFER\\]: LIST a\\.bin"));
  std::filesystem::remove(agent.LogPath());
  std::filesystem::create_directory(agent.LogPath());
  // The line is logged before the command goes out: the server stops once it has it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::ranges::count(server.Commands(), std::string("LIST a.bin")) == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  server.Stop();  // the dropped connection gives the next line
  const std::optional<int> status = agent.ExitStatus(kPrompt);
  ASSERT_TRUE(status) << "the run ends by itself";
  EXPECT_EQ(*status, kNoLog);
  EXPECT_THAT(agent.Output(), testing::HasSubstr("the transfer log cannot be written"));
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre("job.ini"));
  const std::string kept = ReadFileBytes(jobFile);
  EXPECT_EQ(IniReadValue(kept, "Files", "File1"), "a.bin");
  EXPECT_EQ(IniReadValue(kept, "FTP", "Finished"), "0");
}

}  // namespace
