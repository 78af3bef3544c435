// TSkarvelMain: the agent's main window and the one job it runs.
//
//   FormCreate ─ claims the job file, applies the language
//   FormShow   ─ reads "HideForm", starts Timer1 (a job) or Halta (none)
//   Timer1Timer: the job run ─ ReadJobSettings (connect) ─ TransferFiles (plan, loop)
//                ─ final disconnect ─ Halta ─ job file deleted
//   Halta      ─ closes the window; a close while the job runs is deferred: it sets
//                CancelFlag and asks the application to terminate, which ends every wait
//
// The job run executes inside a timer handler on the GUI thread; every wait below it
// pumps messages, so Cancel, the tray menu, timers and the FTP client's events all run
// nested inside it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/AppException.h"
#include "agent/JobRules.h"
#include "agent/NoTask.h"
#include "dialup/RasDialer.h"
#include "ftp/FtpClient.h"
#include "platform/Ini.h"
#include "platform/Timer.h"
#include "window/AgentWindow.h"

// The message the main window sends itself to hide the application at a hidden start.
constexpr UINT WM_HIDEAGENT = 2494;

// How a run ended: the program's exit status.
enum TRunEnd : int {
  reAllDone = 0,     // every planned file was transferred, or nothing was to be done
  reNotAllDone = 1,  // not every file was: a connect or transfer error, Cancel, termination
  reNoJob = 2,       // no job file was given, or it could not be read or claimed
  reNoLog = 3,       // the transfer log could not be written
  reNoStart = 4,     // the program could not start: its message queue could not be made
};

class TSkarvelMain : public TAgentWindow {
 public:
  // args: the command line without the program name.
  explicit TSkarvelMain(std::vector<std::string> args);
  ~TSkarvelMain() override;

  // Components besides the window's own controls.
  TFtpClient* FTP;
  TRasDialer* Dialup;
  TTimer* Timer1;
  TTimer* Halta;
  TAppException* AppException1;
  TNoTask* NoTask1;

  // Window handlers.
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void Timer1Timer(TObject* Sender);
  void HaltaTimer(TObject* Sender);
  void Button1Click(TObject* Sender);
  void CancelandClose1Click(TObject* Sender);
  void Togglevisibility1Click(TObject* Sender);
  void TrayIcon1DblClick(TObject* Sender);

  // Handlers of the FTP client's events.
  void FTPError(TObject* Sender, uint16_t Errno, const std::string& Errmsg);
  void FTPDisconnect(TObject* Sender);
  void FTPInvalidHost(bool& Handled);
  void FTPStatus(TObject* Sender, const std::string& Status);
  void FTPTransactionStart(TObject* Sender);
  void FTPTransactionStop(TObject* Sender);
  void FTPAuthenticationNeeded(bool& Handled);
  void FTPAuthenticationFailed(bool& Handled);
  void FTPFailure(bool& Handled, TCmdType Trans_Type);
  void FTPPacketRecvd(TObject* Sender);
  void FTPPacketSent(TObject* Sender);

  // Shows the line in the status bar and appends it to "transfer.log" in LogFolder. A log
  // that cannot be written ends the run at once (see EndForUnwritableLog).
  void WriteLog(const std::string& line);
  // Reads [FTP] and [DIALUP], marks the job unfinished and connects.
  void ReadJobSettings();
  // Plans the transfers from [Files], transfers them and marks the job finished.
  void TransferFiles();
  // Returns when that many whole seconds have passed or the application is terminating.
  void WaitSeconds(int32_t seconds);
  // Moves the percentage bar to the current file's share done: counter bytes of this
  // attempt on top of ProgressBase. A count outside the file's size changes nothing.
  void ShowProgress(int64_t counter);

  // Run state of the one job.
  TRunEnd RunEnd = reNoJob;  // until there is a job to run
  std::string JobFileName;
  bool HideFormFlag = false;
  bool CancelFlag = false;
  bool JobRunning = false;
  bool SocketClosedFlag = false;
  bool RemoveSource = false;
  std::string DialupService, DialupUser, DialupPassword;
  bool DialupActive = false;

  // The transfer plan: five lists that run parallel, row q for the q-th planned file.
  std::vector<std::string> TransTypeList, RemoteNameList, LocalPathList, RemoteSizeList, LocalSizeList;
  uint8_t TransferDirection = 0;  // 0 download, 1 to 255 upload
  int32_t FileCount = 0;
  // Row q: the remote folder of the q-th planned file's entry, as the entry names it; ""
  // when it names none. Every attempt reaches it from the login folder, when that is known.
  std::vector<std::string> RemoteDirList;
  // Where transfer.log and Remote.dir live, with a trailing "/".
  std::string LogFolder;

  // Progress of the current file; 64-bit, so files over 2 GiB show it too.
  int64_t CurrentFileSize = 0;
  int64_t BytesSoFar = 0;
  int64_t ProgressBase = 0;

 protected:
  void WndProc(TMessage& message) override;  // FormWndProc

 private:
  void BindHandlers();
  bool JobFileIsThere() const;
  void ClaimJobFile();
  // Gives the claimed job file its given name back, where that name is free; true when done.
  bool ReturnJobFile();
  void ApplyLanguageArgument();
  void PlanEntry(const FileEntry& entry, const std::string& folder);
  void PlanDownload(const FileEntry& entry, const std::string& folder);
  void PlanListedDownload(const std::string& name, const std::string& size, const std::string& date,
                          const FileEntry& entry);
  bool TakeLocalPath(const std::string& remote, const std::string& local);
  bool TakeRemotePath(const std::string& local, const std::string& folder, const std::string& name);
  bool TakeTarget(const std::string& key, const std::string& taken);
  void SkipName(const std::string& why, const std::string& name);
  void SkipUnsent(const std::string& why, const std::string& name);
  bool SkipCutValue(const TIniFile& job, const std::string& key);
  bool SkipNonFile(const std::string& path);
  bool PlanningStopped();
  bool JobStopped() const;  // Cancel or a close request
  // Transfers the planned files and marks the job finished; wholePlan: no entry was left out.
  void TransferPlannedFiles(TIniFile& job, bool wholePlan);
  bool TransferOneFile(size_t q);
  void SetFirstTransferType(size_t q);
  void AttemptTransfer(size_t q, int attempt);
  void ConfirmWholeCopy(size_t q);
  void RemoveSourceFile(size_t q);
  std::string Stamp() const;  // the date-time text + " [TRANSFER]: "

  std::string DirectionTag() const;
  int TransferTypeOf(size_t q) const;
  void LearnLoginFolder();
  void GoToFolder(const std::string& folder);
  void RunTransfer(const std::function<void()>& transfer, bool resumed = false);
  std::optional<TListedFile> ListRemoteFile(const std::string& remote);
  std::optional<TListedFile> ListRemoteFileAsEvidence(const std::string& remote);
  bool RelistDownload(const std::string& remote, const std::string& local);
  bool RemoteSourceChanged(const std::string& remote);
  void ReleaseFTP();
  [[noreturn]] void EndForUnwritableLog(const std::string& reason);

  std::vector<std::string> args_;
  std::optional<std::string> loginFolder_;  // told by "PWD" when some entry needs it; may stay unknown
  // The entry folder the server is in: "" the login folder; nothing when not known.
  std::optional<std::string> serverFolder_ = "";
  // What the planned files write: local paths in a download job, remote ones in an upload job.
  std::set<std::string> plannedTargets_;
  bool entryLeftOut_ = false;  // the job names a file or entry that cannot be sent as named
  bool transactionStarted_ = false;  // the running transfer got as far as moving data
  bool fileBegun_ = false;  // an attempt of the current file got as far as moving data
  // The server refused to continue the current file (a 5xx reply to a resumed transfer):
  // its retries send it from byte 0.
  bool resumeRefused_ = false;
  // Row q: the line the plan's listing gave the q-th download; nothing when it gave none.
  std::vector<std::optional<TListedFile>> listedFiles_;
  // The current download's line on the server as last listed; nothing when none was.
  std::optional<TListedFile> remoteFile_;
  // The current upload's source as it was when its last send began.
  std::optional<FileStamp> sourceStamp_;
  // Row q: a later planned file is copied from the q-th file's source too.
  std::vector<bool> sourceSentLater_;
  int filesDone_ = 0;
  bool jobBegun_ = false;  // the job run has started
  bool closeDeferred_ = false;
  bool releasingFTP_ = false;
};
