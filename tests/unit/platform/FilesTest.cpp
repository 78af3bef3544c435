// Files and folders: a move that never replaces, file searches, log lines and text files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/TempDir.h"

namespace {

TEST(FilesTest, RenameNeverReplacesAnExistingFile) {
  TempDir dir;
  WriteFileBytes(dir.File("job.ini"), "job");
  WriteFileBytes(dir.File("taken.sk"), "other job");
  // A rename onto an existing name returns false, and both files keep their bytes.
  EXPECT_FALSE(RenameFile(dir.File("job.ini"), dir.File("taken.sk")));
  EXPECT_EQ(ReadFileBytes(dir.File("taken.sk")), "other job");
  EXPECT_EQ(ReadFileBytes(dir.File("job.ini")), "job");

  EXPECT_TRUE(RenameFile(dir.File("job.ini"), dir.File("claimed.sk")));
  EXPECT_FALSE(FileExists(dir.File("job.ini")));
  EXPECT_EQ(ReadFileBytes(dir.File("claimed.sk")), "job");
  // The first move removed job.ini, so a second move of it fails.
  EXPECT_FALSE(RenameFile(dir.File("job.ini"), dir.File("again.sk")));
}

TEST(FilesTest, FileAndFolderTests) {
  TempDir dir;
  WriteFileBytes(dir.File("f"), "");
  EXPECT_TRUE(FileExists(dir.File("f")));
  // FileExists is false for a folder, and DirectoryExists is false for a file.
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_TRUE(DirectoryExists(dir.Path()));
  EXPECT_FALSE(DirectoryExists(dir.File("f")));
  EXPECT_TRUE(DeleteFile(dir.File("f")));
  // Deleting a file that is already gone returns false.
  EXPECT_FALSE(DeleteFile(dir.File("f")));
  EXPECT_EQ(ExtractFilePath("/srv/in/job.ini"), "/srv/in/");
  // A drive prefix such as C: is not a folder, and a backslash does not split the path; only the
  // part up to the last slash is kept, trailing slash included.
  EXPECT_EQ(ExtractFilePath("C:job.ini"), "");
  EXPECT_EQ(ExtractFilePath("in\\12:30/job.ini"), "in\\12:30/");
  EXPECT_EQ(ExtractFilePath("job.ini"), "");
  // ExeDir ends in a slash so a file name can be appended to it directly.
  ASSERT_EQ(ExeDir().back(), '/');
  EXPECT_TRUE(FileExists(ExeDir() + "platform_tests"));
}

// Every visible name that names a file is found, whatever its kind: the caller picks. A
// folder is no match.
TEST(FilesTest, FindFilesMatchesVisibleNamesOfFiles) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.TXT", "c.log", "noext", ".hidden.txt", "[x].txt"}) {
    WriteFileBytes(dir.File(name), name);
  }
  std::filesystem::create_directory(dir.File("folder.txt"));
  // link.txt leads to a file and is listed; dangling.txt leads nowhere, and neither it nor
  // .hidden.txt nor folder.txt is listed.
  std::filesystem::create_symlink(dir.File("a.txt"), dir.File("link.txt"));
  std::filesystem::create_symlink(dir.File("missing"), dir.File("dangling.txt"));
  ASSERT_EQ(mkfifo(dir.File("pipe.txt").c_str(), 0600), 0);
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  };
  // Results are sorted by byte value, so '[' comes before 'a'. Case counts, so "*.txt" misses
  // b.TXT. "*.*" also matches names without a dot, brackets are literal, and a pattern must match
  // up to the name's end.
  const Case cases[] = {
      {"*", {"[x].txt", "a.txt", "b.TXT", "c.log", "link.txt", "noext", "pipe.txt"}},
      {"*.txt", {"[x].txt", "a.txt", "link.txt", "pipe.txt"}},
      {"*.*", {"[x].txt", "a.txt", "b.TXT", "c.log", "link.txt", "noext", "pipe.txt"}},  // also without extension
      {"?.*", {"a.txt", "b.TXT", "c.log"}},
      {"no*.*", {"noext"}},
      {"*t", {"[x].txt", "a.txt", "link.txt", "noext", "pipe.txt"}},
      {"[x]*", {"[x].txt"}},
      {"c.log", {"c.log"}},
      {"*.tx", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindFiles(dir.Path(), c.pattern), c.expected) << c.pattern;
  // A missing folder gives an empty list rather than an exception.
  EXPECT_TRUE(FindFiles(dir.File("missing"), "*").empty());
}

TEST(FilesTest, AppendLineAddsCrLfLines) {
  TempDir dir;
  const std::string log = dir.File("transfer.log");
  AppendLine(log, "first");
  AppendLine(log, "");
  AppendLine(log, "third");
  EXPECT_EQ(ReadFileBytes(log), "first\r\n\r\nthird\r\n");

  struct Case {
    std::string path;
    const char* message;
  };
  // A missing folder and a full device are each reported as an EInOutError with a message of their
  // own.
  const Case failures[] = {{dir.File("missing/transfer.log"), "File not found"}, {"/dev/full", "Disk full"}};
  for (const Case& c : failures) {
    try {
      AppendLine(c.path, "line");
      ADD_FAILURE() << c.path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message, c.message) << c.path;
    }
  }
}

TEST(FilesTest, TextFilesLoadBothLineEndsAndSaveCrLf) {
  TempDir dir;
  WriteFileBytes(dir.File("in.txt"), "one\r\ntwo\n\r\nlast");
  // Both CR LF and LF end a line, a final line without a line end still counts, and no empty line
  // follows it.
  EXPECT_EQ(LoadLines(dir.File("in.txt")), (std::vector<std::string>{"one", "two", "", "last"}));
  SaveLines(dir.File("out.txt"), {"a", "", "b"});
  EXPECT_EQ(ReadFileBytes(dir.File("out.txt")), "a\r\n\r\nb\r\n");
  // A line longer than what is read at a time, its CR LF split between two reads.
  const std::string longLine(64 * 1024 - 1, 'x');
  WriteFileBytes(dir.File("long.txt"), longLine + "\r\n" + longLine + longLine + "\n");
  EXPECT_EQ(LoadLines(dir.File("long.txt")), (std::vector<std::string>{longLine, longLine + longLine}));
  // A missing file raises EFOpenError, and a file that cannot be created raises EFCreateError.
  EXPECT_THROW(LoadLines(dir.File("missing.txt")), EFOpenError);
  EXPECT_THROW(SaveLines(dir.File("missing/out.txt"), {"a"}), EFCreateError);
}

}  // namespace
