// The transfer plan: [Files] entries become rows of the five parallel lists. Planning
// already talks to the server: it changes into each entry's remote folder and lists the
// remote files of every download entry.
#include "agent/JobRules.h"
#include "agent/SkarvelMain.h"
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
  for (int n = 1; n <= FileCount; ++n) {
    PlanEntry(job, n);
    RemoteDirList.resize(TransTypeList.size(), planPath_);
  }
  serverDir_ = planPath_;
  TransferPlannedFiles(job);
}

// A folder change of the plan, remembered so that the loop can come back to it.
void TSkarvelMain::PlanChangeDirectory(const std::string& folder) {
  RemoteDir = folder;
  FTP->ChangeDirectory(folder);
  if (folder.starts_with("/"))
    planPath_ = folder;
  else if (!planPath_.empty())
    planPath_ += "\n" + folder;
}

void TSkarvelMain::PlanEntry(TIniFile& job, int n) {
  const std::string number = std::to_string(n);
  const bool ascii = job.ReadBool("Files", "TransType" + number, false);
  const std::string file = job.ReadString("Files", "File" + number, "");
  const std::string dest = job.ReadString("Files", "Dest" + number, "");
  const std::string typeRow = ascii ? "1" : "0";
  const bool wildcard = file.find_first_of("*?") != std::string::npos;

  if (TransferDirection == 0) {
    PlanDownload(file, dest, typeRow);
    return;
  }
  if (!wildcard) {
    TransTypeList.push_back(typeRow);
    LocalPathList.push_back(file);
    LocalSizeList.push_back(std::to_string(LocalFileSize(file)));
    RemoteNameList.push_back(FileNameOfPath(file));
    if (!dest.empty()) PlanChangeDirectory(dest);
    return;
  }
  if (!dest.empty()) PlanChangeDirectory(dest);
  // Every regular, visible local file that matches the mask.
  const std::string folder = ExtractFilePath(file);
  for (const std::string& found : FindFiles(folder, file.substr(folder.size()))) {
    TransTypeList.push_back(typeRow);
    LocalPathList.push_back(folder + found);
    LocalSizeList.push_back(std::to_string(LocalFileSize(folder + found)));
    RemoteNameList.push_back(FileNameOfPath(found));
    WriteLog("Debug: " + folder + found + "  " + dest + "/" + FileNameOfPath(found));
  }
}

void TSkarvelMain::PlanDownload(const std::string& entry, const std::string& dest, const std::string& typeRow) {
  const bool wildcard = entry.find_first_of("*?") != std::string::npos;
  std::string file = entry;
  if (file.find('/') != std::string::npos) {
    const RemotePath split = SplitRemotePath(file);
    if (!wildcard) WriteLog("Debug: Remote Dir = " + split.directory);
    PlanChangeDirectory(split.directory);
    file = split.name;
  }
  FTP->ListDirectory(file, true, "");

  if (wildcard) {
    for (size_t i = 0; i < FTP->FileNames.size(); ++i) {
      const std::string& name = FTP->FileNames[i];
      // A listed name never places a file outside the destination folder.
      const std::optional<std::string> local = LocalDownloadPath(dest, name);
      if (!local) continue;
      TransTypeList.push_back(typeRow);
      RemoteNameList.push_back(name);
      RemoteSizeList.push_back(FTP->FileSizes[i]);
      LocalPathList.push_back(*local);
      WriteLog("Debug: " + name + " (" + FTP->FileSizes[i] + ")  " + *local);
    }
    return;
  }
  const std::optional<std::string> local = LocalDownloadPath(dest, file);
  if (!local) return;
  TransTypeList.push_back(typeRow);
  RemoteNameList.push_back(file);
  LocalPathList.push_back(*local);
  if (FTP->FileNames.empty()) {
    // Not listed (or a plain name the mask filter cannot match): attempted all the same,
    // with no size to show progress by.
    RemoteSizeList.push_back("0");
    return;
  }
  RemoteSizeList.push_back(FTP->FileSizes[0]);
  WriteLog("Debug: " + FTP->FileNames[0] + " (" + FTP->FileSizes[0] + ")  " +
           LocalDownloadPath(dest, FTP->FileNames[0]).value_or(*local));
}
