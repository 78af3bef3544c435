// The files and folders that the scripted FTP server serves, held in memory.
// Paths are absolute and normalised ("/", "/in", "/in/a.txt"); names are case-sensitive.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>

class MemoryFileSystem {
 public:
  MemoryFileSystem() : folders_{"/"} {}

  // The absolute path of `name` seen from the folder `current` ("." and ".." resolved).
  static std::string Resolve(const std::string& current, const std::string& name);
  static std::string ParentOf(const std::string& path);

  bool IsFolder(const std::string& path) const { return folders_.count(path) != 0; }
  std::optional<std::string> File(const std::string& path) const;
  // Creates or replaces the file; missing parent folders are made.
  void PutFile(const std::string& path, std::string content);
  void MakeFolder(const std::string& path);  // with its parents
  bool DeleteFile(const std::string& path);

  // The answer to "LIST argument" in the folder `current`, Unix layout, CR LF line ends.
  // The argument may name a folder (its entries), a file (that entry) or hold "*" and "?"
  // in its last part (the matching entries); leading options such as "-la" are skipped.
  // Anything else lists nothing.
  std::string Listing(const std::string& current, const std::string& argument) const;

 private:
  std::set<std::string> folders_;
  std::map<std::string, std::string> files_;
};
