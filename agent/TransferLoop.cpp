// The transfer loop: the planned files one at a time, each retried every 10 seconds until
// it succeeds or the job is stopped, resuming where it broke off; then the job is marked
// finished. A file that is given up ends the job.
#include <algorithm>
#include <set>

#include "agent/JobRules.h"
#include "agent/SkarvelMain.h"
#include "ftp/ReplyText.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Tick.h"

// The tag of the direction's per-file lines.
std::string TSkarvelMain::DirectionTag() const {
  return TransferDirection == 0 ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
}

// "TYPE A" for the type row "1", "TYPE I" for any other.
int TSkarvelMain::TransferTypeOf(size_t q) const { return TransTypeList[q] == "1" ? 1 : 2; }

bool TSkarvelMain::JobStopped() const { return CancelFlag || TerminateRequested(); }

namespace {

// A reply of the server that says no for good (5xx), as against one that may change.
bool DefiniteRefusal(const Exception& e) {
  return dynamic_cast<const FTPException*>(&e) && HasReplyCode(e.Message) && e.Message[0] == '5';
}

// Row q: a later row has the same key.
std::vector<bool> NamedAgainLater(const std::vector<std::string>& keys) {
  std::vector<bool> later(keys.size());
  std::set<std::string> seen;
  for (size_t q = keys.size(); q-- > 0;) later[q] = !seen.insert(keys[q]).second;
  return later;
}

}  // namespace

void TSkarvelMain::TransferPlannedFiles(TIniFile& job, bool wholePlan) {
  const bool download = TransferDirection == 0;
  const size_t count = download ? RemoteNameList.size() : LocalPathList.size();
  std::vector<std::string> sources;
  for (size_t q = 0; q < count; ++q)
    sources.push_back(download ? RemoteFilePath(RemoteDirList[q], loginFolder_, RemoteNameList[q])
                               : LocalPathKey(LocalPathList[q]));
  sourceSentLater_ = NamedAgainLater(sources);
  for (size_t q = 0; q < count; ++q) {
    if (JobStopped()) break;
    if (!TransferOneFile(q)) break;
  }
  job.WriteBool("FTP", "Finished", true);
  if (wholePlan && filesDone_ == static_cast<int>(count)) RunEnd = reAllDone;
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
    SetFirstTransferType(q);
    WriteLog(DirectionTag() + remote + " -> " + local + " (" + sizeRow + " bytes)");
  } else {
    WriteLog(DirectionTag() + local + " -> " + remote + " (" + sizeRow + " bytes)");
    SetFirstTransferType(q);
  }

  bool succeeded = false;
  fileBegun_ = false;
  resumeRefused_ = false;
  remoteFile_ = download ? listedFiles_[q] : std::nullopt;
  sourceStamp_.reset();
  for (int attempt = 0;; ++attempt) {
    PumpMessages();
    if (attempt > 0) {
      sBar->SetSimpleText("Retrying in 10 seconds...");
      WaitSeconds(10);
      sBar->SetSimpleText("...");
      if (JobStopped()) break;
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
      ConfirmWholeCopy(q);
      succeeded = true;
    } catch (const Exception& e) {
      WriteLog(DirectionTag() + "*** Failed  " + e.Message);
    }
    if (succeeded || JobStopped()) break;
  }
  if (succeeded) ++filesDone_;
  if (succeeded && RemoveSource) RemoveSourceFile(q);
  return succeeded;
}

// The type of the file's first attempt. A control connection that has gone, before or
// while the type is set (a removal or the "TYPE" itself timed out, the server closed it),
// gives up no job: the first attempt then fails, and its retry logs in and sets the type.
// A type the server refuses on a working connection leaves the job as before.
void TSkarvelMain::SetFirstTransferType(size_t q) {
  if (!FTP->Connected) return;
  try {
    FTP->SetTransferType(TransferTypeOf(q));
  } catch (const Exception&) {
    if (FTP->Connected) throw;
  }
}

void TSkarvelMain::AttemptTransfer(size_t q, int attempt) {
  const bool download = TransferDirection == 0;
  const std::string& remote = RemoteNameList[q];
  const std::string& local = LocalPathList[q];
  if (attempt == 0) {
    GoToFolder(RemoteDirList[q]);
    if (download) {
      RunTransfer([&] { FTP->DownloadFile(remote, local); });
    } else {
      sourceStamp_ = StampOf(local);
      RunTransfer([&] { FTP->UploadFile(local, remote); });
    }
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
  const bool loggingIn = !FTP->Connected;
  FTP->Connect();
  if (loggingIn) serverFolder_ = "";  // a fresh login starts in the login folder
  GoToFolder(RemoteDirList[q]);
  // Only bytes an earlier attempt of this run moved are resumed: a local file from before
  // the run, or a remote file of the same name, is no part of this file. In ASCII type the
  // two sides count different line ends, so no size of one is an offset in the other: such
  // a file starts again from byte 0.
  const bool image = TransferTypeOf(q) != 1;
  bool resumable = fileBegun_ && image && !resumeRefused_;
  if (download) {
    if (!RelistDownload(remote, local)) resumable = false;
    FTP->SetTransferType(TransferTypeOf(q));
    if (resumable)
      RunTransfer([&] { FTP->ResumeDownload(remote, local); }, true);
    else
      RunTransfer([&] { FTP->DownloadFile(remote, local); });
    return;
  }
  // A source that changed since its last send began is sent whole again.
  const std::optional<FileStamp> source = StampOf(local);
  if (!source || source != sourceStamp_) resumable = false;
  sourceStamp_ = source;
  // Nothing listed is nothing there.
  const std::optional<TListedFile> there = resumable ? ListRemoteFile(remote) : std::nullopt;
  const int64_t offset = there ? there->Size.value_or(0) : 0;
  FTP->SetTransferType(TransferTypeOf(q));
  if (offset > 0 && offset <= source->size)
    RunTransfer([&] { FTP->ResumeUpload(local, remote, offset); }, true);
  else
    RunTransfer([&] { FTP->UploadFile(local, remote); });
}

// Runs a transfer of the current file and notes whether it got as far as moving data:
// only then can the local file (download) or the remote file (upload) hold its bytes. One
// that starts from byte 0 starts the bar from 0 too, whatever an earlier attempt did; a
// resumed one counts on from the bytes done before it. A server that refuses a resumed
// transfer for good (a 5xx reply before any byte moved: to "REST" or "APPE", say) gets the
// file from byte 0 on every retry after.
void TSkarvelMain::RunTransfer(const std::function<void()>& transfer, bool resumed) {
  if (!resumed) {
    ProgressBase = 0;
    BytesSoFar = 0;
    prBar->SetPosition(0);
  }
  transactionStarted_ = false;
  try {
    transfer();
  } catch (const Exception& e) {
    fileBegun_ = fileBegun_ || transactionStarted_;
    if (resumed && !transactionStarted_ && DefiniteRefusal(e)) resumeRefused_ = true;
    throw;
  }
  fileBegun_ = fileBegun_ || transactionStarted_;
}

// The remote file's listing line; nothing when the listing shows no such file or the server
// refuses to list the name.
std::optional<TListedFile> TSkarvelMain::ListRemoteFile(const std::string& remote) {
  try {
    FTP->ListDirectory(remote, true, "");
  } catch (const FTPException&) {
    return std::nullopt;
  }
  return FTP->ListedFile(remote);
}

// The remote file's line, with its size, as evidence before a source is removed. Nothing
// where the listing shows no such line or none with a size, or the server refuses for good
// to list the name (5xx): the server's confirmation of the copy then stands. A listing that
// is cut (a lost connection, a time-out, a final reply that is no 2xx) or refused for now
// (4xx) tells nothing either way: it raises.
std::optional<TListedFile> TSkarvelMain::ListRemoteFileAsEvidence(const std::string& remote) {
  try {
    FTP->ListDirectory(remote, true, "");
  } catch (const Exception& e) {
    if (DefiniteRefusal(e)) return std::nullopt;
    throw;
  }
  const std::string& reply = FTP->ListingReply;
  if (reply.empty()) throw Exception("Listing failed...");
  if (!HasReplyCode(reply) || reply[0] != '2') throw FTPException(reply);
  std::optional<TListedFile> listed = FTP->ListedFile(remote);
  if (listed && !listed->Size) listed.reset();
  return listed;
}

// Lists the download again; its line then judges the copy. Only a file listed with the line
// it had when the local copy was written (the same size and date) may be continued: one
// that changed on the server, that the listing does not show or shows without a size, may
// be another file now. A copy at or beyond the listed size holds bytes that are no part of
// the file either. Without a line the last one known stays, and judges the copy the same way.
bool TSkarvelMain::RelistDownload(const std::string& remote, const std::string& local) {
  const std::optional<TListedFile> listed = ListRemoteFile(remote);
  const bool unchanged = listed && listed->Size && listed == remoteFile_;
  if (listed) remoteFile_ = listed;
  const std::optional<FileStamp> copy = StampOf(local);
  return unchanged && !(copy && remoteFile_->Size && copy->size >= *remoteFile_->Size);
}

// A remote source whose copy was judged by a listed size is listed again before it goes:
// one the server now lists with another size or date (it grew, or was written again) holds
// bytes the copy lacks.
bool TSkarvelMain::RemoteSourceChanged(const std::string& remote) {
  if (!remoteFile_ || !remoteFile_->Size) return false;
  const std::optional<TListedFile> now = ListRemoteFileAsEvidence(remote);
  return now && now != remoteFile_;
}

// A transfer the server confirmed is done only when the copy is whole: a download has the
// size the server lists for it (in ASCII type, where line ends only grow on the wire, at
// least that many bytes came). An upload sent the bytes its source had when its send began;
// before that source is removed it must be as it was then, and the server must list the
// size that was sent (where a listing gives no size, or the server refuses for good to list
// the name, the confirmation stands; a listing that is cut or refused for now fails the
// attempt). The source is looked at again after that listing, last before its removal, so
// that what was written to it meanwhile is not lost with it. Without Remove Source nothing
// is at risk: a source that changed (a log still being written) is done as it was. In ASCII
// type the two sides count different line ends, so an upload's sizes are not compared.
void TSkarvelMain::ConfirmWholeCopy(size_t q) {
  const std::string& local = LocalPathList[q];
  const bool image = TransferTypeOf(q) != 1;
  if (TransferDirection == 0) {
    const std::optional<int64_t> listed = remoteFile_ ? remoteFile_->Size : std::nullopt;
    if (!listed) return;
    if (!image) {
      if (FTP->TransferSize < *listed)
        throw Exception("Received " + std::to_string(FTP->TransferSize) + " Bytes, " + std::to_string(*listed) +
                        " listed");
      return;
    }
    const std::optional<FileStamp> copy = StampOf(local);
    const int64_t size = copy ? copy->size : 0;
    if (size != *listed)
      throw Exception("File has " + std::to_string(size) + " Bytes, " + std::to_string(*listed) + " listed");
    return;
  }
  // A source that is gone meanwhile has nothing left to lose: its confirmed copy stands.
  const auto requireUnchangedSource = [&] {
    const std::optional<FileStamp> now = StampOf(local);
    if (!sourceStamp_ || (now && now != sourceStamp_)) throw Exception("Source changed while it was sent");
  };
  if (!RemoveSource) return;
  requireUnchangedSource();
  if (!image) return;
  const std::optional<TListedFile> listed = ListRemoteFileAsEvidence(RemoteNameList[q]);
  if (listed && *listed->Size != sourceStamp_->size)
    throw Exception("Remote file has " + std::to_string(*listed->Size) + " Bytes, " +
                    std::to_string(sourceStamp_->size) + " sent");
  requireUnchangedSource();
}

// A remote source that changed since its copy was judged stays, with a line; the file
// counts as transferred all the same, as it was when its copy was judged. A source that a
// later planned file is copied from too goes after the last of them.
void TSkarvelMain::RemoveSourceFile(size_t q) {
  if (sourceSentLater_[q]) return;
  if (TransferDirection == 0) {
    const std::string& remote = RemoteNameList[q];
    WriteLog("Remove remote source file [TRANSFER]: " + remote);
    std::string kept;
    try {
      if (RemoteSourceChanged(remote))
        kept = "Remote file changed, kept [TRANSFER]: ";
      else
        FTP->DeleteRemoteFile(remote);
    } catch (const Exception&) {
      kept = "Unable to remove file [TRANSFER]: ";
    }
    if (!kept.empty()) WriteLog(kept + remote);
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
