#include "agent/JobRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

std::string ClaimedJobName(const std::string& jobFile, TDateTime when) {
  return ExtractFilePath(jobFile) + "ini-" + StampText(when) + ".sk";
}

std::optional<int> LanguageNumberOf(const std::string& argument) {
  if (argument.empty() || argument[0] < '1' || argument[0] > '9') return std::nullopt;
  for (char c : argument)
    if (c < '0' || c > '9') return std::nullopt;
  if (argument.size() > 3) return std::nullopt;
  const int number = std::stoi(argument);
  if (number > 255) return std::nullopt;
  return number;
}

RemotePath SplitRemotePath(const std::string& file) {
  const std::string path = ReplaceAllNoCase(file, "/", "\\");
  const size_t split = path.find_last_of("\\:");
  if (split == std::string::npos) return {"", file};
  std::string directory = path.substr(0, split);
  // The root, a drive or a doubled separator keeps its separator: "/" stays "/".
  const char at = path[split];
  if (at == ':' || split == 0 || path[split - 1] == ':' || path[split - 1] == '\\') directory += at;
  return {ReplaceAllNoCase(directory, "\\", "/"), path.substr(split + 1)};
}

std::optional<std::string> LocalDownloadPath(const std::string& dest, const std::string& remoteName) {
  const std::string name = FileNameOfPath(remoteName);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return dest + "/" + name;
}

std::optional<int> ProgressPercent(int64_t done, int64_t size) {
  if (size == 0) return std::nullopt;
  const double percent = static_cast<double>(done) / static_cast<double>(size) * 100.0;
  if (percent < 0 || percent > 100) return std::nullopt;
  return static_cast<int>(percent);
}

int64_t LocalFileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw EInOutError(errno);
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw EInOutError(err);
  return static_cast<int64_t>(st.st_size);
}
