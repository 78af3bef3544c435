// The agent's rules that need no window and no connection: names, paths and numbers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/DateTime.h"

// The name a job file is claimed under: its folder + "ini-" + "YYYYMMDDHHNNSS" + ".sk".
std::string ClaimedJobName(const std::string& jobFile, TDateTime when);

// The language number of the second argument: only a text that begins with a digit 1 to 9
// and is a whole number up to 255 counts.
std::optional<int> LanguageNumberOf(const std::string& argument);

// A remote "File" value with "/" split into its folder and its name or mask:
// /pub/in/data.txt gives /pub/in and data.txt; /data.txt gives / and data.txt.
struct RemotePath {
  std::string directory;
  std::string name;
};
RemotePath SplitRemotePath(const std::string& file);

// Where a download lands: dest + "/" + the last element of the remote name. Nothing
// when that element could leave dest or name no file ("", ".", "..").
std::optional<std::string> LocalDownloadPath(const std::string& dest, const std::string& remoteName);

// The whole percent that done bytes are of size, truncated; nothing when size is 0 or
// the result lies outside 0..100.
std::optional<int> ProgressPercent(int64_t done, int64_t size);

// The size in bytes of an existing local file; raises EInOutError when it cannot be opened.
int64_t LocalFileSize(const std::string& path);
