// Files and folders of the local system.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
// pattern under the file-search rules ("*" any run, "?" any one character) and name
// something, links followed: files of every kind and folders; the caller picks among them.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern);
// Appends one line (text + CR LF) with one write on an O_APPEND file, creating the file.
// Raises EInOutError when the file cannot be opened, written or closed.
void AppendLine(const std::string& path, const std::string& line);
// Lines of a text file (CR LF or LF ends), and a text file written with CR LF ends.
std::vector<std::string> LoadLines(const std::string& path);  // raises EFOpenError
void SaveLines(const std::string& path, const std::vector<std::string>& lines);  // EFCreateError
