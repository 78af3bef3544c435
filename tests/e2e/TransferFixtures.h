// What the transfer tests share: file contents, job entries, the job file as it was when
// skarvel deleted it, and looks into transfer.log.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/AgentRun.h"

// Bytes that no text conversion leaves alone: every value 0 to 255, CR and LF among them.
std::string RandomBytes(size_t size, uint32_t seed);
// Makes the file, and the folders above it, with exactly these bytes.
void PutFile(const std::string& path, const std::string& bytes);
// The file holds exactly these bytes; a failure names the sizes, not the bytes.
testing::AssertionResult HoldsBytes(const std::string& path, const std::string& expected);
// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

// One [Files] entry of a job.
struct JobEntry {
  bool ascii;
  std::string file;
  std::string dest;
};
// The [Files] section: "Type", "Num" and the entries, numbered from 1.
JobText& AddFiles(JobText& job, int type, const std::vector<JobEntry>& entries);

// The job of the re-dial tests: a.bin from the server into the agent's folder, with the
// entry `service` re-dialled before a retry as the user "dialer" with the password.
JobText RedialJob(uint16_t port, const AgentRun& agent, const std::string& service, const std::string& password);
// The download of a.bin failed once; its one retry came right after the re-dial and
// completed the file.
void ExpectRedialedRetryCompleted(const AgentRun& agent, const std::string& content);

// Makes skarvel keep a copy of its job file when it deletes it (see preload/).
void KeepDeletedJobFile(AgentRun& agent);
// [FTP] "Finished" of the job file as skarvel deleted it; nothing when it deleted none, or
// the file had no such key.
std::optional<std::string> FinishedWhenDeleted(const AgentRun& agent);

// The index of the first line equal to `line`; nothing when there is none.
std::optional<size_t> FindLine(const std::vector<std::string>& lines, const std::string& line);
// The nearest line before `index` that is not empty ("" when there is none).
std::string LineBefore(const std::vector<std::string>& lines, size_t index);
// The number of lines that begin with `prefix`.
size_t CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
