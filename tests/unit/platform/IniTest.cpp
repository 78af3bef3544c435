// Profile files: the reading rules, a write that keeps every other byte, and a write
// that fails without harming the file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Ini.h"
#include "tests/support/TempDir.h"

namespace {

const char* const JobFile =
    "; prepared by the job planner\r\n"
    "[FTP]\r\n"
    "Host = ftp.example.org \r\n"
    "Port=0x15\r\n"
    "ProxyPort=$15\r\n"
    "TimeOut=abc\r\n"
    "Remove Source=2\r\n"
    "Name=\"Nightly upload\"\r\n"
    "Empty=\r\n"
    "host=a second line of the key\r\n"
    "\r\n"
    "[files]\r\n"
    "Num=2\r\n"
    "File1=a=b\r\n"
    "[FTP]\r\n"
    "Second=in a repeated section\r\n";

TEST(IniTest, ReadsValuesByTheProfileRules) {
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"ftp", "HOST", "ftp.example.org"},
      {"FTP", "Name", "Nightly upload"},
      {"FTP", "Empty", ""},
      {"Files", "file1", "a=b"},
      {"FTP", "Missing", std::nullopt},
      {"FTP", "Num", std::nullopt},
      {"FTP", "Second", std::nullopt},  // only the first section of a name counts
      {"DIALUP", "Host", std::nullopt},
      {"prepared by the job planner", "Host", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IniReadValue(JobFile, c.section, c.key), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(IniKeyNames(JobFile, "FILES"), (std::vector<std::string>{"Num", "File1"}));
  EXPECT_EQ(IniKeyNames(JobFile, "ftp").back(), "host");  // every key line, not the repeated section's
}

TEST(IniTest, ReadsIntegersAndBooleansWithDefaults) {
  TempDir dir;
  WriteFileBytes(dir.File("job.ini"), JobFile);
  const TIniFile ini(dir.File("job.ini"));
  const TIniFile missing(dir.File("none.ini"));
  EXPECT_EQ(ini.ReadInteger("FTP", "Port", 99), 21);
  EXPECT_EQ(ini.ReadInteger("FTP", "ProxyPort", 99), 21);
  EXPECT_EQ(ini.ReadInteger("FTP", "TimeOut", 60000), 60000);
  EXPECT_EQ(ini.ReadInteger("FTP", "Empty", 5), 5);
  EXPECT_EQ(ini.ReadInteger("Files", "Num", 0), 2);
  EXPECT_EQ(ini.ReadInteger("DIALUP", "Num", 7), 7);
  EXPECT_EQ(missing.ReadInteger("FTP", "Port", 21), 21);
  EXPECT_EQ(missing.ReadString("FTP", "Host", "fallback"), "fallback");
  EXPECT_TRUE(ini.ReadBool("FTP", "Remove Source", false));
  EXPECT_FALSE(ini.ReadBool("FTP", "Name", false));
  EXPECT_TRUE(ini.ReadBool("FTP", "Missing", true));
  EXPECT_FALSE(missing.ReadBool("FTP", "HideForm", false));
}

// A value ends at its first NUL, and a lone CR ends a line as LF and CR LF do, so neither
// a path with a NUL in it nor a second key hidden behind a CR reaches the reader.
TEST(IniTest, NulEndsAValueAndLoneCrEndsALine) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string content;
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"NUL in a path", "[Files]\r\nDest1=dl/merged\0x\r\n"s, "Dest1", "dl/merged"},
      {"NUL first", "[Files]\r\nDest1=\0x\r\n"s, "Dest1", ""},
      {"NUL hides a key", "[Files]\r\nDest1=a\0\r\nDest2=b\r\n"s, "Dest2", "b"},
      {"lone CR ends the user", "[Files]\r\nUserID=bob\rPassword=pw\r\n"s, "UserID", "bob"},
      {"lone CR starts a key", "[Files]\r\nUserID=bob\rPassword=pw\r\n"s, "Password", "pw"},
      {"lone CR after a section", "[Files]\rNum=2\r"s, "Num", "2"},
      {"CR LF is one line end", "[Files]\r\n\r\nNum=3\r\n"s, "Num", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(IniReadValue(c.content, "Files", c.key), c.expected) << c.name;
  EXPECT_EQ(IniWriteValue("[FTP]\rUserID=bob\rPassword=pw\r", "FTP", "Finished", "0"),
            "[FTP]\rUserID=bob\rPassword=pw\rFinished=0\r\n");
}

// A read gives the first 2047 characters of a value; whether there were more is told apart.
TEST(IniTest, LongValueIsCutTo2047Characters) {
  const std::string value(2000, 'a');
  const std::string longValue = value + std::string(1000, 'b');
  EXPECT_EQ(IniReadValue("[Files]\r\nFile1=" + longValue + "\r\n", "Files", "File1"),
            longValue.substr(0, 2047));

  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string line;
    bool cut;
  };
  const Case cases[] = {
      {"2047 characters", "File1=" + std::string(2047, 'a'), false},
      {"2048 characters", "File1=" + std::string(2048, 'a'), true},
      {"2047 in quotes", "File1=\"" + std::string(2047, 'a') + "\"", false},
      {"2047 and blanks", "File1=  " + std::string(2047, 'a') + "  ", false},
      {"more behind a NUL", "File1=a\0"s + std::string(2048, 'a'), false},
      {"on a repeated key line", "File1=a\r\nfile1=" + std::string(2048, 'a'), false},
      {"no such key", "File2=" + std::string(2048, 'a'), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFileBytes(dir.File("job.ini"), "[Files]\r\n" + c.line + "\r\n");
    EXPECT_EQ(TIniFile(dir.File("job.ini")).ValueIsCut("files", "FILE1"), c.cut) << c.name;
  }
}

TEST(IniTest, WriteChangesOnlyTheKeyLine) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  // Every case writes [ftp] "FINISHED" = "0".
  const Case cases[] = {
      {"replaces the value, keeping the key's spelling",
       "; c\r\n[FTP]\r\nHost = x \r\n  Finished = 1 \r\n\r\n[Files]\r\nNum=1\r\n",
       "; c\r\n[FTP]\r\nHost = x \r\nFinished=0\r\n\r\n[Files]\r\nNum=1\r\n"},
      {"adds the key after the section's last line",
       "[FTP]\r\nHost=x\r\n\r\n[Files]\r\nNum=1\r\n",
       "[FTP]\r\nHost=x\r\nFINISHED=0\r\n\r\n[Files]\r\nNum=1\r\n"},
      {"adds the key to a last section without a final line end",
       "[Files]\r\nNum=1\r\n[FTP]\r\nHost=x",
       "[Files]\r\nNum=1\r\n[FTP]\r\nHost=x\r\nFINISHED=0\r\n"},
      {"appends a missing section", "[Files]\r\nNum=1",
       "[Files]\r\nNum=1\r\n[ftp]\r\nFINISHED=0\r\n"},
      {"keeps LF line ends", "[FTP]\nHost=x\n", "[FTP]\nHost=x\nFINISHED=0\n"},
      {"starts an empty file", "", "[ftp]\r\nFINISHED=0\r\n"},
      {"uses the first of two sections", "[FTP]\r\nA=1\r\n[FTP]\r\nFinished=1\r\n",
       "[FTP]\r\nA=1\r\nFINISHED=0\r\n[FTP]\r\nFinished=1\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(IniWriteValue(c.before, "ftp", "FINISHED", "0"), c.after) << c.name;
}

TEST(IniTest, WriteCreatesTheFileAndKeepsItsMode) {
  TempDir dir;
  const std::string path = dir.File("ini-20240305070809.sk");
  TIniFile ini(path);
  ini.WriteBool("FTP", "Finished", false);
  EXPECT_EQ(ReadFileBytes(path), "[FTP]\r\nFinished=0\r\n");

  chmod(path.c_str(), 0640);
  EXPECT_EQ(ini.ReadInteger("Files", "Num", 7), 7);
  ini.WriteInteger("Files", "Num", -3);
  ini.WriteString("FTP", "Finished", "1");
  EXPECT_EQ(ReadFileBytes(path), "[FTP]\r\nFinished=1\r\n[Files]\r\nNum=-3\r\n");
  EXPECT_EQ(ini.ReadInteger("files", "num", 0), -3);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// Every write() and fchmod() of this test program passes here. While a test watches a
// folder, each such call on a file in it first notes that file's mode and group: so the
// test sees the mode of a copy from its creation to its last byte.
struct Access {
  mode_t mode;
  gid_t group;
};
std::string watchedFolder;
std::vector<Access> accesses;

void NoteAccess(int fd) {
  if (watchedFolder.empty()) return;
  char path[4096];
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  struct stat st {};
  if (length > 0 && std::string(path, static_cast<size_t>(length)).starts_with(watchedFolder + "/") &&
      fstat(fd, &st) == 0)
    accesses.push_back({st.st_mode & 07777, st.st_gid});
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  NoteAccess(fd);
  return real(fd, data, size);
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  using Fchmod = int (*)(int, mode_t);
  static const auto real = reinterpret_cast<Fchmod>(dlsym(RTLD_NEXT, "fchmod"));
  NoteAccess(fd);
  return real(fd, mode);
}

namespace {

// The job file holds passwords. Its rewrite goes through a copy beside it, and from that
// copy's creation to its last byte, the copy gives no one an access that the job file
// does not: no permission the file lacks, and group access only to the file's group.
TEST(IniTest, TheRewrittenCopyIsNeverOpenToMoreUsersThanTheJobFile) {
  struct Case {
    mode_t mode;
    gid_t group;  // the job file's group, another than the writer's where it may be given
  };
  const gid_t other = getuid() == 0 ? 4242 : getgid();
  const Case cases[] = {{0600, getgid()}, {0640, other}};
  const mode_t savedMask = umask(022);
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("ini-20240305070809.sk");
    WriteFileBytes(path, "[FTP]\r\nPassword=secret\r\nFinished=0\r\n");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), c.group), 0);
    watchedFolder = dir.Path();
    accesses.clear();
    TIniFile(path).WriteBool("FTP", "Finished", true);
    watchedFolder.clear();

    ASSERT_FALSE(accesses.empty()) << "nothing watched";
    for (const Access& a : accesses) {
      EXPECT_EQ(a.mode & ~c.mode, 0u) << std::oct << a.mode << " for a file of " << c.mode;
      if (a.mode & S_IRWXG) {
        EXPECT_EQ(a.group, c.group) << std::oct << a.mode << " for a file of " << c.mode;
      }
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadFileBytes(path), "[FTP]\r\nPassword=secret\r\nFinished=1\r\n");
  }
  umask(savedMask);
}

TEST(IniTest, WriteOfTheValueAlreadyThereLeavesTheFileAlone) {
  TempDir dir;
  const std::string path = dir.File("Varnook.ini");
  WriteFileBytes(path, "[Agent]\r\nLeft=208\r\n");
  struct stat before {}, after {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  TIniFile(path).WriteInteger("agent", "LEFT", 208);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced by a new copy
  EXPECT_EQ(ReadFileBytes(path), "[Agent]\r\nLeft=208\r\n");
}

TEST(IniTest, WriteThatCannotBeDoneRaisesUnableToWrite) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("folder.ini"));
  const std::string targets[] = {dir.File("no such folder/job.ini"), dir.File("folder.ini")};
  for (const std::string& target : targets) {
    TIniFile ini(target);
    try {
      ini.WriteString("FTP", "Finished", "0");
      ADD_FAILURE() << "no exception for " << target;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message, "Unable to write to " + target);
    }
  }
}

// A write cut short (here by a file size limit that the new copy exceeds) leaves the
// file as it was and no partial copy beside it.
TEST(IniTest, InterruptedWriteLeavesTheFileWhole) {
  TempDir dir;
  const std::string path = dir.File("job.ini");
  const std::string original = "[FTP]\r\nHost=x\r\nName=" + std::string(8192, 'n') + "\r\n";
  WriteFileBytes(path, original);

  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  TIniFile ini(path);
  EXPECT_THROW(ini.WriteString("FTP", "Finished", "1"), EIniFileException);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
