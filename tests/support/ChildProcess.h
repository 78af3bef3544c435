// A program started by a test, in a process group of its own, stopped by its id.
//
// The child's output goes to a file (never to the test's own pipes, so a leftover child
// cannot keep ctest waiting), its other descriptors are closed, and it is killed when the
// test process dies. Every running child is listed, so that a watchdog that gives up on a
// hung test can stop them all before it aborts.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (an absolute path) with the arguments; `input` is written to its
  // standard input, which is then closed. Throws std::runtime_error when it cannot start.
  void Start(const std::vector<std::string>& argv, const std::string& outputFile = "/dev/null",
             const std::string& input = "");
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The exit status once the child has ended within the time (128 + signal when killed).
  std::optional<int> WaitExit(std::chrono::milliseconds time);
  // Ends the child's process group: SIGTERM, then SIGKILL when it lingers.
  void Stop();

 private:
  bool Ended(std::chrono::milliseconds time) const;  // the child has exited (not yet reaped)
  int Reap();

  pid_t pid_ = -1;
  int pidFd_ = -1;
};

// Runs a program to its end (at most the time given); its exit status, or nothing when it
// ran over and was killed.
std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                              std::chrono::milliseconds time = std::chrono::seconds(30),
                              const std::string& outputFile = "/dev/null");

// Kills every running child's process group at once (for a watchdog about to abort).
void KillAllChildProcesses();
