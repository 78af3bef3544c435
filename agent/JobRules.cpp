/*
 * Helpers for the agent's job run that work on names, paths, numbers and server replies, plus a
 * few that look at the local file system for sizes, stamps and the transfer log's folder. No
 * function keeps state between calls. The remote-path helpers only rewrite "/"-separated text and
 * normalise it lexically. The local ones use POSIX calls and report failure as an empty optional
 * or as EInOutError.
 */
#include "agent/JobRules.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

std::string ClaimedJobName(const std::string& jobFile, TDateTime when) {
  return ExtractFilePath(jobFile) + "ini-" + StampText(when) + ".sk";
}

std::optional<int> LanguageNumberOf(const std::string& argument) {
  // The first-digit test rejects leading zeros and signs, so "042" and "+5" give nothing.
  if (argument.empty() || argument[0] < '1' || argument[0] > '9') return std::nullopt;
  for (char c : argument)
    if (c < '0' || c > '9') return std::nullopt;
  // At most three digits, so std::stoi cannot overflow; "1000" stops here and "256" at the next
  // test.
  if (argument.size() > 3) return std::nullopt;
  const int number = std::stoi(argument);
  if (number > 255) return std::nullopt;
  return number;
}

RemotePath SplitRemotePath(const std::string& file) {
  // Both separators are made "\" so that one search finds the last of "/", "\" and ":".
  const std::string path = ReplaceAllNoCase(file, "/", "\\");
  const size_t split = path.find_last_of("\\:");
  // No separator: the whole text, unchanged, is the name and the folder is "".
  if (split == std::string::npos) return {"", file};
  std::string directory = path.substr(0, split);
  // The root, a drive or a doubled separator keeps its separator: "/" stays "/".
  const char at = path[split];
  // "/data.txt" splits at 0 and keeps "/"; "C:x" keeps "C:"; "C:\x" keeps "C:\".
  if (at == ':' || split == 0 || path[split - 1] == ':' || path[split - 1] == '\\') directory += at;
  return {ReplaceAllNoCase(directory, "\\", "/"), path.substr(split + 1)};
}

std::vector<int32_t> FileEntryNumbers(const std::vector<std::string>& keys, int32_t count) {
  std::vector<int32_t> numbers;
  for (const std::string& key : keys) {
    // A "0" right after "File" is a leading zero, so "File01" is no entry; the length test
    // guarantees a digit position exists.
    if (key.size() < 5 || !SameText(key.substr(0, 4), "File") || key[4] == '0') continue;
    const std::string digits = key.substr(4);
    // Up to ten digits fit std::stoll without overflow; a value above count is then dropped, so
    // "File99999999999" never counts.
    if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int64_t n = std::stoll(digits);
    // n is at least 1 here because its first digit is not 0.
    if (n <= count) numbers.push_back(static_cast<int32_t>(n));
  }
  std::sort(numbers.begin(), numbers.end());
  // Duplicate keys such as "File3" and "FILE3" give the number once.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::string RemoteFolderOf(bool download, const FileEntry& entry) {
  if (!download) return entry.dest;
  // Only a name holding "/" has a folder part; without one the download comes from the login
  // folder.
  return entry.file.find('/') == std::string::npos ? "" : SplitRemotePath(entry.file).directory;
}

bool NamesNoFile(const std::string& name) { return name.empty() || name == "." || name == ".."; }

std::optional<std::string> LocalDownloadPath(const std::string& dest, const std::string& remoteName) {
  const std::string name = FileNameOfPath(remoteName);
  if (NamesNoFile(name)) return std::nullopt;
  return dest + "/" + name;
}

std::string LocalPathKey(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When the current folder cannot be found, the path is only normalised, so a relative path stays
  // relative.
  return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

std::string RemoteFilePath(const std::string& folder, const std::optional<std::string>& loginFolder,
                           const std::string& name) {
  // Folder "in", login folder "/home/u", name "a.txt" give "/home/u/in/a.txt"; an absolute folder,
  // or an unknown login folder, is used as it stands.
  const std::string reached = folder.starts_with("/") || !loginFolder ? folder : *loginFolder + "/" + folder;
  const std::string path = reached.empty() ? name : reached + "/" + name;
  // Normalising folds "." and "..": "/home/u/../x/a.txt" becomes "/home/x/a.txt".
  return std::filesystem::path(path).lexically_normal().generic_string();
}

std::optional<int> ProgressPercent(int64_t done, int64_t size) {
  if (size == 0) return std::nullopt;
  // 150 of 200 bytes give 75.0, truncated to 75.
  const double percent = static_cast<double>(done) / static_cast<double>(size) * 100.0;
  if (percent < 0 || percent > 100) return std::nullopt;
  return static_cast<int>(percent);
}

int64_t LocalFileSize(const std::string& path) {
  // Read-only: a source may be a read-only file, lie on a read-only mount or be a running
  // program; none of these can be opened for writing, and sending needs no more than reading.
  // Non-blocking: the open never waits, also for a FIFO put in the file's place meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EInOutError(errno);
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw EInOutError(err);
  return static_cast<int64_t>(st.st_size);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  });
}

std::string EscapeControlBytes(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (HasControlByte(std::string_view(&c, 1))) {
      char hex[5];
      // Four characters plus the terminating NUL fill hex[5]; a newline becomes "\x0a".
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> QuotedFolderOf(const std::string& reply) {
  size_t at = reply.find('"');
  if (at == std::string::npos) return std::nullopt;
  std::string folder;
  // In the reply 257 "/a""b" is current, the doubled quote yields /a"b.
  for (++at; at < reply.size(); ++at) {
    if (reply[at] != '"') {
      folder += reply[at];
    } else if (at + 1 < reply.size() && reply[at + 1] == '"') {
      folder += '"';
      ++at;
    } else {
      // Two adjacent quotes with nothing between give no folder; a reply whose quote is never
      // closed ends after the loop with nothing.
      if (folder.empty()) return std::nullopt;
      return folder;
    }
  }
  return std::nullopt;
}

bool NeedsLoginFolder(const std::vector<std::string>& folders) {
  const bool anyFolder = std::any_of(folders.begin(), folders.end(), [](const std::string& f) { return !f.empty(); });
  const bool anyRelative =
      std::any_of(folders.begin(), folders.end(), [](const std::string& f) { return !f.starts_with("/"); });
  // {"", "/abs"} needs no login folder, {"in"} does, and an empty list does not.
  return anyFolder && anyRelative;
}

namespace {

// Whether a line could be appended to the file, asked without touching it: an existing
// file that is no folder and may be written, or a new one in a folder that takes files.
bool CanAppendTo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return !S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  // Any stat failure other than a missing file counts as not appendable.
  if (errno != ENOENT) return false;
  // With no "/", rfind gives npos and npos + 1 wraps to 0, so the folder is "" and "." is tested;
  // creating a file needs write and search rights on it.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The user's home: $HOME, else the account's.
std::string HomeFolder() {
  // An empty $HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* account = ::getpwuid(::getuid());
  return account && account->pw_dir ? account->pw_dir : "";
}

}  // namespace

std::optional<std::string> LogFolderFor(const std::string& exeDir) {
  // exeDir is joined to the name directly, so it must end with "/".
  if (CanAppendTo(exeDir + "transfer.log")) return exeDir;
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string folder = state && *state ? std::string(state) : HomeFolder() + "/.local/state";
  folder += "/skarvel/";
  std::error_code ignored;  // a folder that cannot be made shows in the test below
  std::filesystem::create_directories(folder, ignored);
  if (!CanAppendTo(folder + "transfer.log")) return std::nullopt;
  return folder;
}
