// The FTP client's login and commands: against the scripted server for the exact lines and
// replies, and against real servers for a whole session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Watchdog.h"
#include "tests/unit/ftp/FtpClientHarness.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Not;
using testing::Pair;
using testing::UnorderedElementsAre;

struct LoginCase {
  const char* name;
  bool viaProxy;
  TMFtpProxyType proxyType;
  // Each line the client must send and the server's reply to it.
  std::vector<std::pair<std::string, std::string>> dialogue;
  // The PASS entry is always expected as "PASS " with nothing after it, so each case also checks
  // that the password text stays out of the status report.
  std::vector<std::string> reported;  // the status texts of the login lines
  int32_t port = 2121;                // the server's port, named to the proxy
};

// The status texts of the login lines: those that begin with "USER" or "PASS".
std::vector<std::string> LoginStatuses(const std::vector<std::string>& log) {
  // The log also holds replies, events and other commands, so only login lines are kept, in the
  // order they were logged.
  std::vector<std::string> found;
  for (const std::string& entry : log)
    if (entry.starts_with("USER") || entry.starts_with("PASS")) found.push_back(entry);
  return found;
}

// The server's side of the case: its greeting, the case's dialogue, then "QUIT".
void ScriptDialogue(ScriptedFtpServer& server, const LoginCase& c) {
  // The client reads this greeting before it sends USER, so it must come first in the script.
  server.Reply("220 Ready\r\n");
  // Each pair becomes an exact line the server waits for, followed by the reply it then sends, in
  // dialogue order.
  for (const auto& [line, reply] : c.dialogue) server.Expect(line).Reply(reply);
  // Every case ends with the QUIT exchange, failing logins included; the failure test expects QUIT
  // after the refused reply.
  ScriptQuit(server).Start();
}

void Configure(TFtpClient& client, const LoginCase& c, uint16_t port) {
  if (!c.viaProxy) return;
  client.Host = "ftp.example.org";  // only named in the login line: the proxy is what we reach
  client.Port = c.port;
  client.Proxy = "127.0.0.1";
  client.ProxyPort = port;
  client.ProxyType = c.proxyType;
  // Sent only in the proxyProxyUserLoginUser style, as "USER pxuser" and "PASS pxpass" ahead of
  // the server's own user.
  client.ProxyUser = "pxuser";
  client.ProxyPassword = "pxpass";
}

// Each case gets its own server and watchdog. It checks the Connected flag, the OnConnect event,
// the login status texts in order, and that no log entry holds either password.
TEST(FtpClientLogin, SendsTheLinesOfEachStyleAndReportsNoPassword) {
  const LoginCase cases[] = {
      {"direct, password asked", false, proxyUserAfterLogin,
       {{"USER bob", "331 Password required\r\n"}, {"PASS secret", "230 Logged in\r\n"}},
       {"USER bob", "PASS "}},
      {"direct, no password asked", false, proxyUserAfterLogin, {{"USER bob", "230 Logged in\r\n"}}, {"USER bob"}},
      {"399 to USER passes", false, proxyUserAfterLogin, {{"USER bob", "399 Odd but fine\r\n"}}, {"USER bob"}},
      {"600 to USER passes", false, proxyUserAfterLogin, {{"USER bob", "600 Out of range\r\n"}}, {"USER bob"}},
      {"proxy, user after login", true, proxyUserAfterLogin,
       {{"USER bob@ftp.example.org:2121", "331 Password required\r\n"}, {"PASS secret", "230 Logged in\r\n"}},
       {"USER bob", "PASS "}},
      {"proxy, user after login, standard port", true, proxyUserAfterLogin,
       {{"USER bob@ftp.example.org", "331 Password required\r\n"}, {"PASS secret", "230 Logged in\r\n"}},
       {"USER bob", "PASS "}, 21},
      {"proxy, proxy user first", true, proxyProxyUserLoginUser,
       {{"USER pxuser", "331 Proxy password\r\n"},
        {"PASS pxpass", "230 Proxy ok\r\n"},
        {"USER bob@ftp.example.org:2121", "220 Connected, send your password\r\n"},
        {"PASS secret", "230 Logged in\r\n"}},
       {"USER bob", "PASS "}},
      {"proxy, proxy user needs no password", true, proxyProxyUserLoginUser,
       {{"USER pxuser", "230 Proxy ok\r\n"},
        {"USER bob@ftp.example.org:2121", "331 Password required\r\n"},
        {"PASS secret", "230 Logged in\r\n"}},
       {"USER bob", "PASS "}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptDialogue(server, c);

    RecordingClient r(server.Port());
    Configure(r.Client, c, server.Port());
    bool connected = false;
    // Bound before Connect, so the event raised during the login is caught.
    r.Client.OnConnect = [&](TObject*) { connected = true; };
    r.Client.Connect();
    EXPECT_TRUE(r.Client.Connected);
    EXPECT_TRUE(connected);
    // For example, "direct, no password asked" answers USER with 230, so only "USER bob" is
    // reported and no PASS line is sent.
    EXPECT_EQ(LoginStatuses(r.Log), c.reported);
    // Log holds every status and event, so this covers replies and events as well as command
    // echoes.
    for (const std::string& entry : r.Log) {
      EXPECT_THAT(entry, Not(HasSubstr("secret")));
      EXPECT_THAT(entry, Not(HasSubstr("pxpass")));
    }
    r.Client.Disconnect();
    // Runs after Disconnect, so the scripted QUIT exchange has already taken place.
    server.Finish();
  }
}

// Across the cases, 400, 530, 599 and 550 fail, while 399 and 600 passed in the test above, so a
// reply in the 400 to 599 range ends the login. The exception's message is the raw reply line, CR
// LF included.
TEST(FtpClientLogin, AFailingReplyDisconnectsAndRaisesTheReplyLine) {
  const LoginCase cases[] = {
      {"400 to USER", false, proxyUserAfterLogin, {{"USER bob", "400 Not now\r\n"}}, {"USER bob"}},
      {"530 to PASS", false, proxyUserAfterLogin,
       {{"USER bob", "331 Password required\r\n"}, {"PASS secret", "530 Login incorrect\r\n"}},
       {"USER bob", "PASS "}},
      {"599 to the proxy's password", true, proxyProxyUserLoginUser,
       {{"USER pxuser", "331 Proxy password\r\n"}, {"PASS pxpass", "599 Proxy says no\r\n"}},
       {"USER bob", "PASS "}},
      {"550 to the server's user", true, proxyProxyUserLoginUser,
       {{"USER pxuser", "331 Proxy password\r\n"},
        {"PASS pxpass", "230 Proxy ok\r\n"},
        {"USER bob@ftp.example.org:2121", "550 Unknown host\r\n"}},
       {"USER bob", "PASS "}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptDialogue(server, c);

    RecordingClient r(server.Port());
    Configure(r.Client, c, server.Port());
    try {
      r.Client.Connect();
      ADD_FAILURE() << "the login passed";
    } catch (const FTPException& e) {
      // The last reply of the dialogue is the refused one, e.g. "530 Login incorrect\r\n".
      EXPECT_EQ(e.Message, c.dialogue.back().second);
    }
    EXPECT_FALSE(r.Client.Connected);
    EXPECT_EQ(LoginStatuses(r.Log), c.reported);
    // Even after a failed login the client still sends QUIT, then logs the close request and
    // "Disconnected", in that order.
    EXPECT_THAT(r.LogFrom("QUIT"), ElementsAre("QUIT", "221 Bye\r\n", "Request Close Socket", "Disconnected"));
    server.Finish();
  }
}

// A reply is read to its end (RFC 959 4.2): the lines between "ddd-" and "ddd " may hold
// anything; the next command gets its own reply.
TEST(FtpClientReplies, AMultiLineReplyIsReadToItsLastLine) {
  // Each reply's second line names its case. The third case shows that neither a line with another
  // code ("221 ...") nor another "220-" line ends the reply; only "220 " does.
  const std::vector<std::vector<std::string>> replies = {
      {"220-a\r\n", " b\r\n", "220 c\r\n"},
      {"220-a\r\n", "no code here\r\n", "220 c\r\n"},
      {"220-a\r\n", "\r\n", "221 another number\r\n", "220-not yet\r\n", "220 c\r\n"},
  };
  for (const std::vector<std::string>& reply : replies) {
    SCOPED_TRACE(reply[1]);
    Watchdog watchdog;
    std::string bytes;
    for (const std::string& line : reply) bytes += line;
    ScriptedFtpServer server;
    ScriptLogin(server).Expect("NOOP").Reply(bytes).Expect("PWD").Reply("257 \"/\"\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    r.Client.Connect();
    // Transaction returns only the first line of the reply, and ReplyCode and LastReply are taken
    // from that line too.
    EXPECT_EQ(r.Client.Transaction("NOOP"), "220-a\r\n");
    EXPECT_EQ(r.Client.ReplyCode, 220);
    EXPECT_EQ(r.Client.LastReply, "220-a\r\n");
    const std::vector<std::string> log = r.LogFrom("220-a");
    ASSERT_GE(log.size(), reply.size());
    // Every line of the reply is logged as a status, in the order received, starting at its first
    // line.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(reply.size())), reply);
    // Getting PWD's own reply shows that the multi-line reply was consumed whole and not left for
    // the next command.
    EXPECT_EQ(r.Client.Transaction("PWD"), "257 \"/\"\r\n");
    r.Client.Disconnect();
    server.Finish();
  }
}

TEST(FtpClientReplies, AMultiLineGreetingIsReadWholeBeforeTheLogin) {
  const char* greetings[] = {
      "220-Hello\r\nWelcome\r\n220 Ready\r\n",
      "120 Wait a moment\r\n220 Ready\r\n",  // 1xx: the greeting proper is still to come
  };
  for (const char* greeting : greetings) {
    SCOPED_TRACE(greeting);
    Watchdog watchdog;
    ScriptedFtpServer server;
    server.Reply(greeting).Expect("USER bob").Reply("331 Password required\r\n");
    server.Expect("PASS secret").Reply("230 Logged in\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    r.Client.Connect();
    EXPECT_TRUE(r.Client.Connected);
    // After Connect, ReplyCode is the code of the last login reply, here 230 to PASS.
    EXPECT_EQ(r.Client.ReplyCode, 230);
    EXPECT_THAT(r.LogFrom("USER"), testing::IsSupersetOf({"USER bob", "331 Password required\r\n", "PASS "}));
    r.Client.Disconnect();
    server.Finish();
  }
}

// A line without a reply code, and a reply cut off by the server's close, fail the command.
TEST(FtpClientReplies, AReplyWithoutCodeOrCutOffFails) {
  const struct {
    const char* name;
    std::function<void(ScriptedFtpServer&)> reply;
    const char* failure;
  } cases[] = {
      {"an empty line before the 530", [](ScriptedFtpServer& s) { s.Reply("\r\n530 Not logged in\r\n"); }, "\r\n"},
      {"a text line", [](ScriptedFtpServer& s) { s.Reply("Directory changed\r\n"); }, "Directory changed\r\n"},
      {"the close within a 250 reply",
       [](ScriptedFtpServer& s) { s.Reply("250-Changing\r\n").CloseControl(); }, "421 Disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).Expect("CWD sub");
    c.reply(server);
    server.Start();

    RecordingClient r(server.Port());
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { r.Client.ChangeDirectory("sub"); }), c.failure);
    EXPECT_FALSE(r.Logged("<success cwd>"));
    // Calls the base class's Disconnect, which closes the socket without a QUIT exchange, because
    // this script has no QUIT; Stop is then used instead of Finish.
    r.Client.TSocketComponent::Disconnect();
    server.Stop();
  }
}

// A 1xx reply says only that the answer is still to come: a command reads on to its final
// reply, which alone decides, and the next command gets its own reply.
TEST(FtpClientReplies, ACommandReadsPastPreliminaryRepliesToItsFinalOne) {
  // An empty failure means no exception. The code is the client's ReplyCode afterwards, which is
  // that of the final reply, never the 1xx one.
  const struct {
    const char* line;
    const char* replies;
    std::function<void(TFtpClient&)> command;
    const char* failure;
    int16_t code;
  } cases[] = {
      {"CWD sub", "120 Wait\r\n250 Changed\r\n", [](TFtpClient& c) { c.ChangeDirectory("sub"); }, "", 250},
      {"TYPE I", "110 Marker\r\n200 Type set\r\n", [](TFtpClient& c) { c.SetTransferType(2); }, "", 200},
      {"DELE a", "120-Wait\r\n still\r\n120 Wait\r\n110 Later\r\n250 Deleted\r\n",
       [](TFtpClient& c) { c.DeleteRemoteFile("a"); }, "", 250},
      {"CWD x", "120 Wait\r\n550 No such folder\r\n", [](TFtpClient& c) { c.ChangeDirectory("x"); },
       "550 No such folder\r\n", 550},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).Expect(c.line).Reply(c.replies).Expect("PWD").Reply("257 \"/\"\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { c.command(r.Client); }), c.failure);
    EXPECT_EQ(r.Client.ReplyCode, c.code);
    // The PWD reply arriving intact shows no preliminary line was left pending.
    EXPECT_EQ(r.Client.Transaction("PWD"), "257 \"/\"\r\n");
    r.Client.Disconnect();
    server.Finish();
  }
}

// QUIT answered with 500 still raises that reply as an FTPException, yet the connection is closed
// and OnDisconnect fires exactly once.
TEST(FtpClientReplies, ARefusedQuitStillClosesTheConnection) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).Expect("QUIT").Reply("500 Not understood\r\n").ExpectClose().Start();

  RecordingClient r(server.Port());
  int disconnects = 0;
  r.Client.OnDisconnect = [&](TObject*) { ++disconnects; };
  r.Client.Connect();
  try {
    r.Client.Disconnect();
    ADD_FAILURE() << "no exception";
  } catch (const FTPException& e) {
    EXPECT_EQ(e.Message, "500 Not understood\r\n");
  }
  EXPECT_FALSE(r.Client.Connected);
  EXPECT_EQ(disconnects, 1);
  server.Finish();
}

// When the server closes while a reply is awaited, the client builds "421 Disconnected" itself,
// sets ReplyCode to 421 and drops the connection.
TEST(FtpClientReplies, AControlConnectionClosedWhileAReplyIsAwaitedGives421) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).Expect("CWD sub").CloseControl().Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  try {
    r.Client.ChangeDirectory("sub");
    ADD_FAILURE() << "no exception";
  } catch (const FTPException& e) {
    EXPECT_EQ(e.Message, "421 Disconnected");
  }
  EXPECT_EQ(r.Client.ReplyCode, 421);
  EXPECT_FALSE(r.Client.Connected);
  server.Finish();
}

TEST(FtpClientReplies, MoreThan64KiBOfPendingControlDataIsDroppedBeforeACommand) {
  Watchdog watchdog;
  std::string noise;
  while (noise.size() < 70000) noise += "200-noise the server should not have sent\r\n";
  ScriptedFtpServer server;
  ScriptLogin(server).Reply(noise).Expect("CWD sub").Reply("250 Changed\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  // Waits until all the noise is in the client's incoming buffer, so it is already pending when
  // CWD starts.
  PumpUntil([&] { return r.Client.IncomingSize() >= noise.size(); });
  r.Client.ChangeDirectory("sub");
  // A 250 shows the pending "200-" lines were discarded rather than read as CWD's reply.
  EXPECT_EQ(r.Client.ReplyCode, 250);
  EXPECT_TRUE(r.Logged("<success cwd>"));
  r.Client.Disconnect();
  server.Finish();
}

// Only an exact upper-case first word, followed by a blank or the end, picks a type. "cwd x",
// "CWDX a" and " CWD a" are other commands, and PWD counts only with no argument.
TEST(ClassifyCommand, GoesByTheFirstWordWithCase) {
  const struct {
    const char* command;
    TCmdType type;
  } cases[] = {
      {"CWD /pub", ctChangeDirectory}, {"CWD", ctChangeDirectory},  {"cwd x", ctOtherCommand},
      {"DELE a.txt", ctDeleteFile},    {"MKD new", ctMakeDirectory}, {"RMD old", ctRemoveDirectory},
      {"PWD", ctPrintDirectory},       {"PWD x", ctOtherCommand},    {"CWDX a", ctOtherCommand},
      {" CWD a", ctOtherCommand},      {"", ctOtherCommand},         {"TYPE I", ctOtherCommand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(ClassifyCommand(c.command), c.type);
  }
}

TEST(FtpClientCommands, SendTheirLines) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server)
      .Expect("CWD sub dir").Reply("250 Changed\r\n")
      .Expect("DELE a.txt").Reply("250 Deleted\r\n")
      .Expect("TYPE A").Reply("200 Ok\r\n")
      .Expect("TYPE I").Reply("200 Ok\r\n")
      .Expect("TYPE L 8").Reply("200 Ok\r\n")
      .Expect("MKD new").Reply("257 Made\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  r.Client.ChangeDirectory("sub dir");
  r.Client.DeleteRemoteFile("a.txt");
  for (int code : {1, 2, 3, 4, 0}) r.Client.SetTransferType(code);  // 4 and 0 send nothing
  // SendCommand classifies its line as well: "MKD new" reports <success mkd>, while "TYPE L 8"
  // above reports <success other>.
  r.Client.SendCommand("MKD new");
  // IsSupersetOf checks only that these entries are present, since the log also holds the replies
  // between them.
  EXPECT_THAT(r.LogFrom("CWD"), IsSupersetOf({"CWD sub dir", "<success cwd>", "DELE a.txt", "<success dele>",
                                               "TYPE L 8", "<success other>", "MKD new", "<success mkd>"}));
  r.Client.Disconnect();
  server.Finish();
}

// 501 and 502 first raise OnUnSupportedFunction and then OnFailure; 550 and 400 raise only
// OnFailure. A handled failure raises no exception, and 399 counts as success.
TEST(FtpClientCommands, AFailingReplyGoesThroughTheFailureRule) {
  const struct {
    const char* reply;
    bool handled;
    std::vector<std::string> events;
    bool raises;
  } cases[] = {
      {"501 Syntax error\r\n", true, {"<unsupported cwd>", "<failure cwd>"}, false},
      {"501 Syntax error\r\n", false, {"<unsupported cwd>", "<failure cwd>"}, true},
      {"502 Not implemented\r\n", true, {"<unsupported cwd>", "<failure cwd>"}, false},
      {"550 No such folder\r\n", true, {"<failure cwd>"}, false},
      {"400 Try later\r\n", false, {"<failure cwd>"}, true},
      {"399 Odd\r\n", false, {"<success cwd>"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).Expect("CWD x").Reply(c.reply);
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    r.HandleFailures(c.handled);
    // Bound after HandleFailures, so both handlers write into the same log and their order can be
    // checked.
    r.Client.OnUnSupportedFunction = [&](TCmdType type) { r.Log.push_back("<unsupported " + CmdTypeName(type) + ">"); };
    r.Client.Connect();
    bool raised = false;
    try {
      r.Client.ChangeDirectory("x");
    } catch (const FTPException& e) {
      raised = true;
      EXPECT_EQ(e.Message, c.reply);
    }
    EXPECT_EQ(raised, c.raises);
    std::vector<std::string> events;
    // Keeps only the event entries, all of which begin with "<", logged from the CWD line on.
    for (const std::string& entry : r.LogFrom("CWD x"))
      if (entry.starts_with("<")) events.push_back(entry);
    EXPECT_EQ(events, c.events);
    r.Client.Disconnect();
    server.Finish();
  }
}

// A NUL would cut a command short and a CR or LF split it in two: such a command is
// refused and nothing of the operation goes to the server.
TEST(FtpClientCommands, ACommandWithNulCrOrLfIsNotSent) {
  // Built with an explicit length of 3 so the NUL stays in the string; as a C string it would end
  // after "a".
  const std::string nul("a\0b", 3);
  const struct {
    const char* name;
    std::function<void(RecordingClient&)> operation;
  } cases[] = {
      {"CWD with a NUL", [&](RecordingClient& r) { r.Client.ChangeDirectory(nul); }},
      {"CWD with CR LF", [](RecordingClient& r) { r.Client.ChangeDirectory("a\r\nDELE b"); }},
      {"DELE with LF", [](RecordingClient& r) { r.Client.DeleteRemoteFile("a\n"); }},
      {"RETR with LF", [](RecordingClient& r) { r.Client.DownloadFile("a\nb", r.Folder.File("a")); }},
      {"STOR with a NUL",
       [&](RecordingClient& r) {
         // The local file exists, so the only thing wrong with this upload is its remote name.
         WriteFileBytes(r.Folder.File("up"), "x");
         r.Client.UploadFile(r.Folder.File("up"), nul);
       }},
      {"LIST with CR", [](RecordingClient& r) { r.Client.ListDirectory("a\rb", false, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptQuit(ScriptLogin(server)).Start();  // nothing between the login and "QUIT"

    RecordingClient r(server.Port());
    r.Client.Connect();
    // Downloads, uploads and listings raise the same message as plain commands.
    EXPECT_EQ(FailureOf([&] { c.operation(r); }), "Command not sent: it holds a NUL, CR or LF character");
    r.Client.Disconnect();
    server.Finish();
  }
}

// A negative time-out fails the connect before its wait: the connect under way is
// abandoned with its socket, so it never completes later on a session without a login.
TEST(FtpClientLogin, ANegativeTimeOutFailsTheConnectAndClosesItsSocket) {
  Watchdog watchdog;
  ScriptedFtpServer server(std::chrono::seconds(3));
  server.ExpectClose().Start();

  RecordingClient r(server.Port());
  r.Client.Timeout = -1;
  // Connect raises "Range check error" for the time-out of -1.
  EXPECT_EQ(FailureOf([&] { r.Client.Connect(); }), "Range check error");
  server.Finish();  // the server saw the connection close, and no line on it
  // The server recorded no command line on the connection before it closed.
  EXPECT_THAT(server.Commands(), testing::IsEmpty());
  EXPECT_FALSE(r.Client.Connected);
}

TEST(FtpClientLogin, ALoginValueWithNulCrOrLfIsNotSent) {
  const struct {
    const char* name;
    std::string user;
    std::string password;
    std::vector<std::string> sent;  // what the server gets before "QUIT"
  } cases[] = {
      {"user", "bob\r\nSITE x", "secret", {}},
      {"password", "bob", std::string("se\0cret", 7), {"USER bob"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    server.Reply("220 Ready\r\n");
    // A bad user is refused before USER is sent; a bad password is refused after "USER bob",
    // before PASS.
    if (!c.sent.empty()) server.Expect("USER bob").Reply("331 Password required\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    r.Client.UserID = c.user;
    r.Client.Password = c.password;
    EXPECT_EQ(FailureOf([&] { r.Client.Connect(); }), "Command not sent: it holds a NUL, CR or LF character");
    EXPECT_FALSE(r.Client.Connected);
    server.Finish();
    std::vector<std::string> commands = server.Commands();
    // QUIT still goes out after the refusal, so the server's last line is always QUIT.
    EXPECT_EQ(commands.back(), "QUIT");
    commands.pop_back();
    EXPECT_EQ(commands, c.sent);
  }
}

// A whole session against each real server: log in, change folder, list, delete.
class RealServerSession : public RealServerTest {};

// Pairs FileNames[i] with FileSizes[i]; sizes are compared as text, e.g. "70000".
std::vector<std::pair<std::string, std::string>> ListedFiles(const TFtpClient& client) {
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < client.FileNames.size(); ++i) files.emplace_back(client.FileNames[i], client.FileSizes[i]);
  return files;
}

TEST_P(RealServerSession, LogsInListsAndDeletes) {
  Watchdog watchdog;
  std::filesystem::create_directories(Remote("sub/inner"));
  WriteFileBytes(Remote("sub/a.txt"), "hello");
  // 70000 bytes, so the expected listing shows a size that is well above a few bytes.
  WriteFileBytes(Remote("sub/b.bin"), std::string(70000, 'b'));
  // Runs after the files are made, so the servers' account can delete a.txt later.
  HandOverRemoteFiles();

  RecordingClient r;
  Configure(r.Client);
  r.Client.Connect();
  ASSERT_TRUE(r.Client.Connected);
  r.Client.ChangeDirectory("sub");
  // Files and their sizes go to FileNames and FileSizes, and the folder "inner" goes only to
  // DirNames.
  r.Client.ListDirectory("", true, "");
  EXPECT_THAT(ListedFiles(r.Client), UnorderedElementsAre(Pair("a.txt", "5"), Pair("b.bin", "70000")));
  EXPECT_THAT(r.Client.DirNames, ElementsAre("inner"));

  r.Client.DeleteRemoteFile("a.txt");
  // The deletion is checked on disk, not only through the server's reply.
  EXPECT_FALSE(std::filesystem::exists(Remote("sub/a.txt")));
  r.Client.ListDirectory("", true, "");
  EXPECT_THAT(ListedFiles(r.Client), ElementsAre(Pair("b.bin", "70000")));
  r.Client.Disconnect();
  EXPECT_FALSE(r.Client.Connected);
}

// An empty prefix; RealServerName turns each parameter into the test name's suffix.
INSTANTIATE_TEST_SUITE_P(, RealServerSession,
                         testing::Values(RealServer::Vsftpd, RealServer::Pyftpdlib, RealServer::VsftpdBehindProxy),
                         RealServerName);

}  // namespace
