/*
 * Keeps an in-memory tree of folders (a set of normalised paths that starts with "/") and files (a
 * map from path to content), and renders listings in the Unix long format as LIST answers. Resolve
 * normalises any name against a current folder. PutFile and MakeFolder add every missing ancestor
 * to the folder set. Listing relies on that when it picks a folder's direct children by comparing
 * ParentOf of each known path.
 */
#include "tests/support/MemoryFileSystem.h"

#include <fnmatch.h>

#include <cstdio>
#include <vector>

namespace {

// The part after the last slash; for a name without one, rfind gives npos and npos + 1 wraps to 0,
// so the whole name is returned.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string EntryLine(bool folder, size_t size, const std::string& name) {
  char head[96];
  // A folder always shows 4096 whatever `size` holds; a file shows its content length
  // right-aligned in twelve columns.
  std::snprintf(head, sizeof head, "%s    1 ftp      ftp      %12zu Jan 15 12:00 ",
                folder ? "drwxr-xr-x" : "-rw-r--r--", folder ? size_t{4096} : size);
  return head + name + "\r\n";
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

}  // namespace

std::string MemoryFileSystem::Resolve(const std::string& current, const std::string& name) {
  std::vector<std::string> parts;
  const std::string whole = name.starts_with('/') ? name : current + "/" + name;
  size_t at = 0;
  // The bound includes the end so that the last part is handled. Empty parts from doubled or
  // trailing slashes and "." are dropped, and ".." at the root stays there. Example: current "/in"
  // and name "../out/./x" give parts "in", then pop, then "out", "x", so "/out/x".
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

std::string MemoryFileSystem::ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A top-level path like "/in" (slash at 0) and a name without a slash both give "/", so the root
  // is its own parent.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::optional<std::string> MemoryFileSystem::File(const std::string& path) const {
  const auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

void MemoryFileSystem::PutFile(const std::string& path, std::string content) {
  MakeFolder(ParentOf(path));
  files_[path] = std::move(content);
}

void MemoryFileSystem::MakeFolder(const std::string& path) {
  // Walks upwards and stops at the first folder already known (insert fails) or after inserting
  // "/". Every known folder already has its ancestors, so the rest of the chain need not be
  // visited.
  for (std::string folder = path; folders_.insert(folder).second && folder != "/";) folder = ParentOf(folder);
}

bool MemoryFileSystem::DeleteFile(const std::string& path) { return files_.erase(path) != 0; }

std::string MemoryFileSystem::Listing(const std::string& current, const std::string& argument) const {
  std::string target = argument;
  // Skips option words such as "-la". An argument of only options leaves the target empty, which
  // resolves to `current` itself.
  while (target.starts_with('-')) {
    const size_t blank = target.find(' ');
    target = blank == std::string::npos ? "" : target.substr(blank + 1);
  }
  const std::string path = Resolve(current, target);
  if (files_.count(path) != 0) return EntryLine(false, files_.at(path).size(), NameOf(path));

  const bool filtered = HasWildcard(NameOf(path));
  const std::string folder = filtered ? ParentOf(path) : path;
  if (!IsFolder(folder)) return "";
  const auto listed = [&](const std::string& entry) {
    // The check on "/" keeps the root, its own parent, out of its own listing. Folders come before
    // files, each group in sorted path order.
    return ParentOf(entry) == folder && entry != "/" &&
           (!filtered || fnmatch(NameOf(path).c_str(), NameOf(entry).c_str(), 0) == 0);
  };
  std::string text;
  for (const std::string& entry : folders_)
    if (listed(entry)) text += EntryLine(true, 0, NameOf(entry));
  for (const auto& [entry, content] : files_)
    if (listed(entry)) text += EntryLine(false, content.size(), NameOf(entry));
  return text;
}
