// Byte streams: memory and file. Positions and sizes are 64-bit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class SeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns the number written. A file stream raises EInOutError
  // when the system refuses the write (a full disk), keeping what was written before.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;
  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }
  // Write all count bytes or raise EInOutError.
  void WriteBuffer(const void* buffer, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  void Clear() { data_.clear(); pos_ = 0; }
  const char* Memory() const { return data_.data(); }
  std::vector<char>& Data() { return data_; }

 private:
  std::vector<char> data_;
  int64_t pos_ = 0;
};

// Open modes. Sharing is not emulated: POSIX lets others read and write meanwhile.
enum class FileMode {
  Create,     // create or empty, read and write; fails with EFCreateError
  OpenRead,   // existing file; fails with EFOpenError
  OpenWrite,  // existing file
  OpenReadWrite,
};

class TFileStream : public TStream {
 public:
  TFileStream(const std::string& path, FileMode mode);
  ~TFileStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  // Closes the file now; raises EInOutError when the close reports an error.
  void Close();
  const std::string& FileName() const { return path_; }
  int Handle() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};
