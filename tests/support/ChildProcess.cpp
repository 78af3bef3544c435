#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

namespace {

std::mutex registryMutex;
std::set<pid_t> runningGroups;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The input as a file to read from, so that no write can block or raise SIGPIPE.
int InputFile(const std::string& input) {
  const int fd = memfd_create("child-input", MFD_CLOEXEC);
  if (fd < 0) throw SystemError("memfd_create");
  if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    throw SystemError("writing a child's input");
  }
  return fd;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(char* const* argv, int input, int output, pid_t parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  // The test process may block or handle signals; the program gets the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
  dup2(input, 0);
  dup2(output, 1);
  dup2(output, 2);
  close_range(3, ~0U, 0);
  execv(argv[0], argv);
  _exit(127);
}

}  // namespace

void ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile,
                         const std::string& input) {
  if (Running()) throw std::logic_error("the child process is already running");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const int inputFd = InputFile(input);
  const int outputFd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (outputFd < 0) {
    close(inputFd);
    throw SystemError("open " + outputFile);
  }
  const pid_t parent = getpid();
  std::lock_guard lock(registryMutex);
  const pid_t pid = fork();
  if (pid == 0) ExecChild(args.data(), inputFd, outputFd, parent);
  close(inputFd);
  close(outputFd);
  if (pid < 0) throw SystemError("fork");
  setpgid(pid, pid);  // also here, so that the group exists before either side goes on
  pid_ = pid;
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  runningGroups.insert(pid);
  if (pidFd_ < 0) throw SystemError("pidfd_open");
}

bool ChildProcess::Ended(std::chrono::milliseconds time) const {
  pollfd exited{pidFd_, POLLIN, 0};
  int ready;
  while ((ready = poll(&exited, 1, static_cast<int>(time.count()))) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

int ChildProcess::Reap() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(registryMutex);
    runningGroups.erase(pid_);
  }
  close(pidFd_);
  pidFd_ = -1;
  pid_ = -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds time) {
  if (!Running() || !Ended(time)) return std::nullopt;
  return Reap();
}

// The group is signalled while the ended leader is not yet reaped: its id cannot have
// been given to another process meanwhile.
void ChildProcess::Stop() {
  if (!Running()) return;
  kill(-pid_, SIGTERM);
  if (!Ended(std::chrono::seconds(5))) {
    kill(-pid_, SIGKILL);
    Ended(std::chrono::seconds(5));
  }
  kill(-pid_, SIGKILL);  // what the program left behind in its group
  Reap();
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string& input,
                              std::chrono::milliseconds time, const std::string& outputFile) {
  ChildProcess child;
  child.Start(argv, outputFile, input);
  return child.WaitExit(time);
}

void KillAllChildProcesses() {
  std::lock_guard lock(registryMutex);
  for (const pid_t group : runningGroups) kill(-group, SIGKILL);
}
