// The test servers themselves, driven by a small blocking FTP client: the scripted server
// plays, records and misbehaves as written, and the real servers start on this machine and
// carry active-mode transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/PeerSocket.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TempDir.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

// Bounds each blocking connect, accept and read of the probe client, so a server that stops
// answering fails the test instead of hanging it.
constexpr std::chrono::seconds kTimeout{10};

// An active-mode FTP client over blocking sockets, just enough to exercise the servers.
class ProbeClient {
 public:
  // The three parts of one data transfer: the reply to the command (or to PORT, if that was
  // refused), the bytes read from the data connection, and the reply that follows its close.
  struct Transfer {
    std::string opening;
    std::string data;
    std::string final;
  };

  explicit ProbeClient(uint16_t port)
      : control_(PeerSocket::Connect(LoopbackAddress("127.0.0.1", port), "", stop_, kTimeout)) {}

  // All lines of one reply: a line "NNN-" opens a multi-line reply, "NNN " ends it.
  std::string ReadReply() {
    // A closed connection reads as an empty reply. A line shorter than four characters, or without
    // a dash in the fourth place, is a whole single-line reply.
    std::string reply = control_.ReadLine().value_or("");
    if (reply.size() < 4 || reply[3] != '-') return reply;
    const std::string last = reply.substr(0, 3) + " ";
    std::string line;
    do {
      // If the connection closes mid-reply, the terminating prefix itself is appended, so the loop
      // ends instead of reading for ever. For "220-Hello", the loop stops at the first line
      // starting "220 ".
      line = control_.ReadLine().value_or(last);
      reply += line;
    } while (!line.starts_with(last));
    return reply;
  }
  void Send(const std::string& line) { control_.SendAll(line + "\r\n"); }
  std::string Command(const std::string& line) {
    Send(line);
    return ReadReply();
  }
  std::string Login(const std::string& user, const std::string& password) {
    Command("USER " + user);
    return Command("PASS " + password);
  }
  // PORT, then the command; accepts one data connection and uploads `upload` on it, or
  // keeps what comes when there is nothing to upload.
  Transfer Run(const std::string& command, const std::string& upload = "") {
    // The listener lives for the whole transfer, so the port named in PORT stays open until the
    // server connects to it.
    PeerListener listener(stop_, kTimeout);
    Transfer transfer;
    transfer.opening = Command(PortLine(listener.Port()));
    // Stops at the first refusal. A PORT answered with anything but 200, or a command answered
    // without a 1xx preliminary reply, leaves data and final empty.
    if (!transfer.opening.starts_with("200")) return transfer;
    transfer.opening = Command(command);
    if (!transfer.opening.starts_with("1")) return transfer;
    PeerSocket data = listener.Accept();
    // An empty upload means download, so the two directions cannot be mixed and an empty upload
    // cannot be sent.
    if (upload.empty())
      transfer.data = data.ReadToEnd();
    else
      data.SendAll(upload);
    // Closing the data connection marks the end of an upload for the server; only after that is
    // the final reply read.
    data.Close();
    transfer.final = ReadReply();
    return transfer;
  }
  PeerSocket& Control() { return control_; }
  StopSignal& Stop() { return stop_; }

  static std::string PortLine(uint16_t port) {
    // PORT carries the port as two bytes, high then low: port 5001 becomes "19,137".
    return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
  }

 private:
  StopSignal stop_;
  // Declared after stop_, so the stop signal is built before the constructor's initializer hands
  // it to Connect.
  PeerSocket control_;
};

TEST(ScriptedFtpServer, PlaysTheDialogueAndRecordsEveryLine) {
  ScriptedFtpServer server;
  // The script runs in order. Each Reply is sent, each Expect step waits for one command line
  // (matched exactly, by prefix or by regex), and SendData plays its bytes over the next data
  // connection.
  server.Reply("220-Hello\r\n Welcome\r\n220 Ready\r\n")
      .Expect("USER bob").Reply("331 Password required\r\n")
      .ExpectPrefix("PASS ").Reply("230 Logged in\r\n")
      .ExpectMatch("PORT 127,0,0,1,\\d+,\\d+").Reply("200 OK\r\n")
      .Expect("LIST").Reply("150 Here it comes\r\n")
      .SendData("-rw-r--r-- 1 a b 5 Jan 15 12:00 a.txt\r\n").Reply("226 Done\r\n")
      .Expect("QUIT").Reply("221 Bye\r\n")
      .ExpectClose();
  server.Start();
  {
    ProbeClient client(server.Port());
    EXPECT_EQ(client.ReadReply(), "220-Hello\r\n Welcome\r\n220 Ready\r\n");
    EXPECT_EQ(client.Login("bob", "secret"), "230 Logged in\r\n");
    const ProbeClient::Transfer listing = client.Run("LIST");
    EXPECT_EQ(listing.data, "-rw-r--r-- 1 a b 5 Jan 15 12:00 a.txt\r\n");
    EXPECT_EQ(listing.final, "226 Done\r\n");
    EXPECT_EQ(client.Command("QUIT"), "221 Bye\r\n");
  }
  server.Finish();
  // Commands holds every command line the server received, without line ends, in arrival order.
  EXPECT_THAT(server.Commands(), ElementsAre("USER bob", "PASS secret", MatchesRegex("PORT 127,0,0,1,[0-9]+,[0-9]+"),
                                             "LIST", "QUIT"));
}

TEST(ScriptedFtpServer, MisbehavesOnDataConnectionsAsWritten) {
  ScriptedFtpServer server;
  server.Reply("220 Ready\r\n")
      .ExpectPrefix("PORT ").Reply("200 OK\r\n")
      .SendData("foreign", {.From = "127.0.0.2"})
      .SendData("cut", {.End = PeerEnd::Reset})
      .ReceiveData()
      .Stall()
      .Reply("220 Again\r\n");  // to the next connection, once the client has left
  server.Start();

  ProbeClient client(server.Port());
  client.ReadReply();
  PeerListener listener(client.Stop(), kTimeout);
  EXPECT_EQ(client.Command(ProbeClient::PortLine(listener.Port())), "200 OK\r\n");

  PeerSocket foreign = listener.Accept();
  EXPECT_EQ(AddressText(foreign.PeerAddress()), "127.0.0.2");
  EXPECT_EQ(foreign.ReadToEnd(), "foreign");
  EXPECT_FALSE(foreign.WasReset());

  PeerSocket cut = listener.Accept();
  EXPECT_EQ(cut.ReadToEnd(), "cut");
  EXPECT_TRUE(cut.WasReset());

  PeerSocket upload = listener.Accept();
  upload.SendAll("uploaded bytes");
  upload.Close();

  client.Send("NOOP");  // recorded while the server stalls, never answered
  client.Control().Close();
  // A fresh client receives the reply left in the script, which shows the stalled first connection
  // was given up once it closed.
  EXPECT_EQ(ProbeClient(server.Port()).ReadReply(), "220 Again\r\n");
  server.Finish();
  EXPECT_THAT(server.Uploads(), ElementsAre("uploaded bytes"));
  EXPECT_THAT(server.Commands(), ElementsAre(StartsWith("PORT "), "NOOP"));
}

// A wrong line or a silent client ends the script with a failure and closes the connection.
TEST(ScriptedFtpServer, FailsInsteadOfWaitingForEver) {
  const struct {
    const char* clientLine;  // nothing: the client stays silent
    const char* failure;
  } cases[] = {
      {"USER alice", "step 2 (expect \"USER bob\"): got \"USER alice\""},
      {nullptr, "step 2 (expect \"USER bob\"): nothing happened within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    // The constructor's 300 ms bounds how long an Expect step waits for a line; the failure text
    // quotes that figure.
    ScriptedFtpServer server(std::chrono::milliseconds(300));
    server.Reply("220 Ready\r\n").Expect("USER bob").Reply("331 Password required\r\n");
    server.Start();
    ProbeClient client(server.Port());
    client.ReadReply();
    if (c.clientLine) client.Send(c.clientLine);
    // On a failure the server closes the control connection, so ReadLine yields nullopt rather
    // than a line.
    EXPECT_EQ(client.Control().ReadLine(), std::nullopt);  // closed by the server
    // Steps are counted from 1, with the greeting Reply as step 1, so the Expect is step 2 in both
    // texts.
    EXPECT_THAT(server.TakeFailures(), ElementsAre(c.failure));
  }
}

TEST(ScriptedFtpServer, ServesInMemoryFilesAndInjectsFaults) {
  ScriptedFtpServer server;
  // Serve runs the server on an in-memory file system with this login instead of a script. The
  // faults make RETR data stop after 4 bytes and give STOR the stated final reply.
  server.SetLogin("bob", "pw");
  server.PutFile("/in/a.txt", "0123456789");
  server.MakeFolder("/out");
  server.AddFault({.Command = "RETR", .CutAfter = 4});
  server.AddFault({.Command = "STOR", .FinalReply = "451 Local error\r\n"});
  server.Serve().Start();

  ProbeClient client(server.Port());
  EXPECT_THAT(client.ReadReply(), StartsWith("220 "));
  EXPECT_THAT(client.Login("bob", "wrong"), StartsWith("530 "));
  EXPECT_THAT(client.Login("bob", "pw"), StartsWith("230 "));
  EXPECT_THAT(client.Command("CWD /in"), StartsWith("250 "));
  EXPECT_THAT(client.Command("TYPE I"), StartsWith("200 "));
  EXPECT_THAT(client.Run("LIST").data, MatchesRegex("-rw-r--r-- .* 10 Jan 15 12:00 a\\.txt\r\n"));

  const ProbeClient::Transfer cut = client.Run("RETR a.txt");
  EXPECT_EQ(cut.opening, "150 Opening BINARY mode data connection for a.txt (10 bytes).\r\n");
  EXPECT_EQ(cut.data, "0123");
  EXPECT_THAT(cut.final, StartsWith("426 "));
  // REST 4 makes the next RETR start at offset 4, so the cut transfer and the resumed one together
  // give the whole file.
  EXPECT_THAT(client.Command("REST 4"), StartsWith("350 "));
  const ProbeClient::Transfer resumed = client.Run("RETR a.txt");
  EXPECT_EQ(resumed.data, "456789");
  EXPECT_THAT(resumed.final, StartsWith("226 "));

  EXPECT_THAT(client.Command("CWD ../out"), StartsWith("250 "));
  // The faulty STOR still stores "hello", as the later content check shows; only its final reply
  // is replaced.
  EXPECT_EQ(client.Run("STOR b.txt", "hello").final, "451 Local error\r\n");
  EXPECT_THAT(client.Run("APPE b.txt", " world").final, StartsWith("226 "));
  EXPECT_EQ(server.File("/out/b.txt"), "hello world");
  EXPECT_THAT(client.Command("DELE b.txt"), StartsWith("250 "));
  EXPECT_THAT(client.Run("RETR b.txt").opening, StartsWith("550 "));
  EXPECT_THAT(client.Command("QUIT"), StartsWith("221 "));
  // Uploads keeps the bytes of each upload separately, in arrival order.
  EXPECT_THAT(server.Uploads(), ElementsAre("hello", " world"));
}

// Each real server on a folder holding a.txt, reached through a ProbeClient.
class RealFtpServers : public testing::Test {
 protected:
  void SetUp() override {
    // The fixture needs a fresh folder; ASSERT stops the test if mkdir fails.
    ASSERT_EQ(mkdir(remote_.c_str(), 0755), 0);
    WriteFileBytes(remote_ + "/a.txt", "hello");
  }

  // One full session against a real server: greeting, login, binary type, a listing that must name
  // a.txt, an upload checked on disk, a download of a.txt, and QUIT.
  void ExpectActiveTransfers(uint16_t port, const std::string& user) {
    ProbeClient client(port);
    EXPECT_THAT(client.ReadReply(), StartsWith("220"));
    EXPECT_THAT(client.Login(user, kTestPassword), StartsWith("230 "));
    EXPECT_THAT(client.Command("TYPE I"), StartsWith("200 "));
    EXPECT_THAT(client.Run("LIST").data, HasSubstr(" a.txt\r\n"));
    EXPECT_THAT(client.Run("STOR up.txt", "payload").final, StartsWith("226 "));
    EXPECT_EQ(ReadFileBytes(remote_ + "/up.txt"), "payload");
    const ProbeClient::Transfer download = client.Run("RETR a.txt");
    EXPECT_EQ(download.data, "hello");
    EXPECT_THAT(download.final, StartsWith("226 "));
    EXPECT_THAT(client.Command("QUIT"), StartsWith("221"));
  }

  TempDir dir_;
  // Initialised after dir_ because members are built in declaration order; swapping the two would
  // call File on a TempDir not yet built.
  const std::string remote_ = dir_.File("remote");
};

TEST_F(RealFtpServers, Vsftpd) {
  VsftpdServer vsftpd(remote_);
  START_SERVER_OR_SKIP(vsftpd);
  ExpectActiveTransfers(vsftpd.Port(), kTestUser);
}

TEST_F(RealFtpServers, Pyftpdlib) {
  PyftpdlibServer pyftpdlib(remote_);
  START_SERVER_OR_SKIP(pyftpdlib);
  ExpectActiveTransfers(pyftpdlib.Port(), kTestUser);
}

TEST_F(RealFtpServers, FtpProxyInFrontOfVsftpd) {
  VsftpdServer vsftpd(remote_);
  START_SERVER_OR_SKIP(vsftpd);
  FtpProxyServer proxy(vsftpd.Port());
  START_SERVER_OR_SKIP(proxy);
  ExpectActiveTransfers(proxy.Port(), std::string(kTestUser) + "@127.0.0.1:" + std::to_string(vsftpd.Port()));
}

TEST_F(RealFtpServers, PyftpdlibWithAFaultyHandler) {
  // The extra arguments tell the handler script to cut a RETR after 3 bytes, which the checks
  // below expect.
  PyftpdlibServer faulty(remote_, "faulty_server.py", {"--cut-after", "3", "--on", "RETR"});
  START_SERVER_OR_SKIP(faulty);
  ProbeClient client(faulty.Port());
  client.ReadReply();
  EXPECT_THAT(client.Login(kTestUser, kTestPassword), StartsWith("230 "));
  const ProbeClient::Transfer cut = client.Run("RETR a.txt");
  EXPECT_EQ(cut.data, "hel");
  EXPECT_EQ(cut.final, "426 Connection closed; transfer aborted.\r\n");
  EXPECT_EQ(client.Run("RETR a.txt").data, "hello");  // only the first transfer misbehaves
}

}  // namespace
