#include "agent/SkarvelMain.h"

#include "agent/JobRules.h"
#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

// Clears a flag on every way out of a scope.
struct FlagScope {
  bool& flag;
  explicit FlagScope(bool& f) : flag(f) { flag = true; }
  ~FlagScope() { flag = false; }
};

}  // namespace

TSkarvelMain::TSkarvelMain(std::vector<std::string> args)
    : TAgentWindow(nullptr, "TSkarvelMain"),
      FTP(new TFtpClient(this)),
      Dialup(new TRasDialer(this)),
      Timer1(new TTimer(this)),
      Halta(new TTimer(this)),
      AppException1(new TAppException(this)),
      NoTask1(new TNoTask(this)),
      args_(std::move(args)) {
  SetCaption("FTP Transfer agent...");
  FTP->Name = "FTP";
  FTP->ReportLevel = 0;
  FTP->ProxyType = proxyProxyUserLoginUser;
  FTP->ProxyPort = 0;
  Dialup->ForceService = false;
  Timer1->SetEnabled(false);
  Timer1->SetInterval(40);
  Halta->SetEnabled(false);
  Halta->SetInterval(100);
  AppException1->ShowExcep = false;
  BindHandlers();
}

// The client's release reports to this window's handlers, so it goes while the window is
// still whole, also when the window was never closed.
TSkarvelMain::~TSkarvelMain() { ReleaseFTP(); }

void TSkarvelMain::ReleaseFTP() {
  if (!FTP) return;
  releasingFTP_ = true;
  delete FTP;  // closes its socket, which reports the last disconnect
  FTP = nullptr;
}

void TSkarvelMain::BindHandlers() {
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  Timer1->SetOnTimer([this](TObject* s) { Timer1Timer(s); });
  Halta->SetOnTimer([this](TObject* s) { HaltaTimer(s); });
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  CancelandClose1->OnClick = [this](TObject* s) { CancelandClose1Click(s); };
  Togglevisibility1->OnClick = [this](TObject* s) { Togglevisibility1Click(s); };
  TrayIcon1->OnDblClick = [this](TObject* s) { TrayIcon1DblClick(s); };

  FTP->OnError = [this](TObject* s, uint16_t n, const std::string& m) { FTPError(s, n, m); };
  FTP->OnDisconnect = [this](TObject* s) { FTPDisconnect(s); };
  FTP->OnInvalidHost = [this](bool& h) { FTPInvalidHost(h); };
  FTP->OnStatus = [this](TObject* s, const std::string& t) { FTPStatus(s, t); };
  FTP->OnTransactionStart = [this](TObject* s) { FTPTransactionStart(s); };
  FTP->OnTransactionStop = [this](TObject* s) { FTPTransactionStop(s); };
  FTP->OnAuthenticationNeeded = [this](bool& h) { FTPAuthenticationNeeded(h); };
  FTP->OnAuthenticationFailed = [this](bool& h) { FTPAuthenticationFailed(h); };
  FTP->OnFailure = [this](bool& h, TCmdType t) { FTPFailure(h, t); };
  FTP->OnPacketRecvd = [this](TObject* s) { FTPPacketRecvd(s); };
  FTP->OnPacketSent = [this](TObject* s) { FTPPacketSent(s); };
}

std::string TSkarvelMain::Stamp() const { return DateTimeText(Now()) + " [TRANSFER]: "; }

// ---- creation and showing ----

void TSkarvelMain::FormCreate(TObject*) {
  Application.OnException = [this](const Exception& e) { AppException1->HandleAppException(this, e); };
  Animate1->FileName = TransferAnimationFile;
  JobFileName = args_.empty() ? "" : args_[0];
  const std::optional<std::string> logFolder = LogFolderFor(ExeDir());
  if (!logFolder) EndForUnwritableLog("neither beside the program nor in the user's state folder");
  LogFolder = *logFolder;
  RemoteDirPath = LogFolder + "Remote.dir";  // the listing file goes where the log goes
  if (JobFileIsThere()) ClaimJobFile();
  ApplyLanguageArgument();
}

// A job file is a regular file (a link to one too): a FIFO would hold up its reading for
// ever, and a device is nobody's job to claim.
bool TSkarvelMain::JobFileIsThere() const {
  return !args_.empty() && FileKindOf(JobFileName) == TFileKind::Regular;
}

// The job file is moved to a name of its own, so that no other agent takes it; when a
// file of that name exists already, the job runs under its given name.
void TSkarvelMain::ClaimJobFile() {
  const std::string claimed = ClaimedJobName(JobFileName, Now());
  if (RenameFile(JobFileName, claimed)) JobFileName = claimed;
}

bool TSkarvelMain::ReturnJobFile() {
  if (args_.empty() || JobFileName == args_[0] || !RenameFile(JobFileName, args_[0])) return false;
  JobFileName = args_[0];
  return true;
}

void TSkarvelMain::ApplyLanguageArgument() {
  if (args_.size() < 2) return;
  const std::optional<int> language = LanguageNumberOf(args_[1]);
  if (!language) return;
  try {
    LangTable1->SetActiveLanguage(*language);
  } catch (const Exception&) {
  }
}

void TSkarvelMain::FormShow(TObject*) {
  CancelFlag = false;
  HideFormFlag = TIniFile(JobFileName).ReadBool("FTP", "HideForm", false);
  if (HideFormFlag) {
    try {
      FormPlacement1->PlacementSave();
    } catch (const Exception&) {
      // A position that cannot be stored must not keep the job from running.
    }
    SetLeft(ParkedLeft);
    SendMessage(Handle(), WM_HIDEAGENT, 0, 0);
  }
  for (auto* list : {&TransTypeList, &RemoteNameList, &LocalPathList, &RemoteSizeList, &LocalSizeList, &RemoteDirList})
    list->clear();
  if (JobFileIsThere()) {
    RunEnd = reNotAllDone;  // until every planned file is done
    Timer1->SetEnabled(true);
  } else {
    Halta->SetEnabled(true);
  }
}

void TSkarvelMain::WndProc(TMessage& message) {
  if (message.Msg == WM_HIDEAGENT) {
    Application.Minimize();
    if (GetOSPlatform() != ospWinNT) NoTask1->SetHideForm(true);
    message.Result = 0;
    return;
  }
  TAgentWindow::WndProc(message);
}

// ---- the job run ----

void TSkarvelMain::Timer1Timer(TObject*) {
  Timer1->SetEnabled(false);  // the run pumps messages: the timer must not fire inside it
  jobBegun_ = true;
  FlagScope running(JobRunning);
  try {
    ReadJobSettings();
    WriteLog(Stamp() + "Connected to " + FTP->Host);
    try {
      TransferFiles();
    } catch (const Exception& e) {
      WriteLog(Stamp() + "Transfer error: " + e.Message);
    }
    CancelFlag = false;
    try {
      FTP->Disconnect();
    } catch (const Exception&) {
    }
    CancelFlag = true;
  } catch (const Exception& e) {
    // Before connecting, the job file could not be marked: it is no job this run can take.
    if (dynamic_cast<const EIniFileException*>(&e)) RunEnd = reNoJob;
    // Reached only while the log can be written: a failed log line ends the program.
    WriteLog(Stamp() + "Connect error: " + e.Message);
  }
  Halta->SetEnabled(true);
  DeleteFile(JobFileName);
}

// ---- Cancel and closing ----

void TSkarvelMain::Button1Click(TObject*) {
  CancelFlag = true;
  WriteLog("       [TRANSFER]: Transfer canceled by user !");
  try {
    if (FTP->Connected) FTP->AbortTransfer();
  } catch (const Exception&) {
  }
  Halta->SetEnabled(true);
}

void TSkarvelMain::CancelandClose1Click(TObject*) { Button1->Click(); }

void TSkarvelMain::HaltaTimer(TObject*) {
  Halta->SetEnabled(false);
  Close();
}

// While the job runs, a close only stops it: every wait ends on the termination request,
// the run finishes its last steps, and the window closes once it has returned.
void TSkarvelMain::FormCloseQuery(TObject*, bool& CanClose) {
  if (!JobRunning) return;
  CancelFlag = true;
  Application.Terminate();
  closeDeferred_ = true;
  CanClose = false;
}

// A close before the job run began (a stop right after the start) leaves the job for a
// later run: the job run never starts now, and the job file gets its given name back.
void TSkarvelMain::FormClose(TObject*, TCloseAction&) {
  Timer1->SetEnabled(false);
  Halta->SetEnabled(false);
  if (!jobBegun_ && ReturnJobFile()) WriteLog(Stamp() + "Job not started, job file returned: " + JobFileName);
  for (auto* list : {&TransTypeList, &RemoteNameList, &LocalPathList, &RemoteSizeList, &LocalSizeList, &RemoteDirList})
    list->clear();
  ReleaseFTP();
}

// ---- visibility ----

// A window the user minimized comes back first: the toggle then parks nothing.
void TSkarvelMain::Togglevisibility1Click(TObject*) {
  if (Minimized()) {
    Restore();
    return;
  }
  if (GetOSPlatform() != ospWinNT) NoTask1->SetHideForm(!NoTask1->HideForm());
  if (NoTask1->HideForm()) {
    FormPlacement1->PlacementSave();
    SetLeft(ParkedLeft);
  } else {
    FormPlacement1->PlacementRestore();
  }
}

void TSkarvelMain::TrayIcon1DblClick(TObject*) { Togglevisibility1->Click(); }
