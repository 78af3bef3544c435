// Files and folders of the local system.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Streams.h"

bool FileExists(const std::string& path);  // an existing file that is not a folder
bool DirectoryExists(const std::string& path);
// What a path names, symbolic links followed; None when nothing is there.
enum class TFileKind { None, Regular, Folder, Fifo, Device, Socket };
TFileKind FileKindOf(const std::string& path);
bool DeleteFile(const std::string& path);
// Moves a file; fails (false) when the new name already exists, like the Windows move.
bool RenameFile(const std::string& oldPath, const std::string& newPath);
// The executable's folder with its trailing separator ("/proc/self/exe").
std::string ExeDir();
// The folder part of a path up to and including its last "/" ("\" and ":" are ordinary
// characters of a name).
std::string ExtractFilePath(const std::string& path);
// Names of the non-hidden entries of the folder (empty: the current folder) that match the
// pattern under the file-search rules ("*" any run, "?" any one character) and name a
// file, links followed: files of every kind, never a folder; the caller picks among them.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern);
// Appends one line (text + CR LF) with one write on an O_APPEND file, creating the file.
// Raises EInOutError when the file cannot be opened, written or closed.
void AppendLine(const std::string& path, const std::string& line);
// Lines of a text file (CR LF or LF ends), and a text file written with CR LF ends.
std::vector<std::string> LoadLines(const std::string& path);  // raises EFOpenError
void SaveLines(const std::string& path, const std::vector<std::string>& lines);  // EFCreateError

// A text file read one line at a time, through a buffer of its own: a file of any length
// costs the memory of its longest line.
class TLineReader {
 public:
  explicit TLineReader(const std::string& path);  // raises EFOpenError
  // The next line without its CR LF or LF; false at the end of the file.
  bool Next(std::string& line);

 private:
  TFileStream file_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // the unread bytes of the buffer
  size_t end_ = 0;
};

// A text file written one line at a time, each followed by CR LF, through a buffer.
class TLineWriter {
 public:
  explicit TLineWriter(const std::string& path);  // creates or empties; raises EFCreateError
  ~TLineWriter();                                 // writes what is buffered, if it can
  void Write(std::string_view line);              // raises EInOutError when the file takes no more
  void Close();                                   // writes what is buffered and closes; raises as Write

 private:
  void Flush();
  TFileStream file_;
  std::string buffer_;
  bool closed_ = false;
};
