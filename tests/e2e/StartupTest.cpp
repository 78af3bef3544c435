// Start-up without a job, the claim of the job file, and the language argument.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "platform/Ini.h"
#include "tests/e2e/AgentRun.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Watchdog.h"

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// Sets or clears the file's immutable flag; false when the file system has none.
bool SetImmutable(const std::string& path, bool immutable) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// The one line a start without a job leaves: the FTP client's release at the close.
const std::vector<std::string> kNoJobLog = {Stamped("Disconnected by peer !")};

// Only a regular file is a job: a FIFO would hold up its reading for ever, and a device
// is nobody's job to claim.
TEST(Startup, WithoutAJobTheProgramEndsAtOnceAndLogsOneLine) {
  Watchdog watchdog;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // "$JOBS" stands for the job folder, "$JOB" for its job.ini
    std::function<void(const std::string& job)> make;  // makes "$JOB"
  };
  const Case cases[] = {
      {"no argument", {}, nullptr},
      {"a path that does not exist", {"/nonexistent/job.ini"}, nullptr},
      {"an empty path", {""}, nullptr},
      {"a folder", {"$JOBS"}, nullptr},
      {"a FIFO", {"$JOB"}, [](const std::string& job) { ASSERT_EQ(mkfifo(job.c_str(), 0600), 0); }},
      {"a link to a device", {"$JOB"}, [](const std::string& job) { std::filesystem::create_symlink("/dev/null", job); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRun agent;
    const std::string job = agent.JobFolder() + "/job.ini";
    if (c.make) c.make(job);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument == "$JOBS") argument = agent.JobFolder();
      if (argument == "$JOB") argument = job;
    }
    const auto start = std::chrono::steady_clock::now();
    agent.Start(arguments);
    ASSERT_TRUE(agent.WaitExit(5s, kNoJob));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(WithoutDateTime(agent.LogLines()), kNoJobLog);
    EXPECT_EQ(agent.JobFolderNames(), c.make ? std::vector<std::string>{"job.ini"} : std::vector<std::string>{})
        << "nothing is claimed anywhere";
    EXPECT_TRUE(std::filesystem::is_directory(agent.JobFolder()));
    EXPECT_EQ(agent.Output(), "");
  }
}

// A job file that cannot be changed (immutable) can be neither claimed nor marked
// unfinished: the run connects to nothing and says why, and the file stays as it was.
TEST(Startup, AJobFileThatCannotBeChangedIsNoJob) {
  Watchdog watchdog;
  RefusingPort refusing;
  AgentRun agent;
  const std::string job = agent.WriteJob(JobText().Server(refusing.Port(), "user", "secret"));
  const std::string original = ReadFileBytes(job);
  if (!SetImmutable(job, true)) GTEST_SKIP() << "the file system keeps no immutable flag";
  agent.Start({job});
  const bool ended = agent.WaitExit(10s, kNoJob);
  SetImmutable(job, false);
  ASSERT_TRUE(ended);
  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  EXPECT_THAT(log, testing::Contains(Stamped("Connect error: Unable to write to " + job)));
  EXPECT_THAT(log, testing::Not(testing::Contains(testing::HasSubstr("Connection Failed"))));
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre("job.ini"));
  EXPECT_EQ(ReadFileBytes(job), original);
}

// A program whose screen library is gone runs on a screen as it runs without one, and
// says once why there is no window.
TEST(Startup, WithoutItsScreenLibraryTheProgramRunsWithoutAWindow) {
  Watchdog watchdog;
  AgentRun agent;
  std::filesystem::remove(agent.File("libskarvel-screen.so"));
  agent.Environment["DISPLAY"] = ":0";
  agent.Start({});
  ASSERT_TRUE(agent.WaitExit(5s, kNoJob));
  EXPECT_EQ(WithoutDateTime(agent.LogLines()), kNoJobLog);
  EXPECT_THAT(agent.Output(), testing::MatchesRegex("skarvel: no window: [^\n]*libskarvel-screen.so[^\n]*\n"));
}

// The agent waits for a greeting that never comes, so the claimed job file can be looked
// at while the job runs.
TEST(Startup, ClaimsTheJobFileAndDeletesItAtTheEnd) {
  Watchdog watchdog;
  ScriptedFtpServer server(30s);
  server.Stall();
  server.Start();
  AgentRun agent;
  const std::string original = JobText().Server(server.Port(), "user", "secret").Set("FTP", "Name", "claim").Text();
  WriteFileBytes(agent.JobFolder() + "/job.ini", original);

  const std::string before = ClaimStamp();
  agent.Start({agent.JobFolder() + "/job.ini"});
  const std::regex claimedName(R"(ini-(\d{14})\.sk)");
  std::string claimed;
  const bool unfinishedMarked = WaitUntil([&] {
    const std::vector<std::string> names = agent.JobFolderNames();
    if (names.size() != 1 || !std::regex_match(names[0], claimedName)) return false;
    claimed = names[0];
    return IniReadValue(ReadFileBytes(agent.JobFolder() + "/" + claimed), "FTP", "Finished") == "0";
  });
  const std::string after = ClaimStamp();
  ASSERT_TRUE(unfinishedMarked) << "job folder: " << testing::PrintToString(agent.JobFolderNames());
  EXPECT_THAT(agent.JobFolderNames(), ElementsAre(claimed)) << "the job file exists only under its claimed name";
  const std::string stamp = claimed.substr(4, 14);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  // Only "Finished" was added; every other key is as the job's author wrote it.
  const std::string content = ReadFileBytes(agent.JobFolder() + "/" + claimed);
  EXPECT_EQ(IniReadValue(content, "FTP", "Name"), "claim");
  EXPECT_EQ(IniReadValue(content, "FTP", "Password"), "secret");

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.WaitExit(5s, kNotAllDone));
  EXPECT_TRUE(agent.JobFolderNames().empty()) << "the claimed file is deleted, also when connecting failed";
  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Debug: ( 1 ) Inifile = " + agent.JobFolder() + "/" + claimed);
}

// A file that already bears the claimed name is left alone, and the job runs (and is
// deleted) under its given name. Files for the stamps of this second and the next few
// make sure the claim meets one of them.
TEST(Startup, AFileWithTheClaimedNameIsLeftUntouched) {
  Watchdog watchdog;
  RefusingPort refusing;
  AgentRun agent;
  const std::string job = agent.WriteJob(JobText().Server(refusing.Port(), "user", "secret"));
  std::vector<std::pair<std::string, std::string>> occupied;
  for (int second = 0; second < 6; ++second) {
    const std::string name = "ini-" + ClaimStamp(std::chrono::seconds(second)) + ".sk";
    const std::string content = "[FTP]\r\nHost=occupied " + std::to_string(second) + "\r\n";
    WriteFileBytes(agent.JobFolder() + "/" + name, content);
    occupied.emplace_back(name, content);
  }

  agent.Start({job});
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));

  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Debug: ( 1 ) Inifile = " + job);
  EXPECT_FALSE(std::filesystem::exists(job)) << "the job is deleted under its given name";
  for (const auto& [name, content] : occupied)
    EXPECT_EQ(ReadFileBytes(agent.JobFolder() + "/" + name), content) << name;
  EXPECT_EQ(agent.JobFolderNames().size(), occupied.size());
}

// A job file named without a folder is claimed, read and deleted in the current folder.
TEST(Startup, AJobFileWithoutAFolderIsUsedInTheCurrentFolder) {
  Watchdog watchdog;
  RefusingPort refusing;
  AgentRun agent;
  agent.WriteJob(JobText().Server(refusing.Port(), "user", "secret"));
  agent.Start({"job.ini"}, agent.JobFolder());
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  ASSERT_GE(log.size(), 4u);
  EXPECT_TRUE(LinesAre({log.begin(), log.begin() + 4}, {"Debug: ( 1 ) Inifile = ini-*", "Debug: 127.0.0.1",
                                                        "Debug: user", "Debug: " + std::to_string(refusing.Port())}));
  EXPECT_TRUE(agent.JobFolderNames().empty());
}

// The second argument: 2 and above show the translation component's information box
// (written to standard error when there is no display); anything else shows nothing.
// Which texts the window shows cannot be seen from outside the process.
TEST(Startup, LanguageArgument) {
  Watchdog watchdog;
  const std::string box = "Information: Value must not be higher than\rnumber of available languages.\n";
  const std::pair<const char*, bool> cases[] = {
      {"1", false}, {"2", true},  {"25", true}, {"255", true}, {"0", false},
      {"x1", false}, {"1a", false}, {"300", false}, {"", false},
  };
  for (const auto& [argument, shown] : cases) {
    SCOPED_TRACE(std::string("second argument \"") + argument + "\"");
    AgentRun agent;
    agent.Start({agent.File("missing.ini"), argument});
    ASSERT_TRUE(agent.WaitExit(5s, kNoJob));
    EXPECT_EQ(agent.Output(), shown ? box : "");
    EXPECT_EQ(WithoutDateTime(agent.LogLines()), kNoJobLog);
  }
}

}  // namespace
