// What the FTP client tests share: a client for 127.0.0.1 that writes its status texts and
// events into one log, in order; the script lines of a plain login and of "QUIT"; the
// message loop run until a condition holds; and the real servers a test can run against.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/FtpClient.h"
#include "platform/Application.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TempDir.h"

inline std::string CmdTypeName(TCmdType type) {
  switch (type) {
    case ctChangeDirectory: return "cwd";
    case ctMakeDirectory: return "mkd";
    case ctDeleteFile: return "dele";
    case ctRemoveDirectory: return "rmd";
    case ctListDirectory: return "list";
    case ctDownload: return "download";
    case ctUpload: return "upload";
    case ctOtherCommand: return "other";
    case ctPrintDirectory: return "pwd";
  }
  return "?";
}

// The greeting and a login with a password, as the client logs in as bob / secret.
inline ScriptedFtpServer& ScriptLogin(ScriptedFtpServer& server) {
  return server.Reply("220 Ready\r\n")
      .Expect("USER bob")
      .Reply("331 Password required\r\n")
      .Expect("PASS secret")
      .Reply("230 Logged in\r\n");
}

inline ScriptedFtpServer& ScriptQuit(ScriptedFtpServer& server) {
  return server.Expect("QUIT").Reply("221 Bye\r\n").ExpectClose();
}

// The message of whatever the operation raises; empty when it returns.
inline std::string FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Exception& e) {
    return e.Message.empty() ? "(empty message)" : e.Message;
  }
  return "";
}

// Runs the message loop until the condition holds; the test's watchdog ends a hang.
inline void PumpUntil(const std::function<bool()>& done) {
  while (!done()) Application.WaitAndPump(10);
}

// A client whose status texts (at level 1) and events land in Log: a status as its text,
// an event as "<start>", "<stop>", "<success download>", "<failure cwd>",
// "<unsupported cwd>". Its listing file lies in its own folder.
class RecordingClient {
 public:
  explicit RecordingClient(uint16_t port = 0) {
    Client.Host = "127.0.0.1";
    Client.Port = port;
    Client.UserID = "bob";
    Client.Password = "secret";
    Client.ReportLevel = 1;
    RemoteDirPath = Folder.File("Remote.dir");
    Client.OnStatus = [this](TObject*, const std::string& text) { Log.push_back(text); };
    Client.OnTransactionStart = [this](TObject*) { Log.push_back("<start>"); };
    Client.OnTransactionStop = [this](TObject*) { Log.push_back("<stop>"); };
    Client.OnSuccess = [this](TCmdType type) { Log.push_back("<success " + CmdTypeName(type) + ">"); };
  }

  // Binds OnFailure: it logs the failure and answers with `handled`.
  void HandleFailures(bool handled) {
    Client.OnFailure = [this, handled](bool& h, TCmdType type) {
      Log.push_back("<failure " + CmdTypeName(type) + ">");
      h = handled;
    };
  }

  bool Logged(const std::string& entry) const { return std::find(Log.begin(), Log.end(), entry) != Log.end(); }
  long Count(const std::string& entry) const { return std::count(Log.begin(), Log.end(), entry); }
  // The entries from the first one that begins with `prefix`, to the end.
  std::vector<std::string> LogFrom(const std::string& prefix) const {
    const auto first =
        std::find_if(Log.begin(), Log.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    return {first, Log.end()};
  }

  // The client goes first: its destructor still reports.
  TempDir Folder;  // local files and the listing file
  std::vector<std::string> Log;
  TFtpClient Client;
};

// The real servers, run for one test each; kTestUser logs in and sees Root() as "/".
enum class RealServer { Vsftpd, Pyftpdlib, VsftpdBehindProxy };

inline std::string RealServerName(const testing::TestParamInfo<RealServer>& info) {
  switch (info.param) {
    case RealServer::Vsftpd: return "vsftpd";
    case RealServer::Pyftpdlib: return "pyftpdlib";
    case RealServer::VsftpdBehindProxy: return "vsftpdBehindProxy";
  }
  return "unknown";
}

class RealServerTest : public testing::TestWithParam<RealServer> {
 protected:
  void SetUp() override {
    if (GetParam() == RealServer::Pyftpdlib)
      server_ = std::make_unique<PyftpdlibServer>(remote_.Path(), script_, scriptArguments_);
    else
      server_ = std::make_unique<VsftpdServer>(remote_.Path());
    START_SERVER_OR_SKIP(*server_);
    if (GetParam() == RealServer::VsftpdBehindProxy) {
      proxy_.emplace(server_->Port());
      START_SERVER_OR_SKIP(*proxy_);
    }
  }

  // A pyftpdlib test may run a script of tests/support/servers/ in place of the plain server.
  void UseScript(std::string script, std::vector<std::string> arguments = {}) {
    script_ = std::move(script);
    scriptArguments_ = std::move(arguments);
  }

  // Points the client at the server (through ftp-proxy in the "user@host" style when the
  // test runs behind it) and logs in as kTestUser.
  void Configure(TFtpClient& client) const {
    client.UserID = kTestUser;
    client.Password = kTestPassword;
    client.Host = "127.0.0.1";
    client.Port = server_->Port();
    if (proxy_) {
      client.Proxy = "127.0.0.1";
      client.ProxyPort = proxy_->Port();
      client.ProxyType = proxyUserAfterLogin;
    }
  }

  // A path in the server's root folder.
  std::string Remote(const std::string& name) const { return remote_.File(name); }
  // Hands files made in the root folder to the account the servers work as.
  void HandOverRemoteFiles() const { GiveToTestUser(remote_.Path()); }

 private:
  TempDir remote_;
  std::string script_;
  std::vector<std::string> scriptArguments_;
  std::unique_ptr<RealFtpServer> server_;
  std::optional<FtpProxyServer> proxy_;
};
