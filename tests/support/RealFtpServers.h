// Real FTP servers for the tests, each a child process on 127.0.0.1 and a free port,
// ready once its "220" greeting has been read, stopped by its process id at the end.
//
//   TempDir dir;                       // the server's files go in dir.File("remote")
//   VsftpdServer vsftpd(remote);
//   START_SERVER_OR_SKIP(vsftpd);      // skips when vsftpd is not installed, fails when it does not start
//   ... log in to 127.0.0.1:vsftpd.Port() as kTestUser / kTestPassword ...
//
// Each server keeps its configuration and output in a folder of its own (Log() gives the
// output for failure messages).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PeerSocket.h"
#include "tests/support/TempDir.h"

// The account every real server of the tests knows.
inline constexpr const char* kTestUser = "skarveltest";
inline constexpr const char* kTestPassword = "skarvel-pw-7";

// Makes the local account kTestUser once on this machine; safe when several test
// processes try at the same time. Throws std::runtime_error when it cannot.
void EnsureTestUser();
// Gives a file or a folder tree to kTestUser, so that a server logged in as that user can
// change it. VsftpdServer does this to its root folder when it starts.
void GiveToTestUser(const std::string& path);

class RealFtpServer {
 public:
  virtual ~RealFtpServer() = default;
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  // Why the server cannot run on this machine (its program is not installed), or nothing.
  virtual std::optional<std::string> Unavailable() const;
  // Starts the server on a port reserved for it and waits for its greeting (a few tries
  // when it ends at once).
  testing::AssertionResult Start();
  void Stop() { process_.Stop(); }

  uint16_t Port() const { return port_; }
  std::string Log() const;  // what the program wrote to its output

 protected:
  RealFtpServer(std::string name, std::string program);
  // Runs once before the first start: accounts, folders, permissions.
  virtual void Prepare() {}
  // The command line that starts the server on the port (it may write a configuration).
  virtual std::vector<std::string> CommandLine(uint16_t port) = 0;
  const TempDir& Work() const { return work_; }

 private:
  enum class Outcome { Ready, Exited, Failed };
  Outcome AwaitGreeting(uint16_t port, std::string& problem);

  const std::string name_;
  const std::string program_;
  TempDir work_;
  std::optional<ReservedPort> reserved_;  // kept while the server lives
  ChildProcess process_;
  uint16_t port_ = 0;
};

// vsftpd in active mode; kTestUser logs in and sees `root` as "/".
class VsftpdServer : public RealFtpServer {
 public:
  explicit VsftpdServer(std::string root);

 private:
  void Prepare() override;
  std::vector<std::string> CommandLine(uint16_t port) override;
  const std::string root_;
};

// pyftpdlib from Debian's /usr/bin/python3; kTestUser logs in and sees `root` as "/".
// With a script (a file name in tests/support/servers/), that script runs instead of the
// plain server, with "--port P --root R --user U --password W" and then `arguments`.
class PyftpdlibServer : public RealFtpServer {
 public:
  explicit PyftpdlibServer(std::string root, std::string script = "", std::vector<std::string> arguments = {});
  std::optional<std::string> Unavailable() const override;

 private:
  std::vector<std::string> CommandLine(uint16_t port) override;
  const std::string root_;
  const std::string script_;
  const std::vector<std::string> arguments_;
};

// ftp-proxy in front of a server on 127.0.0.1: log in as "USER user@127.0.0.1:PORT" with
// the server's port.
class FtpProxyServer : public RealFtpServer {
 public:
  explicit FtpProxyServer(uint16_t serverPort);

 private:
  void Prepare() override;
  std::vector<std::string> CommandLine(uint16_t port) override;
  const uint16_t serverPort_;
};

// Starts a real server for the running test: skips the test when the server's program is
// not installed, fails it when the server does not start.
#define START_SERVER_OR_SKIP(server)                                                    \
  do {                                                                                  \
    if (const auto unavailable = (server).Unavailable()) GTEST_SKIP() << *unavailable;  \
    ASSERT_TRUE((server).Start());                                                      \
  } while (false)
