#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

// "*" matches any run of characters, "?" any one; every other character stands for itself.
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  size_t n = 0;
  size_t p = 0;
  size_t starPattern = std::string::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::string::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The file-search rule job files are written for: a pattern that ends in ".*" also finds
// names without an extension, so "*.*" finds every file.
bool MatchesSearchPattern(const std::string& name, const std::string& pattern) {
  if (MatchesPattern(name, pattern)) return true;
  return pattern.ends_with(".*") && name.find('.') == std::string::npos &&
         MatchesPattern(name, pattern.substr(0, pattern.size() - 2));
}

// The system's refusal of a file operation as an exception.
[[noreturn]] void RaiseLastError() { throw EInOutError(errno); }

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TFileKind FileKindOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return TFileKind::None;
  if (S_ISREG(st.st_mode)) return TFileKind::Regular;
  if (S_ISDIR(st.st_mode)) return TFileKind::Folder;
  if (S_ISFIFO(st.st_mode)) return TFileKind::Fifo;
  if (S_ISSOCK(st.st_mode)) return TFileKind::Socket;
  return TFileKind::Device;
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& oldPath, const std::string& newPath) {
  if (renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: a hard link fails on an existing
  // name just the same.
  if (link(oldPath.c_str(), newPath.c_str()) != 0) return false;
  if (unlink(oldPath.c_str()) == 0) return true;
  unlink(newPath.c_str());
  return false;
}

// Looked up once: every log line needs it, and the program's place does not change.
std::string ExeDir() {
  static const std::string dir = [] {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0) return std::string("./");
    const std::string path(buffer, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
  }();
  return dir;
}

std::string ExtractFilePath(const std::string& path) {
  const size_t pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  const std::string dirPath = folder.empty() ? "." : folder;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirPath.c_str()), closedir);
  if (!dir) return names;
  const std::string prefix = dirPath.back() == '/' ? dirPath : dirPath + "/";
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name[0] == '.' || !MatchesSearchPattern(name, pattern)) continue;
    const TFileKind kind = FileKindOf(prefix + name);
    if (kind != TFileKind::None && kind != TFileKind::Folder) names.push_back(name);
  }
  // In name order, so that a job's files go in the same order on every run.
  std::sort(names.begin(), names.end());
  return names;
}

void AppendLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) RaiseLastError();
  const std::string record = line + "\r\n";
  // One write keeps the line whole beside the lines of other processes; only a short
  // write (a full disk) makes a second call that then reports the error.
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      throw EInOutError(error);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) RaiseLastError();
}

std::vector<std::string> LoadLines(const std::string& path) {
  TLineReader reader(path);
  std::vector<std::string> lines;
  for (std::string line; reader.Next(line);) lines.push_back(line);
  return lines;
}

void SaveLines(const std::string& path, const std::vector<std::string>& lines) {
  TLineWriter writer(path);
  for (const std::string& line : lines) writer.Write(line);
  writer.Close();
}

namespace {
constexpr size_t kLineBufferSize = 64 * 1024;
}  // namespace

TLineReader::TLineReader(const std::string& path) : file_(path, FileMode::OpenRead), buffer_(kLineBufferSize) {}

bool TLineReader::Next(std::string& line) {
  line.clear();
  bool any = false;  // a last line without its LF still counts
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    const size_t length = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : end_ - begin_;
    line.append(start, length);
    any = any || length > 0;
    begin_ += length;
    if (lf) {
      ++begin_;
      break;
    }
    end_ = static_cast<size_t>(file_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size())));
    begin_ = 0;
    if (end_ == 0) {
      if (!any) return false;
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

TLineWriter::TLineWriter(const std::string& path) : file_(path, FileMode::Create) {}

TLineWriter::~TLineWriter() {
  if (closed_) return;
  try {
    Flush();
  } catch (const Exception&) {
    // Whoever needs to know that every line arrived calls Close.
  }
}

void TLineWriter::Write(std::string_view line) {
  buffer_.append(line);
  buffer_.append("\r\n");
  if (buffer_.size() >= kLineBufferSize) Flush();
}

void TLineWriter::Close() {
  closed_ = true;
  Flush();
  file_.Close();
}

void TLineWriter::Flush() {
  file_.WriteBuffer(buffer_.data(), static_cast<int64_t>(buffer_.size()));
  buffer_.clear();
}
