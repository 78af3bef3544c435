// Memory and file streams: positions, 64-bit sizes and the errors of opening and writing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tests/support/TempDir.h"

namespace {

// Reads from the current position to the end in one call. The string is then cut to the count Read
// returns, so a short read gives fewer bytes rather than trailing zeros.
std::string ReadAll(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size() - stream.Position()), '\0');
  bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  return bytes;
}

TEST(StreamsTest, MemoryStreamGrowsAndSeeks) {
  TMemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.Position(), 11);
  // Seeking -5 from the end of 11 bytes lands at offset 6. Writing six bytes there overwrites
  // "world" and grows the stream to 12 bytes.
  stream.Seek(-5, SeekOrigin::End);
  stream.WriteBuffer("there!", 6);
  stream.SetPosition(0);
  EXPECT_EQ(ReadAll(stream), "hello there!");
  // Shrinking below the position pulls the position back to the new size, and a read there returns
  // 0 bytes.
  stream.SetSize(5);
  EXPECT_EQ(stream.Position(), 5);
  char c = 0;
  EXPECT_EQ(stream.Read(&c, 1), 0);
}

TEST(StreamsTest, FileStreamReadsWhatItWrote) {
  TempDir dir;
  const std::string path = dir.File("data.bin");
  {
    // The inner scope ends the writer before the same path is reopened for reading.
    TFileStream out(path, FileMode::Create);
    out.WriteBuffer("abcdef", 6);
    out.Close();
  }
  TFileStream in(path, FileMode::OpenReadWrite);
  EXPECT_EQ(in.Size(), 6);
  in.Seek(2, SeekOrigin::Begin);
  EXPECT_EQ(ReadAll(in), "cdef");
  // SetSize truncates the file itself. The position is reset afterwards because reading left it at
  // 6.
  in.SetSize(3);
  in.SetPosition(0);
  EXPECT_EQ(ReadAll(in), "abc");
}

TEST(StreamsTest, SizesAndPositionsBeyond4GiB) {
  TempDir dir;
  // 5 GiB plus 3 is 5368709123 bytes, past the 32-bit range, so any size or offset cut to 32 bits
  // would show in Size or Seek.
  const int64_t size = (int64_t{5} << 30) + 3;
  TFileStream stream(dir.File("big.bin"), FileMode::Create);
  stream.SetSize(size);  // sparse: takes no disk space
  EXPECT_EQ(stream.Size(), size);
  // Seek returns the new absolute position.
  EXPECT_EQ(stream.Seek(-3, SeekOrigin::End), size - 3);
  stream.WriteBuffer("xyz", 3);
  // Reading from inside the bytes just written checks that 64-bit positions address the same place
  // for writing and reading.
  stream.SetPosition(size - 2);
  EXPECT_EQ(ReadAll(stream), "yz");
}

TEST(StreamsTest, OpenFailuresNameTheFile) {
  TempDir dir;
  // The parent directory does not exist, so creating the file must fail.
  const std::string missing = dir.File("missing/file.bin");
  try {
    TFileStream stream(missing, FileMode::Create);
    ADD_FAILURE() << "created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message, "Cannot create file " + missing);
  }
  // Opening for reading fails both for a missing file and for a directory, and each message names
  // the path as given.
  for (const std::string& path : {dir.File("missing.bin"), dir.Path()}) {
    try {
      TFileStream stream(path, FileMode::OpenRead);
      ADD_FAILURE() << "opened " << path;
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message, "Cannot open file " + path);
    }
  }
}

TEST(StreamsTest, WriteToAFullDiskRaisesDiskFull) {
  // On Linux, opening /dev/full for writing succeeds but every write fails with ENOSPC. The stream
  // must raise that as EInOutError carrying the code and the message "Disk full".
  TFileStream stream("/dev/full", FileMode::OpenWrite);
  const std::string block(4096, 'x');
  try {
    stream.Write(block.data(), static_cast<int64_t>(block.size()));
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, ENOSPC);
    EXPECT_EQ(e.Message, "Disk full");
  }
}

}  // namespace
