// Names, paths and numbers of the agent's job: tables of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/JobRules.h"
#include "platform/Exceptions.h"
#include "tests/support/TempDir.h"

namespace {

TEST(JobRules, ClaimedNameKeepsTheFolderAndStampsTheTime) {
  TDateTime when;
  ASSERT_TRUE(TryEncodeDate(2026, 3, 4, when));
  TDateTime time;
  ASSERT_TRUE(TryEncodeTime(5, 6, 7, 0, time));
  // The folder part of the job path is kept, and the name becomes "ini-", the date and time as
  // YYYYMMDDhhmmss, then ".sk".
  EXPECT_EQ(ClaimedJobName("/jobs/in/job.ini", when + time), "/jobs/in/ini-20260304050607.sk");
  EXPECT_EQ(ClaimedJobName("job.ini", when + time), "ini-20260304050607.sk");
}

TEST(JobRules, LanguageArgument) {
  const struct {
    const char* argument;
    std::optional<int> language;
  } cases[] = {
      {"1", 1}, {"2", 2}, {"25", 25}, {"255", 255}, {"0", std::nullopt}, {"x1", std::nullopt},
      {"1a", std::nullopt}, {"300", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
      {"99999999999", std::nullopt},
  };
  // Only plain digit strings from 1 to 255 are accepted. Zero, a sign, stray letters, 300 and a
  // value too large for int all give nothing.
  for (const auto& c : cases) EXPECT_EQ(LanguageNumberOf(c.argument), c.language) << c.argument;
}

TEST(JobRules, RemotePathSplit) {
  const struct {
    const char* file;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/pub/in/data.txt", "/pub/in", "data.txt"},
      {"/data.txt", "/", "data.txt"},
      {"in/*.csv", "in", "*.csv"},
      {"a//b.txt", "a//", "b.txt"},
      {"plain.txt", "", "plain.txt"},
  };
  // The directory is everything before the last slash, except that a path rooted at "/" keeps "/".
  // "a//b.txt" keeps "a//", and a name with no slash has an empty directory.
  for (const auto& c : cases) {
    const RemotePath split = SplitRemotePath(c.file);
    EXPECT_EQ(split.directory, c.directory) << c.file;
    EXPECT_EQ(split.name, c.name) << c.file;
  }
}

// The entries a [Files] section has: its "File" keys up to Num, whatever Num says.
TEST(JobRules, FileEntryNumbers) {
  // Only keys spelled "File" in any case, followed by plain decimal digits, count. "File03", "File
  // 4", "File5x", a bare "File" and a number that overflows int32 are skipped, and the repeated
  // "File3" counts once.
  const std::vector<std::string> keys = {"Type", "Num", "File3", "Dest3", "file1", "TransType2", "Dest2",
                                         "File03", "File 4", "File5x", "FILE12", "File3", "File", "File2147483648"};
  const struct {
    int32_t count;
    std::vector<int32_t> numbers;
  } cases[] = {
      {2000000000, {1, 3, 12}},
      {3, {1, 3}},
      {0, {}},
      {-5, {}},
  };
  // The result is sorted ascending and capped by the count. With 3, the number 12 drops out; with
  // 0 or a negative count, the result is empty.
  for (const auto& c : cases) EXPECT_EQ(FileEntryNumbers(keys, c.count), c.numbers) << c.count;
}

TEST(JobRules, DownloadPathNeverLeavesTheDestination) {
  const struct {
    const char* remote;
    std::optional<std::string> local;
  } cases[] = {
      {"a.txt", "/in/a.txt"},        {"../x", "/in/x"},           {"a/../../x", "/in/x"},
      {"..", std::nullopt},          {".", std::nullopt},         {"dir/", std::nullopt},
      {"c:\\evil\\y.bin", "/in/c:\\evil\\y.bin"}, {"report-12:30:00.csv", "/in/report-12:30:00.csv"},
  };
  // ".." segments are dropped instead of climbing above "/in". A name that reduces to nothing, or
  // ends in a slash, gives no path. Backslashes and colons stay as literal name characters.
  for (const auto& c : cases) EXPECT_EQ(LocalDownloadPath("/in", c.remote), c.local) << c.remote;
}

TEST(JobRules, ControlBytesInNames) {
  const struct {
    const char* name;
    bool control;
    const char* escaped;
  } cases[] = {
      {"plain name.txt", false, "plain name.txt"},
      {"x\nDELE victim.txt", true, "x\\x0aDELE victim.txt"},
      {"\x1b[31mred", true, "\\x1b[31mred"},
      {"tab\there", true, "tab\\x09here"},
      {"del\x7f", true, "del\\x7f"},
      {"\xc3\xa1rni", false, "\xc3\xa1rni"},  // UTF-8 is no control
  };
  // Bytes below 0x20 and 0x7f become "\x" plus two lowercase hex digits. Bytes from 0x80 up are
  // left alone.
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlByte(c.name), c.control) << c.name;
    EXPECT_EQ(EscapeControlBytes(c.name), c.escaped) << c.name;
  }
}

TEST(JobRules, LoginFolderFromThePwdReply) {
  const struct {
    const char* reply;
    std::optional<std::string> folder;
  } cases[] = {
      {"257 \"/home/bob\" is the current directory\r\n", "/home/bob"},
      {"257 \"/a \"\"b\"\"\" here\r\n", "/a \"b\""},
      {"257 \"/\"\r\n", "/"},
      {"257 no quotes\r\n", std::nullopt},
      {"257 \"\"\r\n", std::nullopt},
      {"257 \"/open\r\n", std::nullopt},
  };
  // Doubled quotes inside the quoted text become one quote. Empty or unclosed quotes give nothing.
  for (const auto& c : cases) EXPECT_EQ(QuotedFolderOf(c.reply), c.folder) << c.reply;
}

TEST(JobRules, LoginFolderIsNeededOnlyToComeBackToIt) {
  using Folders = std::vector<std::string>;
  // Per the cases below, the login folder is needed when some folder is relative, or when an empty
  // folder follows one that is not empty.
  EXPECT_FALSE(NeedsLoginFolder(Folders{}));
  EXPECT_FALSE(NeedsLoginFolder(Folders{"", ""}));         // never leaves it
  EXPECT_FALSE(NeedsLoginFolder(Folders{"/a", "/b"}));     // absolute folders reach themselves
  EXPECT_TRUE(NeedsLoginFolder(Folders{"in"}));            // a retry may start elsewhere
  EXPECT_TRUE(NeedsLoginFolder(Folders{"/sub", ""}));      // back from /sub
  EXPECT_TRUE(NeedsLoginFolder(Folders{"/abs", "rel"}));
}

// Two uploads to one remote file give one text, however their entries name the folder.
TEST(JobRules, RemoteFilePath) {
  const std::optional<std::string> login = "/home/u";
  const struct {
    const char* folder;
    std::optional<std::string> login;
    const char* path;
  } cases[] = {
      {"", std::nullopt, "r.txt"},          {"", login, "/home/u/r.txt"},
      {"in", login, "/home/u/in/r.txt"},    {"/home/u/in/", login, "/home/u/in/r.txt"},
      {"in/./", std::nullopt, "in/r.txt"},  {"//abs", login, "/abs/r.txt"},
      {"in/../out", login, "/home/u/out/r.txt"},
  };
  // Relative folders are joined to the login folder, "." and ".." are resolved, and doubled or
  // trailing slashes are collapsed. Without a login folder the path stays relative.
  for (const auto& c : cases) EXPECT_EQ(RemoteFilePath(c.folder, c.login, "r.txt"), c.path) << c.folder;
}

TEST(JobRules, ProgressPercent) {
  // The percentage is rounded down, as 199 of 200 gives 99. A done value outside 0 to total, or a
  // zero total, gives nothing.
  EXPECT_EQ(ProgressPercent(50, 200), 25);
  EXPECT_EQ(ProgressPercent(199, 200), 99);
  EXPECT_EQ(ProgressPercent(200, 200), 100);
  EXPECT_EQ(ProgressPercent(201, 200), std::nullopt);
  EXPECT_EQ(ProgressPercent(-1, 200), std::nullopt);
  EXPECT_EQ(ProgressPercent(0, 0), std::nullopt);
  EXPECT_EQ(ProgressPercent(int64_t{3} << 32, int64_t{6} << 32), 50);  // files over 4 GiB
}

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied, because setenv may change the memory that getenv's pointer refers
    // to.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A transfer.log that is a folder takes no line, also for root.
TEST(JobRules, LogFolderIsBesideTheProgramOrInTheStateFolder) {
  TempDir dir;
  const std::string exe = dir.File("bin") + "/";
  std::filesystem::create_directories(exe);
  const ScopedEnv home("HOME", dir.File("home"));
  {
    const ScopedEnv state("XDG_STATE_HOME", dir.File("state"));
    // The log folder is beside the program while transfer.log can be written there.
    EXPECT_EQ(LogFolderFor(exe), exe);
    // A folder named transfer.log cannot be opened as a file, so the lookup moves to
    // XDG_STATE_HOME/skarvel/ and creates that folder.
    std::filesystem::create_directory(exe + "transfer.log");
    EXPECT_EQ(LogFolderFor(exe), dir.File("state") + "/skarvel/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("state/skarvel")));
  }
  {
    // An empty XDG_STATE_HOME counts as unset, so the lookup falls back to
    // HOME/.local/state/skarvel/.
    const ScopedEnv state("XDG_STATE_HOME", "");
    EXPECT_EQ(LogFolderFor(exe), dir.File("home") + "/.local/state/skarvel/");
    std::filesystem::create_directory(dir.File("home/.local/state/skarvel/transfer.log"));
    // When both places hold a folder named transfer.log, there is no log folder.
    EXPECT_EQ(LogFolderFor(exe), std::nullopt);
  }
}

TEST(JobRules, LocalFileSize) {
  TempDir dir;
  WriteFileBytes(dir.File("f"), std::string(1234, 'x'));
  EXPECT_EQ(LocalFileSize(dir.File("f")), 1234);
  // try and catch are used instead of EXPECT_THROW so that the exception's message text can be
  // checked too.
  try {
    LocalFileSize(dir.File("missing"));
    FAIL() << "no error for a missing file";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, "File not found");
  }
}

}  // namespace
