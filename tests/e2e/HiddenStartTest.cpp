// The hidden start ([FTP] "HideForm"), as far as it shows outside the process: in the
// window placement file. A normal start stores the window's position when the window
// closes, after the last log line; a hidden start stores the on-screen position when the
// window is shown, before the job's first log line, and not at the close, so the parked
// position never reaches the file.
#include <gtest/gtest.h>

#include "platform/Ini.h"
#include "tests/e2e/AgentRun.h"
#include "tests/support/Watchdog.h"

using namespace std::chrono_literals;
using Kind = FolderWatch::Kind;

namespace {

TEST(HiddenStart, TheWindowPositionIsStoredAtTheShowingInsteadOfAtTheClose) {
  Watchdog watchdog;
  struct Case {
    const char* hideForm;  // nullptr: no such key
    bool hidden;
  };
  for (const Case& c : {Case{"1", true}, Case{"7", true}, Case{"0", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.hideForm ? std::string("HideForm=") + c.hideForm : "no HideForm");
    RefusingPort refusing;
    AgentRun agent;
    const std::string placement = agent.PlacementPath();
    // Leading zeros: the position reads the same, but storing it rewrites the keys, so
    // each store shows (a write of an unchanged value leaves the file alone).
    WriteFileBytes(placement, "[Agent]\r\nLeft=0300\r\nTop=0400\r\n");
    JobText job = JobText().Server(refusing.Port(), "user", "secret");
    if (c.hideForm) job.Set("FTP", "HideForm", c.hideForm);
    FolderWatch watch({agent.File("config/skarvel"), agent.Folder()});
    agent.Start({agent.WriteJob(job)});
    ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));

    // Each key written is one file replaced whole.
    const std::optional<size_t> firstStored = watch.First(placement, Kind::MovedIn);
    const std::optional<size_t> lastStored = watch.Last(placement, Kind::MovedIn);
    const std::optional<size_t> firstLine = watch.First(agent.LogPath(), Kind::Closed);
    const std::optional<size_t> lastLine = watch.Last(agent.LogPath(), Kind::Closed);
    ASSERT_TRUE(firstStored && firstLine);
    if (c.hidden)
      EXPECT_LT(*lastStored, *firstLine) << "stored when the window was shown, before the job ran, and not after";
    else
      EXPECT_GT(*firstStored, *lastLine) << "stored at the close";
    // The position restored at the showing is the one stored, never the parked one.
    const std::string content = ReadFileBytes(placement);
    EXPECT_EQ(IniReadValue(content, "Agent", "Left"), "300");
    EXPECT_EQ(IniReadValue(content, "Agent", "Top"), "400");
    EXPECT_EQ(agent.Output(), "");
  }
}

// A placement file that cannot be written (its folder is a file) does not keep a hidden
// start from running its job and ending.
TEST(HiddenStart, AnUnwritablePlacementFileDoesNotStopTheJob) {
  Watchdog watchdog;
  RefusingPort refusing;
  AgentRun agent;
  WriteFileBytes(agent.File("not-a-folder"), "");
  agent.Environment["XDG_CONFIG_HOME"] = agent.File("not-a-folder");
  agent.Start({agent.WriteJob(JobText().Server(refusing.Port(), "user", "secret").Set("FTP", "HideForm", "1"))});
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLines(lines, Stamped("Connect error: Connection Failed")), 2u) << agent.LogBytes();
  EXPECT_EQ(agent.JobFolderNames().size(), 0u) << "the job file is deleted";
}

}  // namespace
