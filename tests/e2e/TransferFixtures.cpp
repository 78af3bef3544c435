/*
 * Helpers the transfer tests share for building job files and checking their results. AddFiles and
 * RedialJob write [Files] and [DIALUP] keys into a JobText before the agent runs it.
 * KeepDeletedJobFile sets the agent's environment so that a deleted job file survives, and
 * FinishedWhenDeleted reads that copy back afterwards. FindLine, LineBefore and
 * CountLinesStartingWith search the log lines that tests pass through WithoutDateTime.
 * ExpectRedialedRetryCompleted uses all three to check the order of the re-dial and retry lines.
 */
#include "tests/e2e/TransferFixtures.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/Ini.h"
#include "tests/support/RealFtpServers.h"

namespace fs = std::filesystem;

// A fixed seed gives the same bytes on every run; keeping the low 8 bits of each draw makes every
// byte value possible.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

void PutFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFileBytes(path, bytes);
}

testing::AssertionResult HoldsBytes(const std::string& path, const std::string& expected) {
  if (!fs::is_regular_file(path)) return testing::AssertionFailure() << path << " does not exist";
  const std::string actual = ReadFileBytes(path);
  if (actual == expected) return testing::AssertionSuccess();
  // The mismatch over both ranges stops at the end of the shorter one, so a prefix reports its own
  // length: "abc" against "abcd" differs from byte 3 on.
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return testing::AssertionFailure() << path << " holds " << actual.size() << " bytes instead of the "
                                     << expected.size() << " expected; they differ from byte "
                                     << (differ.first - actual.begin()) << " on";
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

JobText& AddFiles(JobText& job, int type, const std::vector<JobEntry>& entries) {
  // "Num" is the number of entries passed in, and keys are numbered from 1: the second entry
  // writes TransType2, File2 and Dest2. An ascii entry gets TransType 1, any other gets 0.
  job.Set("Files", "Type", type).Set("Files", "Num", static_cast<int64_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    job.Set("Files", "TransType" + n, entries[i].ascii ? 1 : 0)
        .Set("Files", "File" + n, entries[i].file)
        .Set("Files", "Dest" + n, entries[i].dest);
  }
  return job;
}

void KeepDeletedJobFile(AgentRun& agent) {
  // The preload needs this environment in place before Start, because it only reaches the process
  // that the agent launches.
  agent.Environment["LD_PRELOAD"] = KEEP_DELETED_LIBRARY;
  // A sanitized build wants its runtime first; the preloaded library comes before it.
  agent.Environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
}

std::optional<std::string> FinishedWhenDeleted(const AgentRun& agent) {
  // Only the first name ending in ".sk.deleted" is read, and its [FTP] "Finished" value is
  // returned as written, for example "0" or "1".
  for (const std::string& name : agent.JobFolderNames())
    if (name.ends_with(".sk.deleted"))
      return IniReadValue(ReadFileBytes(agent.JobFolder() + "/" + name), "FTP", "Finished");
  return std::nullopt;
}

std::optional<size_t> FindLine(const std::vector<std::string>& lines, const std::string& line) {
  const auto found = std::find(lines.begin(), lines.end(), line);
  if (found == lines.end()) return std::nullopt;
  return static_cast<size_t>(found - lines.begin());
}

std::string LineBefore(const std::vector<std::string>& lines, size_t index) {
  while (index-- > 0)
    if (!lines[index].empty()) return lines[index];
  return "";
}

size_t CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

JobText RedialJob(uint16_t port, const AgentRun& agent, const std::string& service, const std::string& password) {
  JobText job;
  job.Server(port, kTestUser, kTestPassword)
      .Set("DIALUP", "Active", 1)
      .Set("DIALUP", "Service", service)
      .Set("DIALUP", "User", "dialer")
      .Set("DIALUP", "Password", password);
  AddFiles(job, 0, {{false, "a.bin", agent.Folder()}});
  return job;
}

void ExpectRedialedRetryCompleted(const AgentRun& agent, const std::string& content) {
  EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), content));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  // The retry header must follow the re-dial line directly, with only empty lines between them,
  // and exactly one failure line may appear in the log.
  const std::optional<size_t> tryLine = FindLine(lines, "Download [TRANSFER]: Try nr. 1  a.bin");
  ASSERT_TRUE(tryLine) << agent.LogBytes();
  EXPECT_EQ(LineBefore(lines, *tryLine), "Re-Dial [TRANSFER]: Try nr. 1  a.bin");
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: *** Failed"), 1u);
}
