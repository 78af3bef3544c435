// The transfer log and the handlers that turn the FTP client's events into log lines.
#include <cstdio>
#include <cstdlib>

#include "agent/SkarvelMain.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

void TSkarvelMain::WriteLog(const std::string& line) {
  sBar->SetSimpleText("Log: " + line);
  try {
    AppendLine(LogFolder + "transfer.log", line);
  } catch (const Exception& e) {
    EndForUnwritableLog(LogFolder + "transfer.log: " + e.Message);
  }
}

// An unattended run that cannot report must not go on: it ends here, before any further
// transfer, and leaves the job for a later run, under its given name while no file of it
// has been transferred.
void TSkarvelMain::EndForUnwritableLog(const std::string& reason) {
  if (filesDone_ == 0) ReturnJobFile();
  std::fprintf(stderr, "skarvel: the transfer log cannot be written: %s\n", reason.c_str());
  std::_Exit(reNoLog);
}

void TSkarvelMain::FTPError(TObject*, uint16_t Errno, const std::string& Errmsg) {
  WriteLog("****** " + Stamp() + "FTP error: " + std::to_string(Errno) + " - " + Errmsg);
  if (Errno != WSAENOTSOCK) WriteLog("******  ---> Error " + std::to_string(Errno) + " - Message: " + Errmsg);
}

void TSkarvelMain::FTPDisconnect(TObject*) {
  if (CancelFlag) {
    WriteLog(Stamp() + "Disconnected !");
    return;
  }
  SocketClosedFlag = true;
  WriteLog(Stamp() + "Disconnected by peer !");
  // The client is closed already; this only stops a data transfer that may still run.
  if (FTP && !releasingFTP_) FTP->Disconnect();
}

void TSkarvelMain::FTPInvalidHost(bool& Handled) {
  WriteLog(Stamp() + "Invalid Host!");
  Handled = false;
}

void TSkarvelMain::FTPStatus(TObject* Sender, const std::string& Status) {
  WriteLog(Stamp() + Status);
  // The client sets ReplyCode after it has reported the reply line itself, so texts
  // reported after a 421 reply see 421 here, and the 421 line itself is told by its text.
  const auto* client = dynamic_cast<TSocketComponent*>(Sender);
  if (client && client->ReplyCode == 421) {
    WriteLog("FTP-connection was terminated (Code: 421)!");
  } else if (Status.compare(0, 4, "421 ") == 0) {
    WriteLog("FTP-connection was terminated (Code: 421)!");
  } else if (Status.compare(0, 3, "220") == 0 && Trim(UpperCase(Status)) == "220 BRASTOVIK'S HADRIN READY") {
    WriteLog(DateTimeText(Now()) + "  [Brastovik's \"Hadrin\" is the remote FTP Server!]");
  }
}

void TSkarvelMain::FTPTransactionStart(TObject*) {
  transactionStarted_ = true;
  if (GetOSPlatform() != ospWinNT) TrayIcon1->SetAnimated(true);
  WriteLog(Stamp() + "Transaction starts...");
  Animate1->SetActive(true);
}

void TSkarvelMain::FTPTransactionStop(TObject*) {
  WriteLog(Stamp() + "Transaction ends...");
  if (GetOSPlatform() != ospWinNT) TrayIcon1->SetAnimated(false);
  Animate1->SetActive(false);
}

void TSkarvelMain::FTPAuthenticationNeeded(bool& Handled) { Handled = false; }
void TSkarvelMain::FTPAuthenticationFailed(bool& Handled) { Handled = false; }
void TSkarvelMain::FTPFailure(bool& Handled, TCmdType) { Handled = false; }
