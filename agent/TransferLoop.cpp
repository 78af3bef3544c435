// The transfer loop: the planned files one at a time, each retried every 10 seconds until
// it succeeds or the job is stopped, resuming where it broke off; then the job is marked
// finished. A file that is given up ends the job.
#include "agent/JobRules.h"
#include "agent/SkarvelMain.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Tick.h"

namespace {
bool Stopped(bool cancelFlag) { return cancelFlag || TerminateRequested(); }
}  // namespace

// The tag of the direction's per-file lines.
std::string TSkarvelMain::DirectionTag() const {
  return TransferDirection == 0 ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
}

// "TYPE A" for the type row "1", "TYPE I" for any other.
int TSkarvelMain::TransferTypeOf(size_t q) const { return TransTypeList[q] == "1" ? 1 : 2; }

void TSkarvelMain::TransferPlannedFiles(TIniFile& job) {
  const bool download = TransferDirection == 0;
  const size_t count = download ? RemoteNameList.size() : LocalPathList.size();
  for (size_t q = 0; q < count; ++q) {
    if (Stopped(CancelFlag)) break;
    if (!TransferOneFile(q)) break;
  }
  job.WriteBool("FTP", "Finished", true);
}

bool TSkarvelMain::TransferOneFile(size_t q) {
  const bool download = TransferDirection == 0;
  const std::string& remote = RemoteNameList[q];
  const std::string& local = LocalPathList[q];
  const std::string& sizeRow = download ? RemoteSizeList[q] : LocalSizeList[q];

  CurrentFileSize = StrToInt64(sizeRow);
  Edit1->SetText(FTP->Host);
  Edit2->SetText(download ? remote : local);
  prBar->SetMinValue(0);
  prBar->SetMaxValue(100);
  prBar->SetPosition(0);
  if (download) {
    FTP->SetTransferType(TransferTypeOf(q));
    WriteLog(DirectionTag() + remote + " -> " + local + " (" + sizeRow + " bytes)");
  } else {
    WriteLog(DirectionTag() + local + " -> " + remote + " (" + sizeRow + " bytes)");
    FTP->SetTransferType(TransferTypeOf(q));
  }

  bool succeeded = false;
  for (int attempt = 0;; ++attempt) {
    PumpMessages();
    if (attempt > 0) {
      sBar->SetSimpleText("Retrying in 10 seconds...");
      WaitSeconds(10);
      sBar->SetSimpleText("...");
      if (Stopped(CancelFlag)) break;
      ProgressBase = BytesSoFar;
      if (DialupActive && Trim(DialupService).empty()) {
        WriteLog("Re-Dial [TRANSFER]: Could not dial - No dialup information provided !");
        break;
      }
    } else {
      SocketClosedFlag = false;
      ProgressBase = 0;
    }
    try {
      AttemptTransfer(q, attempt);
      // The server dropped the control connection meanwhile: the data may be whole, but
      // nothing confirmed it, so the next attempt reconnects and resumes.
      if (SocketClosedFlag) throw Exception("Socket closed... ");
      succeeded = true;
    } catch (const Exception& e) {
      WriteLog(DirectionTag() + "*** Failed  " + e.Message);
    }
    if (succeeded || Stopped(CancelFlag)) break;
  }
  if (succeeded && RemoveSource) RemoveSourceFile(q);
  return succeeded;
}

void TSkarvelMain::AttemptTransfer(size_t q, int attempt) {
  const bool download = TransferDirection == 0;
  const std::string& remote = RemoteNameList[q];
  const std::string& local = LocalPathList[q];
  if (attempt == 0) {
    ChangeToFolderOf(q, false);
    if (download)
      FTP->DownloadFile(remote, local);
    else
      FTP->UploadFile(local, remote);
    return;
  }
  if (DialupActive) {
    Dialup->SetService(DialupService);
    Dialup->UserName = DialupUser;
    Dialup->Password = DialupPassword;
    if (!Dialup->IsConnected()) {
      Dialup->Dial();
      WriteLog("Re-Dial [TRANSFER]: Try nr. " + std::to_string(attempt) + "  " + remote);
    }
  }
  WriteLog(DirectionTag() + "Try nr. " + std::to_string(attempt) + "  " + remote);
  SocketClosedFlag = false;
  FTP->Connect();
  ChangeToFolderOf(q, true);
  if (download) {
    FTP->SetTransferType(TransferTypeOf(q));
    FTP->ResumeDownload(remote, local);
    return;
  }
  // Ask the server how much of the file it holds, and send only the rest.
  FTP->ListDirectory(remote, true, "");
  int64_t offset = 0;
  if (!FTP->FileSizes.empty()) {
    if (const std::optional<int64_t> listed = ParseInteger(FTP->FileSizes[0])) offset = *listed;
  }
  FTP->SetTransferType(TransferTypeOf(q));
  if (offset != 0)
    FTP->ResumeUpload(local, remote, offset);
  else
    FTP->UploadFile(local, remote);
}

// Goes to the file's remote folder: replayed from its absolute folder, unless the server is
// there already. A file planned before any absolute folder stays where the plan left the
// server, and a retry changes to RemoteDir, the last folder of the plan.
void TSkarvelMain::ChangeToFolderOf(size_t q, bool reconnected) {
  const std::string& path = RemoteDirList[q];
  if (reconnected) serverDir_.clear();  // a retry may have reconnected: not known where it is
  if (path.empty()) {
    if (reconnected && !RemoteDir.empty()) FTP->ChangeDirectory(RemoteDir);
    return;
  }
  if (path == serverDir_) return;
  serverDir_.clear();  // not known until every change of the path went through
  size_t from = 0;
  for (size_t to; (to = path.find('\n', from)) != std::string::npos; from = to + 1)
    FTP->ChangeDirectory(path.substr(from, to - from));
  FTP->ChangeDirectory(path.substr(from));
  serverDir_ = path;
}

void TSkarvelMain::RemoveSourceFile(size_t q) {
  if (TransferDirection == 0) {
    const std::string& remote = RemoteNameList[q];
    WriteLog("Remove remote source file [TRANSFER]: " + remote);
    try {
      FTP->DeleteRemoteFile(remote);
    } catch (const Exception&) {
      WriteLog("Unable to remove file [TRANSFER]: " + remote);
    }
    return;
  }
  const std::string& local = LocalPathList[q];
  WriteLog("Remove local source file [TRANSFER]: " + local);
  if (!DeleteFile(local)) WriteLog("Unable to remove file [TRANSFER]: " + local);
}

void TSkarvelMain::WaitSeconds(int32_t seconds) {
  const uint32_t start = GetTickCount();
  for (;;) {
    const uint32_t elapsed = TicksSince(start);  // unsigned: a wrap of the counter does no harm
    if (static_cast<int64_t>(elapsed / 1000) >= seconds) return;
    if (TerminateRequested()) return;
    Application.WaitAndPump(static_cast<int>(std::min<uint32_t>(100, 1000 - elapsed % 1000)));
  }
}

// ---- progress ----

void TSkarvelMain::ShowProgress(int64_t counter) {
  try {
    const int64_t done = counter + ProgressBase;
    const std::optional<int> percent = ProgressPercent(done, CurrentFileSize);
    if (!percent) return;
    prBar->SetPosition(*percent);
    BytesSoFar = done;
    prBar->Repaint();
  } catch (const Exception&) {
  }
}

void TSkarvelMain::FTPPacketRecvd(TObject*) { ShowProgress(FTP->DataBytesReceived()); }
void TSkarvelMain::FTPPacketSent(TObject*) { ShowProgress(FTP->DataBytesSent()); }
