// Connecting: refusals, and a job that connects to a real server and ends, as the log
// tells it line by line; passwords never reach the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/AgentRun.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Watchdog.h"

using namespace std::chrono_literals;

namespace {

// Each password is set only so that ExpectNoPassword can search the log for it; the texts differ,
// so a failure names the one that reached the log.
const char* const kProxyPassword = "proxy-pw-5";
const char* const kDialPassword = "dial-pw-3";

// A job that only connects and ends; every password of the job file is set.
JobText ConnectOnlyJob(uint16_t port, const std::string& user, const std::string& password) {
  // With [Files] Num 0 no file is planned, so after the login the job has nothing to transfer and
  // goes straight to QUIT, as RunConnectOnlyJob's expected log shows.
  return JobText()
      .Set("FTP", "Name", "connect only")
      .Server(port, user, password)
      .Set("FTP", "ProxyPassword", kProxyPassword)
      .Set("DIALUP", "Service", "office")
      .Set("DIALUP", "User", "dialer")
      .Set("DIALUP", "Password", kDialPassword)
      .Set("DIALUP", "Active", 0)
      .Set("Files", "Num", 0);
}

// Searches the raw log bytes, not the lines, so a password anywhere fails, even in an empty or
// unstamped line; the streamed text names the password found.
void ExpectNoPassword(const AgentRun& agent, const std::vector<std::string>& passwords) {
  const std::string log = agent.LogBytes();
  for (const std::string& password : passwords) EXPECT_EQ(log.find(password), std::string::npos) << password;
}

// The start of every log: the job file's path and the three settings shown.
std::vector<std::string> SettingsLines(const AgentRun& agent, const std::string& user, uint16_t port) {
  // The "*" at the end of the first line lets LinesAre accept any job file name beginning with
  // "ini-" in the job folder, since the test does not fix the rest of the name.
  return {"Debug: ( 1 ) Inifile = " + agent.JobFolder() + "/ini-*", "Debug: 127.0.0.1", "Debug: " + user,
          "Debug: " + std::to_string(port)};
}

// Takes the first vector by value, so it can be extended and returned without touching the
// caller's vector.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Connect, ARefusedConnectionIsLoggedTwiceAndEndsTheJob) {
  Watchdog watchdog;
  // Binds a port that never listens, so every connect is refused and the job ends with
  // kNotAllDone, logging the connect error twice and then the close.
  RefusingPort refusing;
  AgentRun agent;
  agent.Start({agent.WriteJob(ConnectOnlyJob(refusing.Port(), "user", "secret"))});
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  EXPECT_TRUE(LinesAre(WithoutDateTime(agent.LogLines()),
                       Concat(SettingsLines(agent, "user", refusing.Port()),
                              {Stamped("Connect error: Connection Failed"), Stamped("Connect error: Connection Failed"),
                               Stamped("Request Close Socket"), Stamped("Disconnected by peer !")})));
  // The job file is gone from the job folder even though the job failed.
  EXPECT_TRUE(agent.JobFolderNames().empty());
}

// The server closes the session after the refused login; the client says QUIT first.
TEST(Connect, ARefusedLoginIsLoggedTwiceAndEndsTheJob) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  // The script runs in order: each Expect is the next command the client must send, and
  // ExpectClose requires the client to close after the 221 reply.
  server.Reply("220 Ready\r\n")
      .Expect("USER user")
      .Reply("331 Password required\r\n")
      .Expect("PASS secret")
      .Reply("530 Login incorrect.\r\n")
      .Expect("QUIT")
      .Reply("221 Bye\r\n")
      .ExpectClose();
  server.Start();
  AgentRun agent;
  agent.Start({agent.WriteJob(ConnectOnlyJob(server.Port(), "user", "secret"))});
  ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
  // Finish comes after WaitExit, so the script's checks run only once the client has ended.
  server.Finish();

  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  // A bare "PASS " line shows the password is dropped from the logged command. Each reply is
  // followed by an empty line, and the login error is logged twice after the session has already
  // closed.
  EXPECT_TRUE(LinesAre(log, Concat(SettingsLines(agent, "user", server.Port()),
                                   {Stamped("220 Ready"), "",                                    //
                                    Stamped("USER user"), Stamped("331 Password required"), "",  //
                                    Stamped("PASS "), Stamped("530 Login incorrect."), "",       //
                                    Stamped("QUIT"), Stamped("221 Bye"), "",                     //
                                    Stamped("Request Close Socket"), Stamped("Disconnected by peer !"),
                                    Stamped("Disconnected"),                                     //
                                    Stamped("Connect error: 530 Login incorrect."), "",          //
                                    Stamped("Connect error: 530 Login incorrect."), "",          //
                                    Stamped("Request Close Socket"), Stamped("Disconnected by peer !")})));
  EXPECT_TRUE(agent.JobFolderNames().empty());
  ExpectNoPassword(agent, {"secret", kProxyPassword, kDialPassword});
}

// A job without files against a real server: the whole log, from the settings to the
// last disconnect of the close. Every reply line is followed by an empty line.
void RunConnectOnlyJob(RealFtpServer& server) {
  // Shared by the vsftpd and pyftpdlib tests; their greeting and reply texts differ, so only the
  // reply codes are fixed, through "*" patterns.
  AgentRun agent;
  agent.Start({agent.WriteJob(ConnectOnlyJob(server.Port(), kTestUser, kTestPassword))});
  // Uses the default status kAllDone, because a job with no planned files counts as all done.
  ASSERT_TRUE(agent.WaitExit(10s));
  EXPECT_TRUE(LinesAre(WithoutDateTime(agent.LogLines()),
                       Concat(SettingsLines(agent, kTestUser, server.Port()),
                              {Stamped("220 *"), "",                                            //
                               Stamped(std::string("USER ") + kTestUser), Stamped("331 *"), "", //
                               Stamped("PASS "), Stamped("230 *"), "",                          //
                               Stamped("Connected to 127.0.0.1"),                               //
                               "Debug: ( 2 ) Inifile = " + agent.JobFolder() + "/ini-*",        //
                               "Debug: Num Files = 0",                                          //
                               Stamped("QUIT"), Stamped("221 *"), "",                           //
                               Stamped("Request Close Socket"), Stamped("Disconnected by peer !"),
                               Stamped("Request Close Socket"), Stamped("Disconnected !")})));
  // The job folder is empty after a successful run as well.
  EXPECT_TRUE(agent.JobFolderNames().empty());
  ExpectNoPassword(agent, {kTestPassword, kProxyPassword, kDialPassword});
}

TEST(Connect, AJobAgainstVsftpdConnectsAndEnds) {
  Watchdog watchdog;
  TempDir root;
  VsftpdServer server(root.Path());
  START_SERVER_OR_SKIP(server);
  RunConnectOnlyJob(server);
}

TEST(Connect, AJobAgainstPyftpdlibConnectsAndEnds) {
  Watchdog watchdog;
  TempDir root;
  PyftpdlibServer server(root.Path());
  START_SERVER_OR_SKIP(server);
  RunConnectOnlyJob(server);
}

// The login through a proxy that wants its own login sends both passwords, and the log
// shows neither.
TEST(Connect, AProxyLoginLogsNoPassword) {
  Watchdog watchdog;
  ScriptedFtpServer proxy;
  proxy.Reply("220 Proxy ready\r\n")
      .Expect("USER gate")
      .Reply("331 Proxy password\r\n")
      .Expect(std::string("PASS ") + kProxyPassword)
      .Reply("230 Proxy login done\r\n")
      .Expect("USER user@ftp.example.org")
      .Reply("331 Password required\r\n")
      .Expect("PASS secret")
      .Reply("230 Logged in\r\n")
      .Expect("QUIT")
      .Reply("221 Bye\r\n")
      .ExpectClose();
  proxy.Start();
  AgentRun agent;
  agent.Start({agent.WriteJob(ConnectOnlyJob(21, "user", "secret")
                                  .Set("FTP", "Host", "ftp.example.org")
                                  .Set("FTP", "Proxy", "127.0.0.1")
                                  .Set("FTP", "ProxyPort", proxy.Port())
                                  .Set("FTP", "ProxyUser", "gate")
                                  .Set("FTP", "ProxyType", 1))});
  ASSERT_TRUE(agent.WaitExit(10s));
  proxy.Finish();
  const std::vector<std::string> log = WithoutDateTime(agent.LogLines());
  // Two PASS commands reach the proxy, yet the log holds one bare "PASS " line; ExpectNoPassword
  // below checks that neither password text appears.
  EXPECT_EQ(CountLines(log, Stamped("PASS ")), 1u);
  // The connected line names the target host, not the proxy's address.
  EXPECT_EQ(CountLines(log, Stamped("Connected to ftp.example.org")), 1u);
  ExpectNoPassword(agent, {"secret", kProxyPassword, kDialPassword});
}

}  // namespace
