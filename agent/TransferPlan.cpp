// The transfer plan: [Files] entries become rows of the five parallel lists. Planning
// already talks to the server: it changes into each entry's remote folder and lists the
// remote files of every download entry.
#include "agent/JobRules.h"
#include "agent/SkarvelMain.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"

void TSkarvelMain::TransferFiles() {
  WriteLog("Debug: ( 2 ) Inifile = " + JobFileName);
  TIniFile job(JobFileName);
  const int32_t type = job.ReadInteger("Files", "Type", 0);
  if (type < 0 || type > 255) throw ERangeError();
  TransferDirection = static_cast<uint8_t>(type);
  FileCount = job.ReadInteger("Files", "Num", 0);
  WriteLog("Debug: Num Files = " + std::to_string(FileCount));
  // Only the entries the file has are read: "Num" may be far larger than the file.
  std::vector<FileEntry> entries;
  std::vector<std::string> folders;
  for (const int32_t n : FileEntryNumbers(job.ReadKeyNames("Files"), FileCount)) {
    if (PlanningStopped()) break;
    const std::string number = std::to_string(n);
    if (SkipCutValue(job, "File" + number) || SkipCutValue(job, "Dest" + number)) continue;
    entries.push_back({job.ReadBool("Files", "TransType" + number, false), job.ReadString("Files", "File" + number, ""),
                       job.ReadString("Files", "Dest" + number, "")});
    folders.push_back(RemoteFolderOf(TransferDirection == 0, entries.back()));
  }
  // The server is in the login folder now; a relative folder is reached from there.
  serverFolder_ = "";
  if (!JobStopped() && NeedsLoginFolder(folders)) LearnLoginFolder();
  for (size_t i = 0; i < entries.size() && !PlanningStopped(); ++i) {
    PlanEntry(entries[i], folders[i]);
    RemoteDirList.resize(TransTypeList.size(), folders[i]);
  }
  TransferPlannedFiles(job, !JobStopped() && !entryLeftOut_);
}

// Planning that takes long (many entries, large folders) still lets Cancel and a close
// request through, and stops on them: no file would be started after them anyway.
bool TSkarvelMain::PlanningStopped() {
  PumpMessages();
  return JobStopped();
}

// Not every server has "PWD", and a reply may name no folder: the login folder then stays
// unknown and the job goes on without it.
void TSkarvelMain::LearnLoginFolder() {
  try {
    FTP->SendCommand("PWD");
  } catch (const FTPException&) {
    return;
  }
  loginFolder_ = QuotedFolderOf(FTP->LastReply);
}

// Reaches an entry's folder: an absolute one directly, the login folder and a relative one
// by way of the login folder, unless the server is there already. Without a known login
// folder a relative folder is changed into from wherever the server is.
void TSkarvelMain::GoToFolder(const std::string& folder) {
  if (serverFolder_ == folder) return;
  if (!folder.starts_with("/") && serverFolder_ != "" && loginFolder_) {
    serverFolder_.reset();  // not known until the change went through
    FTP->ChangeDirectory(*loginFolder_);
    serverFolder_ = "";
  }
  if (folder.empty()) return;
  serverFolder_.reset();
  FTP->ChangeDirectory(folder);
  serverFolder_ = folder;
}

// A name the plan leaves out gets one line, with its control bytes escaped.
void TSkarvelMain::SkipName(const std::string& why, const std::string& name) {
  WriteLog("Debug: Skipped, " + why + ": " + EscapeControlBytes(name));
}

// What the job names but cannot be sent as named is left out with a line, and then the
// run has not transferred every file.
void TSkarvelMain::SkipUnsent(const std::string& why, const std::string& name) {
  SkipName(why, name);
  entryLeftOut_ = true;
}

// A File or Dest value longer than a read gives names, cut, another file or folder: its
// entry is left out before anything of it is done.
bool TSkarvelMain::SkipCutValue(const TIniFile& job, const std::string& key) {
  if (!job.ValueIsCut("Files", key)) return false;
  SkipUnsent("value longer than " + std::to_string(IniMaxValueLength) + " characters", key);
  return true;
}

namespace {

// What a source that is no regular file is, for its skip line; nothing for a regular file
// and for a path that names nothing (measuring that one fails as before).
const char* NonFileKindText(TFileKind kind) {
  switch (kind) {
    case TFileKind::Folder: return "a folder";
    case TFileKind::Fifo: return "a FIFO";
    case TFileKind::Device: return "a device";
    case TFileKind::Socket: return "a socket";
    case TFileKind::None:
    case TFileKind::Regular: break;
  }
  return nullptr;
}

// The size row of a listed file: "0", which shows no progress, where the listing gives no
// byte count.
std::string SizeRowOf(std::optional<int64_t> listedSize) {
  return listedSize ? std::to_string(*listedSize) : "0";
}

}  // namespace

// Only regular files are sent, through a link too. A FIFO or a device could hold up its
// open for ever, a folder or a socket has nothing to send: such a source is skipped with
// a line, without being opened.
bool TSkarvelMain::SkipNonFile(const std::string& path) {
  const char* kind = NonFileKindText(FileKindOf(path));
  if (!kind) return false;
  SkipUnsent(std::string("not a regular file (") + kind + ")", path);
  return true;
}

void TSkarvelMain::PlanEntry(const FileEntry& entry, const std::string& folder) {
  if (TransferDirection == 0) {
    PlanDownload(entry, folder);
    return;
  }
  const std::string typeRow = entry.ascii ? "1" : "0";
  if (entry.file.find_first_of("*?") == std::string::npos) {
    if (!SkipNonFile(entry.file) && TakeRemotePath(entry.file, folder, FileNameOfPath(entry.file))) {
      TransTypeList.push_back(typeRow);
      LocalPathList.push_back(entry.file);
      LocalSizeList.push_back(std::to_string(LocalFileSize(entry.file)));
      RemoteNameList.push_back(FileNameOfPath(entry.file));
    }
    if (!folder.empty()) GoToFolder(folder);
    return;
  }
  if (!folder.empty()) GoToFolder(folder);
  // Every visible local file that matches the mask; only regular ones are sent.
  const std::string localFolder = ExtractFilePath(entry.file);
  for (const std::string& found : FindFiles(localFolder, entry.file.substr(localFolder.size()))) {
    if (HasControlByte(found)) {
      SkipName("control characters in the name", localFolder + found);
      continue;
    }
    if (PlanningStopped()) return;
    if (SkipNonFile(localFolder + found)) continue;
    if (!TakeRemotePath(localFolder + found, folder, found)) continue;
    TransTypeList.push_back(typeRow);
    LocalPathList.push_back(localFolder + found);
    LocalSizeList.push_back(std::to_string(LocalFileSize(localFolder + found)));
    RemoteNameList.push_back(found);
    WriteLog("Debug: " + localFolder + found + "  " + entry.dest + "/" + found);
  }
}

void TSkarvelMain::PlanDownload(const FileEntry& entry, const std::string& folder) {
  const bool wildcard = entry.file.find_first_of("*?") != std::string::npos;
  const bool split = entry.file.find('/') != std::string::npos;
  const std::string name = split ? SplitRemotePath(entry.file).name : entry.file;
  if (NamesNoFile(name)) {
    SkipName("no file name in the entry", entry.file);
    return;
  }
  if (split && !wildcard) WriteLog("Debug: Remote Dir = " + folder);
  GoToFolder(folder);
  FTP->ListDirectory(name, true, "");
  // A listing that Cancel or a close ended holds no plan, and its file may be huge.
  if (JobStopped()) return;

  if (wildcard) {
    // Copies: a later listing must not change what is being walked.
    const std::vector<std::string> names = FTP->FileNames, sizes = FTP->FileSizes, dates = FTP->FileDatesWritten;
    for (size_t i = 0; i < names.size(); ++i) PlanListedDownload(names[i], sizes[i], dates[i], entry);
    return;
  }
  const std::string local = *LocalDownloadPath(entry.dest, name);
  if (!TakeLocalPath(name, local)) return;
  TransTypeList.push_back(entry.ascii ? "1" : "0");
  RemoteNameList.push_back(name);
  LocalPathList.push_back(local);
  // The size that judges the copy is the listed file's own, also where the mask filter
  // lets no entry through.
  const std::optional<TListedFile> listed = FTP->ListedFile(name);
  listedFiles_.push_back(listed);
  if (FTP->FileNames.empty()) {
    // Not listed (or a plain name the mask filter cannot match): attempted all the same,
    // with no size to show progress by.
    RemoteSizeList.push_back("0");
    return;
  }
  RemoteSizeList.push_back(SizeRowOf(listed ? listed->Size : std::nullopt));
  WriteLog("Debug: " + EscapeControlBytes(name) + " (" + RemoteSizeList.back() + ")  " + local);
}

// A file of a wildcard listing: its local name is the last "/"-element of the listed name,
// so it never leaves the destination folder.
void TSkarvelMain::PlanListedDownload(const std::string& name, const std::string& size, const std::string& date,
                                      const FileEntry& entry) {
  if (HasControlByte(name)) {
    SkipName("control characters in the name", name);
    return;
  }
  const std::optional<std::string> local = LocalDownloadPath(entry.dest, name);
  if (!local) {
    SkipName("no file name in the listed name", name);
    return;
  }
  if (!TakeLocalPath(name, *local)) return;
  TransTypeList.push_back(entry.ascii ? "1" : "0");
  RemoteNameList.push_back(name);
  listedFiles_.push_back(TListedFile{ParseInteger(size), date});
  RemoteSizeList.push_back(SizeRowOf(listedFiles_.back()->Size));
  LocalPathList.push_back(*local);
  WriteLog("Debug: " + name + " (" + RemoteSizeList.back() + ")  " + *local);
}

// Claims a local path for a download.
bool TSkarvelMain::TakeLocalPath(const std::string& remote, const std::string& local) {
  return TakeTarget(LocalPathKey(local), remote + " -> " + local);
}

// Claims the remote file of an upload to the entry's folder.
bool TSkarvelMain::TakeRemotePath(const std::string& local, const std::string& folder, const std::string& name) {
  const std::string remote = folder.empty() ? name : folder + "/" + name;
  return TakeTarget(RemoteFilePath(folder, loginFolder_, name), local + " -> " + remote);
}

// A file that an earlier planned file of the job writes already is not written twice: the
// later one is skipped with a line, and its source stays.
bool TSkarvelMain::TakeTarget(const std::string& key, const std::string& taken) {
  if (plannedTargets_.insert(key).second) return true;
  SkipName(std::string(TransferDirection == 0 ? "local" : "remote") + " file taken by an earlier file", taken);
  return false;
}
