// Reading the job's [FTP] and [DIALUP] sections into the FTP client and the dial-up
// settings, then connecting.
#include "agent/SkarvelMain.h"
#include "platform/Application.h"

void TSkarvelMain::ReadJobSettings() {
  TIniFile job(JobFileName);
  WriteLog("Debug: ( 1 ) Inifile = " + JobFileName);
  if (HideFormFlag) {
    Hide();
    FormPlacement1->Active = false;  // the parked position must not be stored at the close
  }
  Application.Title = job.ReadString("FTP", "Name", "");
  SetCaption("FTP Transfer - " + job.ReadString("FTP", "Name", ""));
  RemoveSource = job.ReadBool("FTP", "Remove Source", false);
  FTP->Host = job.ReadString("FTP", "Host", "");
  WriteLog("Debug: " + FTP->Host);
  FTP->UserID = job.ReadString("FTP", "UserID", "");
  WriteLog("Debug: " + FTP->UserID);
  FTP->Password = job.ReadString("FTP", "Password", "");
  FTP->Port = job.ReadInteger("FTP", "Port", 21);
  WriteLog("Debug: " + std::to_string(FTP->Port));
  FTP->Proxy = job.ReadString("FTP", "Proxy", "");
  FTP->ProxyPort = job.ReadInteger("FTP", "ProxyPort", 21);
  FTP->ProxyUser = job.ReadString("FTP", "ProxyUser", "");
  FTP->ProxyPassword = job.ReadString("FTP", "ProxyPassword", "");
  FTP->ProxyType = job.ReadInteger("FTP", "ProxyType", 0) == 0 ? proxyUserAfterLogin : proxyProxyUserLoginUser;
  FTP->Timeout = job.ReadInteger("FTP", "TimeOut", 60000);
  try {
    DialupService = job.ReadString("DIALUP", "Service", Dialup->Service());
    DialupUser = job.ReadString("DIALUP", "User", Dialup->UserName);
    DialupPassword = job.ReadString("DIALUP", "Password", Dialup->Password);
    // Without an "Active" key, re-dial exactly when the machine is dialled up now.
    DialupActive = job.ReadBool("DIALUP", "Active", Dialup->IsConnected());
  } catch (const Exception&) {
    DialupActive = false;
  }
  job.WriteBool("FTP", "Finished", false);
  FTP->ReportLevel = 1;
  try {
    FTP->Connect();
  } catch (const Exception& e) {
    WriteLog(Stamp() + "Connect error: " + e.Message);
    throw;
  }
}
