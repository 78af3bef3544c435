/*
 * Test harness for end-to-end runs of the built program. JobText assembles an INI-style job file
 * in memory. AgentRun places the binary and its screen library in its folder, writes jobs, and
 * starts the program through env(1) with a fixed environment, then waits on it and reads its
 * output and transfer log. The free functions replace each leading date-time with a placeholder
 * and compare lines. RefusingPort holds a loopback port nobody listens on, and FolderWatch records
 * inotify events for ordering checks.
 */
#include "tests/e2e/AgentRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef SKARVEL_BINARY
#error "SKARVEL_BINARY must name the built skarvel program"
#endif

// Matches three two-digit groups joined by slashes, optionally followed by a time such as
// 12:34:56.
const char* const kDateTimePattern = R"(\d\d/\d\d/\d\d(?: \d\d:\d\d:\d\d)?)";
// The placeholder that WithoutDateTime writes and Stamped prefixes, so expected lines do not
// depend on the clock.
const char* const kDateTime = "<date-time>";

// ---- job files ----

JobText& JobText::Set(const std::string& section, const std::string& key, const std::string& value) {
  // Sections live in a vector in first-set order and are found by linear search; a new section is
  // appended, so Text writes them in the order they were first set.
  auto found = std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.first == section; });
  if (found == sections_.end()) found = sections_.insert(sections_.end(), {section, {}});
  auto& keys = found->second;
  auto entry = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
  // Setting a key again replaces its value in place and keeps its position, so a key never appears
  // twice in a section.
  if (entry == keys.end())
    keys.emplace_back(key, value);
  else
    entry->second = value;
  return *this;
}

JobText& JobText::Set(const std::string& section, const std::string& key, int64_t value) {
  return Set(section, key, std::to_string(value));
}

JobText& JobText::Server(uint16_t port, const std::string& user, const std::string& password) {
  return Set("FTP", "Host", "127.0.0.1").Set("FTP", "Port", port).Set("FTP", "UserID", user).Set("FTP", "Password", password);
}

std::string JobText::Text() const {
  std::string text;
  for (const auto& [section, keys] : sections_) {
    // Lines end in CRLF, with a blank line after each section: Set("FTP", "Port", 21) alone gives
    // "[FTP]\r\nPort=21\r\n\r\n".
    text += "[" + section + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    text += "\r\n";
  }
  return text;
}

// ---- the process ----

AgentRun::AgentRun() {
  fs::copy_file(SKARVEL_BINARY, File("skarvel"));
  // Replaces the mode: read, write and execute for the owner, execute only for group and others.
  fs::permissions(File("skarvel"), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The screen library beside the program, where the program looks for it first.
  fs::create_symlink(SKARVEL_SCREEN_LIBRARY, File(fs::path(SKARVEL_SCREEN_LIBRARY).filename()));
  fs::create_directories(JobFolder());
  fs::create_directories(File("config/skarvel"));
  // Start passes env -i, so the program sees only these variables, plus TZ when the test has one.
  Environment = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", Folder()},
      {"LC_ALL", "C"},
      {"XDG_CONFIG_HOME", File("config")},
  };
  // The claimed job file's name is in local time: the test's and the program's must agree.
  if (const char* zone = std::getenv("TZ")) Environment["TZ"] = zone;
}

std::string AgentRun::WriteJob(const JobText& job, const std::string& name) const {
  const std::string path = JobFolder() + "/" + name;
  WriteFileBytes(path, job.Text());
  return path;
}

std::vector<std::string> AgentRun::JobFolderNames() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(JobFolder()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// env(1) sets the environment and the working folder, then replaces itself with skarvel,
// so the process id is skarvel's.
void AgentRun::Start(const std::vector<std::string>& arguments, const std::string& workingFolder) {
  // -i clears the inherited environment and -C sets the working folder; an empty workingFolder
  // means Folder().
  std::vector<std::string> argv = {"/usr/bin/env", "-i", "-C", workingFolder.empty() ? Folder() : workingFolder};
  for (const auto& [name, value] : Environment) argv.push_back(name + "=" + value);
  argv.push_back(programFolder_ + "/skarvel");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Taken for the elapsed time that WaitExit reports when it has to kill the program.
  started_ = std::chrono::steady_clock::now();
  process_.Start(argv, File("output.txt"));
}

testing::AssertionResult AgentRun::Install() {
  const std::string output = File("install.txt");
  // Installs the build into the test folder with a 60 second limit, and the failure message
  // carries the output captured in install.txt. On success, Start runs the installed binary from
  // bin.
  if (RunProgram({CMAKE_COMMAND, "--install", SKARVEL_BUILD_DIR, "--prefix", Folder()}, "", 60s, output) != 0)
    return testing::AssertionFailure() << "cmake --install failed: " << ReadFileBytes(output);
  programFolder_ = File("bin");
  return testing::AssertionSuccess();
}

void AgentRun::Signal(int signal) {
  // Throws when the process is not running or kill fails.
  if (!process_.Running() || kill(process_.Pid(), signal) != 0)
    throw std::runtime_error("cannot signal skarvel: it is not running");
}

testing::AssertionResult AgentRun::WaitExit(std::chrono::milliseconds limit, int expected) {
  if (!process_.Running()) return testing::AssertionFailure() << "skarvel was not running";
  const pid_t pid = process_.Pid();
  if (const std::optional<int> status = process_.WaitExit(limit)) {
    if (*status == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "skarvel ended with status " << *status << ", not " << expected
                                       << "; its output:\n" << Output();
  }
  // On timeout the process is killed and reaped for up to 5 seconds; the message gives the time
  // since Start, which can exceed limit.
  kill(pid, SIGKILL);
  process_.WaitExit(5s);
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  return testing::AssertionFailure() << "skarvel did not end within " << limit.count() << " ms (killed after "
                                     << ran.count() << " ms)";
}

std::optional<int> AgentRun::ExitStatus(std::chrono::milliseconds limit) {
  const std::optional<int> status = process_.WaitExit(limit);
  // Unlike WaitExit, this does not check Running first; nullopt means the limit passed and the
  // process was killed.
  if (!status) {
    kill(process_.Pid(), SIGKILL);
    process_.WaitExit(5s);
  }
  return status;
}

bool AgentRun::StillRunningAfter(std::chrono::milliseconds time) {
  if (!process_.Running()) return false;
  // True only if the whole time passes without an exit; an exit within the time is waited for, and
  // its status is not returned.
  return !process_.WaitExit(time).has_value();
}

std::string AgentRun::LogBytes() const { return ReadFileBytes(LogPath()); }

std::vector<std::string> AgentRun::LogLines() const {
  const std::string bytes = LogBytes();
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits only on CRLF: "a\r\nb" gives "a" and "b", "a\r\n" gives "a" alone, and a bare LF stays
  // inside its line.
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  if (start < bytes.size()) lines.push_back(bytes.substr(start));  // a line cut short
  return lines;
}

testing::AssertionResult AgentRun::WaitForLogLine(const std::string& pattern, std::chrono::milliseconds limit) const {
  // regex_match needs the whole line to match, not just a part of it.
  const std::regex wanted(pattern);
  const auto found = [&] {
    const std::vector<std::string> lines = LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, wanted); });
  };
  if (WaitUntil(found, limit)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no line of transfer.log matched \"" << pattern << "\" within "
                                     << limit.count() << " ms; the log:\n"
                                     << LogBytes();
}

std::string AgentRun::Output() const { return ReadFileBytes(File("output.txt")); }

// ---- log lines ----

std::vector<std::string> WithoutDateTime(const std::vector<std::string>& lines) {
  // An optional "****** " prefix is captured and kept through $1, so "****** 01/02/03 04:05:06 x"
  // becomes "****** <date-time> x". A line without a leading date-time passes unchanged.
  static const std::regex leading(std::string("^(\\*{6} )?") + kDateTimePattern);
  std::vector<std::string> result;
  for (const std::string& line : lines)
    result.push_back(std::regex_replace(line, leading, std::string("$1") + kDateTime,
                                        std::regex_constants::format_first_only));
  return result;
}

std::string Stamped(const std::string& text) { return std::string(kDateTime) + " [TRANSFER]: " + text; }

testing::AssertionResult LinesAre(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  const auto matches = [](const std::string& line, const std::string& wanted) {
    // An expected line ending in '*' is a prefix, so "Error*" matches "Error 5"; an exact line
    // ending in a literal '*' cannot be expected.
    if (!wanted.empty() && wanted.back() == '*') return line.starts_with(wanted.substr(0, wanted.size() - 1));
    return line == wanted;
  };
  bool same = lines.size() == expected.size();
  for (size_t i = 0; same && i < lines.size(); ++i) same = matches(lines[i], expected[i]);
  if (same) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "lines (" << lines.size() << "):\n";
  // PrintToString quotes each line, so trailing spaces and control characters show.
  for (const std::string& line : lines) failure << "  " << testing::PrintToString(line) << "\n";
  failure << "expected (" << expected.size() << "):\n";
  for (const std::string& line : expected) failure << "  " << testing::PrintToString(line) << "\n";
  return failure;
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string ClaimStamp(std::chrono::seconds offset) {
  const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  // Fourteen digits, year to second, plus the terminator fit in 16 bytes; a negative offset gives
  // a stamp in the past.
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is tested once more before the deadline check, so a zero limit still gets one
    // try; polling happens every 5 ms.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// ---- a refusing port ----

RefusingPort::RefusingPort() {
  // Bound to port 0 of loopback, so the system picks a free port. The socket never listens, so
  // connects to it are refused while it is held open.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot bind a socket on 127.0.0.1");
  // Read back through getsockname, since bind was asked for port 0.
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

// ---- file events ----

FolderWatch::FolderWatch(const std::vector<std::string>& folders)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  for (const std::string& folder : folders) {
    // Watches files closed after writing, moved in, moved out and deleted; the watch descriptor
    // maps back to the folder.
    const int watch = inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    if (watch < 0) throw std::runtime_error("cannot watch " + folder);
    folders_[watch] = folder;
  }
}

FolderWatch::~FolderWatch() { close(fd_); }

const std::vector<FolderWatch::Event>& FolderWatch::Events() {
  alignas(inotify_event) char buffer[64 * 1024];
  ssize_t size;
  // Drains the non-blocking descriptor until read returns nothing more. events_ keeps growing
  // across calls, so indices from First and Last stay valid.
  while ((size = read(fd_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An overflow means events were dropped, so the record is not complete enough to check
      // against.
      if (event->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify queue overflow");
      // Events without a name, which concern the watched folder itself, and events with unknown
      // watch descriptors are skipped.
      if (!event->len || !folders_.count(event->wd)) continue;
      const std::string path = folders_[event->wd] + "/" + event->name;
      // One record can carry several bits, and each bit adds its own event in this fixed order.
      if (event->mask & IN_CLOSE_WRITE) events_.push_back({path, Kind::Closed});
      if (event->mask & IN_MOVED_TO) events_.push_back({path, Kind::MovedIn});
      if (event->mask & IN_MOVED_FROM) events_.push_back({path, Kind::MovedOut});
      if (event->mask & IN_DELETE) events_.push_back({path, Kind::Deleted});
    }
  }
  return events_;
}

size_t FolderWatch::Count(const std::string& path, Kind kind) {
  const auto& events = Events();
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.path == path && e.kind == kind; }));
}

// First and Last give positions for ordering checks, such as one file moved in before another is
// closed.
std::optional<size_t> FolderWatch::First(const std::string& path, Kind kind) {
  const auto& events = Events();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].path == path && events[i].kind == kind) return i;
  return std::nullopt;
}

std::optional<size_t> FolderWatch::Last(const std::string& path, Kind kind) {
  const auto& events = Events();
  for (size_t i = events.size(); i-- > 0;)
    if (events[i].path == path && events[i].kind == kind) return i;
  return std::nullopt;
}
