// The skarvel program run as a process by an end-to-end test.
//
//   AgentRun agent;                                    // a fresh folder with a copy of skarvel
//   const std::string job = agent.WriteJob(JobText()
//       .Server(port, kTestUser, kTestPassword)
//       .Set("Files", "Num", 0));                      // jobs/job.ini
//   agent.Start({job});
//   ASSERT_TRUE(agent.WaitExit());                     // killed and failed when it runs over
//   EXPECT_EQ(WithoutDateTime(agent.LogLines()).back(), "<date-time> [TRANSFER]: Disconnected !");
//
// The copy lives in a folder of its own, so that its transfer.log and Remote.dir are the
// test's own; the process gets a small environment of the test's choosing: the C locale
// (date-time texts like "12/17/26 05:07:00"), and XDG_CONFIG_HOME inside the folder, so
// that the window placement file is the test's own too. Standard output and standard
// error go to one file (Output()).
//
// Folder layout: skarvel, libskarvel-screen.so (a link to the build's), transfer.log, jobs/
// (job files), config/skarvel/Varnook.ini;
// after Install(), also bin/skarvel (then the one that runs) and lib/skarvel/.
#pragma once
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

// The text of a job file, section by section, keys in the order they were set.
class JobText {
 public:
  JobText& Set(const std::string& section, const std::string& key, const std::string& value);
  JobText& Set(const std::string& section, const std::string& key, int64_t value);
  // [FTP] Host 127.0.0.1, Port, UserID and Password.
  JobText& Server(uint16_t port, const std::string& user, const std::string& password);
  // The INI text, CR LF line ends.
  std::string Text() const;

 private:
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
};

// skarvel's exit status for each kind of end.
constexpr int kAllDone = 0;     // every planned file was transferred, or none was planned
constexpr int kNotAllDone = 1;  // a connect or transfer error, a file given up, Cancel, termination
constexpr int kNoJob = 2;       // no job file given, or it could not be read or claimed
constexpr int kNoLog = 3;       // the transfer log could not be written

class AgentRun {
 public:
  AgentRun();
  AgentRun(const AgentRun&) = delete;
  AgentRun& operator=(const AgentRun&) = delete;

  const std::string& Folder() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string JobFolder() const { return dir_.File("jobs"); }
  std::string LogPath() const { return programFolder_ + "/transfer.log"; }
  std::string PlacementPath() const { return dir_.File("config/skarvel/Varnook.ini"); }

  // Writes a job file into JobFolder(); its path.
  std::string WriteJob(const JobText& job, const std::string& name = "job.ini") const;
  // The names in JobFolder(), sorted.
  std::vector<std::string> JobFolderNames() const;

  // Installs the build (cmake --install) with Folder() as its prefix; Start() then runs
  // bin/skarvel, whose transfer.log is in bin/.
  testing::AssertionResult Install();

  // The child's environment; set or replace variables before Start().
  std::map<std::string, std::string> Environment;

  // Starts skarvel with the arguments, in the folder `workingFolder` (default: Folder()).
  void Start(const std::vector<std::string>& arguments, const std::string& workingFolder = "");
  pid_t Pid() const { return process_.Pid(); }
  bool Running() const { return process_.Running(); }
  // Sends a signal to the process by its id.
  void Signal(int signal);
  // Waits for the process to end within the limit; fails when it does not (and kills it)
  // and when it ends with another status than the one given.
  testing::AssertionResult WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(10), int status = 0);
  // Waits for the process to end within the limit; its exit status, or nothing when it
  // does not end (it is killed then).
  std::optional<int> ExitStatus(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the process is still running after the time: for checks that it does NOT end.
  bool StillRunningAfter(std::chrono::milliseconds time);

  // transfer.log as lines, CR LF removed; empty lines kept.
  std::vector<std::string> LogLines() const;
  std::string LogBytes() const;
  // Waits until a line of transfer.log matches the regular expression (whole line).
  testing::AssertionResult WaitForLogLine(const std::string& pattern,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // What the program wrote to standard output and standard error.
  std::string Output() const;

 private:
  TempDir dir_;
  std::string programFolder_ = dir_.Path();  // where the skarvel that Start() runs lives
  ChildProcess process_;  // declared after dir_: stopped before the folder goes
  std::chrono::steady_clock::time_point started_;
};

// The date-time text of the C locale, "MM/DD/YY HH:MM:SS" (only the date at midnight),
// as a regular expression.
extern const char* const kDateTimePattern;
// The placeholder WithoutDateTime() puts where the date-time text stood.
extern const char* const kDateTime;
// The lines with the date-time text at the line's start (or behind a leading "****** ")
// replaced by kDateTime, so that tests compare whole lines.
std::vector<std::string> WithoutDateTime(const std::vector<std::string>& lines);
// kDateTime + " [TRANSFER]: " + text: a line as WithoutDateTime() gives it.
std::string Stamped(const std::string& text);
// The lines are the expected ones, one for one; an expected line that ends with "*"
// stands for every line that begins with the text before the "*". On a mismatch the
// message shows both.
testing::AssertionResult LinesAre(const std::vector<std::string>& lines, const std::vector<std::string>& expected);
// The number of lines that equal `line`.
size_t CountLines(const std::vector<std::string>& lines, const std::string& line);
// The local time (now + offset) as "YYYYMMDDHHNNSS", as in a claimed job file's name.
std::string ClaimStamp(std::chrono::seconds offset = std::chrono::seconds(0));

// Polls the condition every few milliseconds until it holds or the limit passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// A TCP port on 127.0.0.1 that refuses connections: a socket bound to it that never
// listens, held for the object's life so that no other process takes the port.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Records, in the order they happen, what happens to the files of some folders (one
// inotify instance, so events of different folders keep their order too). A file written
// in place shows as Closed after its writing; a file replaced whole (a new copy renamed
// over it) shows as MovedIn.
class FolderWatch {
 public:
  enum class Kind { Closed, MovedIn, MovedOut, Deleted };
  struct Event {
    std::string path;
    Kind kind;
  };

  explicit FolderWatch(const std::vector<std::string>& folders);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Every event so far.
  const std::vector<Event>& Events();
  size_t Count(const std::string& path, Kind kind);
  // The index in Events() of the first and last event of the file and kind; nothing when none.
  std::optional<size_t> First(const std::string& path, Kind kind);
  std::optional<size_t> Last(const std::string& path, Kind kind);

 private:
  int fd_ = -1;
  std::map<int, std::string> folders_;
  std::vector<Event> events_;
};
