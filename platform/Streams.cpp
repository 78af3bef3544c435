/*
 * Implements memory and file byte streams behind one TStream interface. The base Size and
 * WriteBuffer are built only from the virtual Seek and Write, so each stream supplies those. A
 * memory stream keeps a byte vector and a position that may lie past its end. A file stream owns a
 * descriptor that is opened without waiting and closed on exec, and that never names a folder. Its
 * reads and writes loop in chunks of at most MaxChunk bytes, retry on EINTR, and raise EInOutError
 * with errno on any other failure.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"

namespace {

// One system call moves at most this much, well below SSIZE_MAX.
constexpr int64_t MaxChunk = 1 << 30;

// Only Create may make or empty a file. A value outside the enum falls back to read-only.
int OpenFlags(FileMode mode) {
  switch (mode) {
    case FileMode::Create:
      return O_RDWR | O_CREAT | O_TRUNC;
    case FileMode::OpenRead:
      return O_RDONLY;
    case FileMode::OpenWrite:
      return O_WRONLY;
    case FileMode::OpenReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

int Whence(SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::Begin:
      return SEEK_SET;
    case SeekOrigin::Current:
      return SEEK_CUR;
    case SeekOrigin::End:
      return SEEK_END;
  }
  return SEEK_SET;
}

// Opens a file that is not a folder: a folder can be opened for reading on POSIX, but it
// is no file stream. The open never waits: a FIFO without a peer would hold it up for
// ever (on a regular file O_NONBLOCK changes nothing).
int OpenFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

}  // namespace

// Learns the length by seeking to the end, then puts the old position back.
int64_t TStream::Size() {
  const int64_t position = Position();
  const int64_t size = Seek(0, SeekOrigin::End);
  SetPosition(position);
  return size;
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (Write(buffer, count) != count) throw EInOutError(EIO);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A position at or past the end leaves nothing available, so the read returns 0. A negative
  // count is clamped to 0.
  const int64_t available = std::max<int64_t>(0, Size() - pos_);
  const int64_t n = std::clamp<int64_t>(count, 0, available);
  if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the vector and zero-fills the gap: with pos_ 10, size 4 and count
  // 2, the size becomes 12.
  if (pos_ + count > Size()) data_.resize(static_cast<size_t>(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
  // A seek before the start stops at 0, so Seek(-5, Begin) gives 0. A seek past the end is kept.
  pos_ = std::max<int64_t>(0, base + offset);
  return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  // Shrinking pulls the position back to the new end.
  pos_ = std::min(pos_, Size());
}

TFileStream::TFileStream(const std::string& path, FileMode mode) : path_(path) {
  fd_ = OpenFile(path, OpenFlags(mode));
  if (fd_ < 0) {
    if (mode == FileMode::Create) throw EFCreateError(path);
    throw EFOpenError(path);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(std::min(count - done, MaxChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError(errno);
    // A read of 0 bytes is the end of the file, so fewer than count bytes may come back.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const char* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(std::min(count - done, MaxChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError(errno);
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  const off_t result = ::lseek(fd_, offset, Whence(origin));
  if (result < 0) throw EInOutError(errno);
  return result;
}

int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EInOutError(errno);
  return st.st_size;
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, size) != 0) throw EInOutError(errno);
}

void TFileStream::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // fd_ is cleared before the close. The destructor and a second Close then do nothing, even when
  // this close fails.
  fd_ = -1;
  if (::close(fd) != 0) throw EInOutError(errno);
}
