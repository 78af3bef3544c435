// The agent's rules that need no window and no connection: names, paths and numbers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One [Files] entry of the job file.
struct FileEntry {
  bool ascii;
  std::string file;
  std::string dest;
};
// The numbers n from 1 to count for which the keys hold "File" + n (n in decimal without
// leading zeros, the key matched without regard to case), in ascending order: the entries
// a [Files] section has. An entry without its "File" key adds nothing to a plan.
std::vector<int32_t> FileEntryNumbers(const std::vector<std::string>& keys, int32_t count);
// The remote folder an entry names: an upload's Dest, a download's folder part; "" for none.
std::string RemoteFolderOf(bool download, const FileEntry& entry);
// A remote name part that names no file: "", "." or "..".
bool NamesNoFile(const std::string& name);

// Where a download lands: dest + "/" + the last "/"-element of the remote name. Nothing
// when that element could leave dest or name no file ("", ".", "..").
std::optional<std::string> LocalDownloadPath(const std::string& dest, const std::string& remoteName);

// One text per local file, whatever way a path names it: absolute and lexically
// normalised (as written, when the current folder is not known).
std::string LocalPathKey(const std::string& path);

// The remote file of a name in the entry's folder (an upload's target, a download's
// source), one text per file: the folder reached from the login folder (when known), then
// the name, lexically normalised.
std::string RemoteFilePath(const std::string& folder, const std::optional<std::string>& loginFolder,
                           const std::string& name);

// The whole percent that done bytes are of size, truncated; nothing when size is 0 or
// the result lies outside 0..100.
std::optional<int> ProgressPercent(int64_t done, int64_t size);

// The size in bytes of an existing local file, opened for reading only; raises EInOutError
// when it cannot be opened so.
int64_t LocalFileSize(const std::string& path);

// What tells whether a local file changed: its size and its modification time.
struct FileStamp {
  int64_t size;
  int64_t modifiedNs;
  bool operator==(const FileStamp&) const = default;
};
// The file's stamp; nothing when it cannot be looked at (gone, no access).
std::optional<FileStamp> StampOf(const std::string& path);

// A name holds a byte below 32 or 127: a line end in it would split a command or a log
// line, an escape would reach the terminal.
bool HasControlByte(std::string_view name);
// The text with every such byte written as "\x" and two hex digits ("\x1b").
std::string EscapeControlBytes(std::string_view text);

// The folder in a "257" reply to "PWD": the text between its first quote and the next
// single one, a doubled quote standing for one; nothing when there is none.
std::optional<std::string> QuotedFolderOf(const std::string& reply);
// Whether reaching the entries' remote folders ("" for an entry that names none: the
// login folder) needs the login folder known: some entry names a folder, and some entry's
// folder is relative to the login folder.
bool NeedsLoginFolder(const std::vector<std::string>& folders);

// The folder of the transfer log, with a trailing "/": the executable's folder when a line
// can be appended to its "transfer.log", otherwise $XDG_STATE_HOME/skarvel/ (default
// ~/.local/state/skarvel/), made when missing; nothing when the log can go in neither.
std::optional<std::string> LogFolderFor(const std::string& exeDir);
