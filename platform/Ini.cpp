#include "platform/Ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// One line of the content: [start, end) is its text, next is where the following line
// begins (after the line's CR LF, LF or lone CR).
struct Line {
  size_t start;
  size_t end;
  size_t next;
};

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = std::min(content.find_first_of("\r\n", start), content.size());
    size_t next = end;
    if (end < content.size()) next += content.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({start, end, next});
    start = next;
  }
  return lines;
}

std::string_view TextOf(const std::string& content, const Line& line) {
  return std::string_view(content).substr(line.start, line.end - line.start);
}

// The name of a "[name]" line; nullopt for any other line.
std::optional<std::string> SectionName(std::string_view text) {
  const std::string trimmed = Trim(text);
  const size_t close = trimmed.rfind(']');
  if (trimmed.empty() || trimmed[0] != '[' || close == std::string::npos) return std::nullopt;
  return Trim(std::string_view(trimmed).substr(1, close - 1));
}

// The key of a "key=value" line; nullopt for a line without "=".
std::optional<std::string> KeyName(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Trim(text.substr(0, equals));
}

// The value ends at its first NUL, as a C string does: nothing behind it reaches a path.
// It is whole here; a read gives its first IniMaxValueLength characters.
std::string ValueOf(std::string_view text) {
  std::string_view raw = text.substr(text.find('=') + 1);
  raw = raw.substr(0, raw.find('\0'));
  std::string value = Trim(raw);
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// Lines [first, last) of the first section with the given name; nullopt when there is none.
struct SectionRange {
  size_t header;
  size_t first;
  size_t last;
};

std::optional<SectionRange> FindSection(const std::string& content, const std::vector<Line>& lines,
                                        const std::string& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> name = SectionName(TextOf(content, lines[i]));
    if (!name || !SameText(*name, section)) continue;
    size_t last = i + 1;
    while (last < lines.size() && !SectionName(TextOf(content, lines[last]))) ++last;
    return SectionRange{i, i + 1, last};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::string& content, const std::vector<Line>& lines,
                              const SectionRange& range, const std::string& key) {
  for (size_t i = range.first; i < range.last; ++i) {
    const std::optional<std::string> name = KeyName(TextOf(content, lines[i]));
    if (name && SameText(*name, key)) return i;
  }
  return std::nullopt;
}

// The line end the file already uses; CR LF for a file that has none yet.
std::string LineEndOf(const std::string& content) {
  const size_t lf = content.find('\n');
  return lf != std::string::npos && (lf == 0 || content[lf - 1] != '\r') ? "\n" : "\r\n";
}

// Closes a descriptor when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

bool ReadAll(int fd, std::string& content) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    content.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file's content; empty when the file cannot be read, which gives every key its default.
// The open never waits: a FIFO in the file's place would hold it up for ever.
std::string ReadContent(const std::string& path) {
  std::string content;
  const FileHandle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0 || !ReadAll(file.Get(), content)) return {};
  return content;
}

// A new, unused file beside the given one with the mode given (less the umask), hidden
// from file searches by its leading dot.
int CreateTempBeside(const std::string& path, std::string& tempPath, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (;;) {
    tempPath = folder + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
    const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

// Gives a copy the file's group and mode. Where the copy cannot take the file's group, its
// own group gets no access: that group may hold users who could not read the file.
bool TakeGroupAndMode(int fd, const struct stat& file) {
  mode_t mode = file.st_mode & 07777;
  if (fchown(fd, static_cast<uid_t>(-1), file.st_gid) != 0) mode &= ~static_cast<mode_t>(S_IRWXG);
  return fchmod(fd, mode) == 0;
}

// Sets the key in the file by writing a new copy and renaming it over the file, so that a
// reader sees either the old or the new content whole. The file, when it exists, must be
// one we may write: its permissions, not the folder's, decide whether it can be changed.
bool UpdateFile(const std::string& path, const std::string& section, const std::string& key,
                const std::string& value) {
  std::string content;
  struct stat st {};
  const FileHandle original(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (original.Get() >= 0) {
    if (fstat(original.Get(), &st) != 0 || !ReadAll(original.Get(), content)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string updated = IniWriteValue(content, section, key, value);
  // The key holds that value already: the file stays as it is, untouched.
  if (original.Get() >= 0 && updated == content) return true;

  // The copy of a file holds what the file holds, passwords too: it is made with no access
  // for anyone else and takes the file's own group and mode before a byte goes into it,
  // so no one can read it, or open it to read later, who could not read the file.
  std::string tempPath;
  FileHandle temp(CreateTempBeside(path, tempPath, original.Get() >= 0 ? 0600 : 0666));
  if (temp.Get() < 0) return false;
  const bool written = (original.Get() < 0 || TakeGroupAndMode(temp.Get(), st)) && WriteAll(temp.Get(), updated) &&
                       fsync(temp.Get()) == 0 && temp.Close() && rename(tempPath.c_str(), path.c_str()) == 0;
  if (!written) unlink(tempPath.c_str());
  return written;
}

}  // namespace

TIniContent::TIniContent(const std::string& content) {
  Section* current = nullptr;  // none before the first section and in a repeated one
  for (const Line& line : SplitLines(content)) {
    const std::string_view text = TextOf(content, line);
    if (const std::optional<std::string> name = SectionName(text)) {
      const auto [at, first] = sections_.try_emplace(UpperCase(*name));
      current = first ? &at->second : nullptr;
      continue;
    }
    std::optional<std::string> key = current ? KeyName(text) : std::nullopt;
    if (!key) continue;
    if (const std::string upper = UpperCase(*key); !current->values.contains(upper))
      current->values.emplace(upper, ValueOf(text));
    current->keyNames.push_back(std::move(*key));
  }
}

const std::string* TIniContent::Find(const std::string& section, const std::string& key) const {
  const auto at = sections_.find(UpperCase(section));
  if (at == sections_.end()) return nullptr;
  const auto value = at->second.values.find(UpperCase(key));
  return value == at->second.values.end() ? nullptr : &value->second;
}

std::vector<std::string> TIniContent::KeyNames(const std::string& section) const {
  const auto at = sections_.find(UpperCase(section));
  return at == sections_.end() ? std::vector<std::string>{} : at->second.keyNames;
}

namespace {

// What a read gives of a whole value.
std::optional<std::string> Readable(const std::string* value) {
  if (!value) return std::nullopt;
  return value->substr(0, IniMaxValueLength);
}

}  // namespace

std::optional<std::string> IniReadValue(const std::string& content, const std::string& section,
                                        const std::string& key) {
  return Readable(TIniContent(content).Find(section, key));
}

std::string IniWriteValue(const std::string& content, const std::string& section, const std::string& key,
                          const std::string& value) {
  const std::string lineEnd = LineEndOf(content);
  const std::vector<Line> lines = SplitLines(content);
  const std::optional<SectionRange> range = FindSection(content, lines, section);
  std::string result = content;
  if (!range) {
    if (!result.empty() && result.back() != '\n') result += lineEnd;
    return result + "[" + section + "]" + lineEnd + key + "=" + value + lineEnd;
  }
  if (const std::optional<size_t> i = FindKey(content, lines, *range, key)) {
    const Line& line = lines[*i];
    // The key keeps the spelling it has in the file.
    const std::string newLine = *KeyName(TextOf(content, line)) + "=" + value;
    return result.replace(line.start, line.end - line.start, newLine);
  }
  // A new key goes after the section's last non-blank line.
  size_t last = range->header;
  for (size_t i = range->first; i < range->last; ++i) {
    if (!Trim(TextOf(content, lines[i])).empty()) last = i;
  }
  const Line& after = lines[last];
  const std::string separator = after.next == after.end ? lineEnd : "";
  return result.insert(after.next, separator + key + "=" + value + lineEnd);
}

std::vector<std::string> IniKeyNames(const std::string& content, const std::string& section) {
  return TIniContent(content).KeyNames(section);
}

const TIniContent& TIniFile::Content() const {
  if (!content_) content_.emplace(ReadContent(FileName));
  return *content_;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  return Readable(Content().Find(section, key)).value_or(fallback);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const {
  const std::optional<std::string> value = Readable(Content().Find(section, key));
  return value ? StrToIntDef(*value, fallback) : fallback;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::ReadKeyNames(const std::string& section) const {
  return Content().KeyNames(section);
}

bool TIniFile::ValueIsCut(const std::string& section, const std::string& key) const {
  const std::string* value = Content().Find(section, key);
  return value && value->size() > IniMaxValueLength;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  content_.reset();  // the next read sees the file as the write leaves it
  if (!UpdateFile(FileName, section, key, value)) throw EIniFileException(FileName);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}
