// File transfers: the exact dialogue, failures and cancels against the scripted server; whole
// files, cut transfers and offsets past 4 GiB against real servers.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Files.h"
#include "tests/support/Watchdog.h"
#include "tests/unit/ftp/FtpClientHarness.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// ---- file contents ----

// Bytes that look random, the same for every run.
std::string BytesOf(size_t size, uint64_t seed = 1) {
  std::string bytes(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Text with LF line ends, lines of different lengths.
std::string TextOf(size_t size) {
  std::string text;
  text.reserve(size + 100);
  for (unsigned line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line) + " " + std::string(line % 70, static_cast<char>('a' + line % 26)) + "\n";
  text.resize(size);
  return text;
}

// The text with each LF sent as CR LF, as ASCII type puts it on the wire.
std::string WithCrLf(const std::string& text) {
  std::string converted;
  converted.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    if (ch == '\n') converted += '\r';
    converted += ch;
  }
  return converted;
}

// Size and FNV-1a digest: a short text that tells two contents apart in a failure message.
class Fingerprinter {
 public:
  void Add(const char* data, size_t count) {
    for (size_t i = 0; i < count; ++i) hash_ = (hash_ ^ static_cast<unsigned char>(data[i])) * 0x100000001B3ull;
    size_ += count;
  }
  std::string Text() const {
    char text[64];
    std::snprintf(text, sizeof text, "%zu bytes, fnv %016llx", size_, static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  uint64_t hash_ = 0xCBF29CE484222325ull;
  size_t size_ = 0;
};

std::string Fingerprint(const std::string& bytes) {
  Fingerprinter f;
  f.Add(bytes.data(), bytes.size());
  return f.Text();
}

std::string FileFingerprint(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "no file " + path;
  Fingerprinter f;
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    f.Add(block.data(), static_cast<size_t>(in.gcount()));
  return f.Text();
}

int64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// ---- the scripted server ----

const char* kPortPattern = "PORT 127,0,0,1,\\d+,\\d+";

enum class Op { Download, ResumeDownload, Upload, Append, ResumeUpload };

std::string OpName(Op op) {
  switch (op) {
    case Op::Download: return "DownloadFile";
    case Op::ResumeDownload: return "ResumeDownload";
    case Op::Upload: return "UploadFile";
    case Op::Append: return "AppendUpload";
    case Op::ResumeUpload: return "ResumeUpload";
  }
  return "?";
}

bool IsDownload(Op op) { return op == Op::Download || op == Op::ResumeDownload; }

// Runs the operation on the remote file "a.bin" and the local file a.bin in the client's folder.
void Perform(RecordingClient& r, Op op) {
  const std::string local = r.Folder.File("a.bin");
  switch (op) {
    case Op::Download: return r.Client.DownloadFile("a.bin", local);
    case Op::ResumeDownload: return r.Client.ResumeDownload("a.bin", local);
    case Op::Upload: return r.Client.UploadFile(local, "a.bin");
    case Op::Append: return r.Client.AppendUpload(local, "a.bin");
    case Op::ResumeUpload: return r.Client.ResumeUpload(local, "a.bin", 0);
  }
}

// The server's side of a plain transfer of "a.bin" up to its data phase.
ScriptedFtpServer& ScriptDataPhase(ScriptedFtpServer& server, Op op, const std::string& payload,
                                   DataOptions options = {}) {
  server.ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n");
  switch (op) {
    case Op::Download:
    case Op::ResumeDownload:
      return server.Expect("RETR a.bin").Reply("150 Opening\r\n").SendData(payload, options);
    case Op::Upload: return server.Expect("STOR a.bin").Reply("150 Ok\r\n").ReceiveData();
    case Op::Append:
    case Op::ResumeUpload: return server.Expect("APPE a.bin").Reply("150 Ok\r\n").ReceiveData();
  }
  return server;
}

TEST(Transfers, ReportInOrderAndSucceedOnTheServersWord) {
  const struct {
    Op op;
    std::vector<std::string> expected;
  } cases[] = {
      {Op::Download,
       {"200 PORT ok\r\n", "RETR a.bin", "150 Opening\r\n", "<start>", "<stop>", "Received 5 Bytes", "226 Done\r\n",
        "<success download>"}},
      {Op::Upload,
       {"200 PORT ok\r\n", "STOR a.bin", "150 Ok\r\n", "<start>", "<stop>", "226 Done\r\n", "<success upload>"}},
      {Op::Append,
       {"200 PORT ok\r\n", "APPE a.bin", "150 Ok\r\n", "<start>", "<stop>", "226 Done\r\n", "<success upload>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OpName(c.op));
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptDataPhase(ScriptLogin(server), c.op, "hello").Reply("226 Done\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    if (!IsDownload(c.op)) WriteFileBytes(r.Folder.File("a.bin"), "hello");
    r.Client.Connect();
    Perform(r, c.op);
    const std::vector<std::string> log = r.LogFrom("PORT ");
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.front(), StartsWith("PORT 127,0,0,1,"));
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), c.expected);
    EXPECT_EQ(r.Client.TransferSize, 5);
    EXPECT_EQ(r.Client.DataSocket, nullptr);
    r.Client.Disconnect();
    server.Finish();
    if (IsDownload(c.op))
      EXPECT_EQ(ReadFileBytes(r.Folder.File("a.bin")), "hello");
    else
      EXPECT_THAT(server.Uploads(), ElementsAre("hello"));
  }
}

TEST(Transfers, AnUploadWithoutRemoteNameStoresUnderTheLocalFileName) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n");
  server.Expect("STOR a.txt").Reply("150 Ok\r\n").ReceiveData().Reply("226 Done\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  const std::string local = r.Folder.File("a.txt");
  WriteFileBytes(local, "text");
  r.Client.Connect();
  r.Client.UploadFile(local, "");
  EXPECT_TRUE(r.Logged("STOR " + local));
  r.Client.Disconnect();
  server.Finish();
}

// Only the server's final word makes a transfer a success.
TEST(Transfers, FailWithoutTheServersConfirmation) {
  enum class Interrupt { None, Cancel, TimeOut };
  const struct {
    Op op;
    const char* finalReply;
    Interrupt interrupt;
    const char* failure;
  } cases[] = {
      {Op::Download, "426 Connection closed; transfer aborted\r\n", Interrupt::None,
       "426 Connection closed; transfer aborted\r\n"},
      {Op::Download, "451 Local error\r\n", Interrupt::None, "451 Local error\r\n"},
      {Op::Upload, "426 Connection closed; transfer aborted\r\n", Interrupt::None,
       "426 Connection closed; transfer aborted\r\n"},
      {Op::Upload, "451 Local error\r\n", Interrupt::None, "451 Local error\r\n"},
      {Op::Download, "226 Done\r\n", Interrupt::Cancel, "Socket send aborted"},
      {Op::Download, "226 Done\r\n", Interrupt::TimeOut, "Connection Timed Out"},
      {Op::Upload, "226 Done\r\n", Interrupt::Cancel, "Socket send aborted"},
      {Op::Upload, "226 Done\r\n", Interrupt::TimeOut, "Connection Timed Out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OpName(c.op) + ", " + c.finalReply + ", interrupt " + std::to_string(static_cast<int>(c.interrupt)));
    Watchdog watchdog;
    ScriptedFtpServer server;
    // An upload leaves its control connection cancelled: once the final reply has come in,
    // that connection takes no more notices, so the test closes it without "QUIT".
    const bool stillCancelled = !IsDownload(c.op) && c.interrupt == Interrupt::Cancel;
    ScriptDataPhase(ScriptLogin(server), c.op, "hello").Reply(c.finalReply);
    if (stillCancelled)
      server.ExpectClose();
    else
      ScriptQuit(server);
    server.Start();

    RecordingClient r(server.Port());
    WriteFileBytes(r.Folder.File("a.bin"), "hello");
    r.Client.OnTransactionStop = [&](TObject*) {
      // The control connection is cancelled or times out once the data has moved.
      if (c.interrupt == Interrupt::Cancel) r.Client.Cancel();
      if (c.interrupt == Interrupt::TimeOut) r.Client.TimeoutExpired = true;
    };
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { Perform(r, c.op); }), c.failure);
    r.Client.TimeoutExpired = false;
    EXPECT_FALSE(r.Logged(IsDownload(c.op) ? "<success download>" : "<success upload>"));
    if (IsDownload(c.op) && c.interrupt == Interrupt::Cancel) {
      // A download cancelled on the control connection drains the reply it did not read.
      EXPECT_EQ(r.Log.back(), "226 Done\r\n");
    } else if (c.interrupt != Interrupt::None) {
      // The final reply is still to come: let it, so that "QUIT" does not take it for its own.
      PumpUntil([&] { return r.Client.IncomingSize() > 0; });
    }
    if (stillCancelled)
      r.Client.TSocketComponent::Disconnect();
    else
      r.Client.Disconnect();
    server.Finish();
  }
}

// The final word is a whole reply, read to its last line; a 1xx reply is not the word yet,
// and only a 2xx reply confirms. After a confirmed transfer nothing of it is left unread.
TEST(Transfers, OnlyAWhole2xxFinalReplyConfirms) {
  const struct {
    const char* name;
    const char* opening;
    const char* finalReply;
    bool closes;  // the server closes the control connection after the final reply
    const char* failure;
  } cases[] = {
      {"RFC multi-line 150, cut data, 426", "150-Opening\r\nfor file a.bin\r\n150 (10000 bytes)\r\n",
       "426 Connection closed; transfer aborted\r\n", false, "426 Connection closed; transfer aborted\r\n"},
      {"an empty line before a 451", "150 Opening\r\n", "\r\n451 Local error\r\n", false, "\r\n"},
      {"a 300 reply", "150 Opening\r\n", "300 Odd\r\n", false, "300 Odd\r\n"},
      {"a 226 reply cut by the close", "150 Opening\r\n", "226-Transfer complete\r\n", true, "421 Disconnected"},
      {"a 1xx reply before the 226", "150 Opening\r\n", "150 Still busy\r\n226 Done\r\n", false, ""},
      {"a 226 reply with lines without code", "150 Opening\r\n", "226-Done\r\nno code\r\n226 Bye\r\n", false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    const bool confirmed = std::string(c.failure).empty();
    ScriptedFtpServer server;
    ScriptLogin(server).ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n").Expect("RETR a.bin").Reply(c.opening);
    server.SendData(BytesOf(4000)).Reply(c.finalReply);
    if (c.closes) server.CloseControl();
    if (confirmed) ScriptQuit(server.Expect("NOOP").Reply("200 Ok\r\n"));
    server.Start();

    RecordingClient r(server.Port());
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { r.Client.DownloadFile("a.bin", r.Folder.File("a.bin")); }), c.failure);
    EXPECT_EQ(r.Logged("<success download>"), confirmed);
    if (confirmed) {
      EXPECT_EQ(r.Client.Transaction("NOOP"), "200 Ok\r\n");
      r.Client.Disconnect();
      server.Finish();
    } else {
      r.Client.TSocketComponent::Disconnect();
      server.Stop();
    }
  }
}

// A download confirmed by "226" still fails when its data connection broke, or, in image
// type, when its bytes do not add up to the size the server announced; bytes beyond that
// size do not stay in the local file.
TEST(Transfers, AConfirmedDownloadFailsWhenItsBytesAreNotTheAnnouncedOnes) {
  const char* kAnnounces300000 = "150 Opening BINARY mode data connection for a.bin (300000 bytes)\r\n";
  const struct {
    const char* name;
    int type;
    size_t localSize;  // a resume from there when not 0
    const char* opening;
    size_t sent;
    PeerEnd end;
    const char* failure;
    size_t kept = 0;  // the local file's size afterwards, when not all that came
  } cases[] = {
      {"reset after 100000 bytes", 2, 0, "150 Opening\r\n", 100000, PeerEnd::Reset,
       "Data connection failed: Unknown Error No. 10054"},
      {"reset in ASCII type", 1, 0, "150 Opening\r\n", 100000, PeerEnd::Reset,
       "Data connection failed: Unknown Error No. 10054"},
      {"150000 of 300000", 2, 0, kAnnounces300000, 150000, PeerEnd::Close, "Received 150000 Bytes, 300000 announced"},
      {"1300000 for 300000", 2, 0, kAnnounces300000, 1300000, PeerEnd::Close,
       "Received 1300000 Bytes, 300000 announced", 300000},
      {"the size on the reply's second line", 2, 0, "150-Opening\r\n (300000 bytes)\r\n150 Go\r\n", 150000,
       PeerEnd::Close, "Received 150000 Bytes, 300000 announced"},
      {"all 300000", 2, 0, kAnnounces300000, 300000, PeerEnd::Close, ""},
      {"ASCII type is not compared", 1, 0, kAnnounces300000, 150000, PeerEnd::Close, ""},
      {"no size announced", 2, 0, "150 Opening\r\n", 150000, PeerEnd::Close, ""},
      {"kbytes are no size", 2, 0, "150-Accepted\r\n150 293.0 kbytes to download\r\n", 150000, PeerEnd::Close,
       ""},
      {"resume, the whole file announced", 2, 100000, kAnnounces300000, 200000, PeerEnd::Close, ""},
      {"resume, the rest announced", 2, 100000, "150 Opening (200000 bytes)\r\n", 200000, PeerEnd::Close, ""},
      {"resume, short", 2, 100000, kAnnounces300000, 150000, PeerEnd::Close,
       "Received 150000 Bytes, 300000 announced"},
      {"resume, more than the rest announced", 2, 100000, "150 Opening (200000 bytes)\r\n", 250000, PeerEnd::Close,
       "Received 250000 Bytes, 200000 announced", 200000},
      {"resume, more than the whole file announced", 2, 100000, kAnnounces300000, 350000, PeerEnd::Close,
       "Received 350000 Bytes, 300000 announced", 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    const bool resume = c.localSize > 0;
    ScriptedFtpServer server;
    ScriptLogin(server).Expect(c.type == 2 ? "TYPE I" : "TYPE A").Reply("200 Type set\r\n");
    server.ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n");
    if (resume) server.Expect("REST " + std::to_string(c.localSize)).Reply("350 Restarting\r\n");
    server.Expect("RETR a.bin").Reply(c.opening).SendData(BytesOf(c.sent), {.End = c.end});
    ScriptQuit(server.Reply("226 Transfer complete\r\n")).Start();

    RecordingClient r(server.Port());
    const std::string local = r.Folder.File("a.bin");
    if (resume) WriteFileBytes(local, BytesOf(c.localSize, 2));
    r.Client.Connect();
    r.Client.SetTransferType(c.type);
    EXPECT_EQ(FailureOf([&] {
                if (resume)
                  r.Client.ResumeDownload("a.bin", local);
                else
                  r.Client.DownloadFile("a.bin", local);
              }),
              c.failure);
    EXPECT_EQ(r.Logged("<success download>"), std::string(c.failure).empty());
    EXPECT_TRUE(r.Logged("226 Transfer complete\r\n")) << "the final reply is read all the same";
    if (c.end == PeerEnd::Close) {
      EXPECT_EQ(FileSize(local), static_cast<int64_t>(c.kept ? c.kept : c.localSize + c.sent));
    }
    r.Client.Disconnect();
    server.Finish();
  }
}

TEST(Transfers, ARefusedCommandFailsBeforeAnyDataConnection) {
  const std::string payload = BytesOf(9000);
  const struct {
    const char* name;
    Op op;
    std::function<void(ScriptedFtpServer&)> script;
    const char* failure;
  } cases[] = {
      {"550 to RETR", Op::Download,
       [](ScriptedFtpServer& s) { s.Expect("RETR a.bin").Reply("550 No such file\r\n"); }, "550 No such file\r\n"},
      {"550 to RETR after REST", Op::ResumeDownload,
       [](ScriptedFtpServer& s) {
         s.Expect("REST 5000").Reply("350 Restarting\r\n").Expect("RETR a.bin").Reply("550 No such file\r\n");
       },
       "550 No such file\r\n"},
      {"502 to REST", Op::ResumeDownload,
       [](ScriptedFtpServer& s) { s.Expect("REST 5000").Reply("502 REST not implemented\r\n"); },
       "502 REST not implemented\r\n"},
      {"553 to STOR", Op::Upload,
       [](ScriptedFtpServer& s) { s.Expect("STOR a.bin").Reply("553 Not allowed\r\n"); }, "553 Not allowed\r\n"},
      {"500 to PORT", Op::Download, nullptr, "500 PORT not understood\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).ExpectMatch(kPortPattern);
    if (c.script) {
      server.Reply("200 PORT ok\r\n");
      c.script(server);
    } else {
      server.Reply("500 PORT not understood\r\n");
    }
    ScriptQuit(server).Start();  // "QUIT" next: no further command, no data connection

    RecordingClient r(server.Port());
    const std::string local = r.Folder.File("a.bin");
    WriteFileBytes(local, payload.substr(0, 5000));
    r.Client.OnTransactionStart = [&](TObject*) { ADD_FAILURE() << "data phase began"; };
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { Perform(r, c.op); }), c.failure);
    EXPECT_EQ(ReadFileBytes(local), payload.substr(0, 5000));
    r.Client.Disconnect();
    server.Finish();
  }
}

TEST(Transfers, ResumeDownloadContinuesFromTheLocalSize) {
  const std::string payload = BytesOf(70000);
  const struct {
    const char* name;
    std::optional<std::string> local;  // the local file before, when there is one
    std::function<void(ScriptedFtpServer&)> script;
  } cases[] = {
      {"5000 bytes here", payload.substr(0, 5000),
       [&](ScriptedFtpServer& s) {
         s.Expect("REST 5000").Reply("350 Restarting at 5000\r\n");
         s.Expect("RETR a.bin").Reply("150 Opening\r\n").SendData(payload.substr(5000));
       }},
      {"no local file yet", std::nullopt,
       [&](ScriptedFtpServer& s) { s.Expect("RETR a.bin").Reply("150 Opening\r\n").SendData(payload); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n");
    c.script(server);
    server.Reply("226 Done\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    const std::string local = r.Folder.File("a.bin");
    if (c.local) WriteFileBytes(local, *c.local);
    r.Client.Connect();
    r.Client.ResumeDownload("a.bin", local);
    EXPECT_EQ(Fingerprint(ReadFileBytes(local)), Fingerprint(payload));
    EXPECT_TRUE(r.Logged("<success download>"));
    EXPECT_FALSE(ResumeDownloadMode);
    r.Client.Disconnect();
    server.Finish();
  }
}

TEST(Transfers, AMultiLineRetrReplyGivesTheSizeFromItsSecondLine) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n").Expect("RETR a.bin");
  server.Reply("150-Opening data connection\r\n 1234 bytes to come\r\n150 Go ahead\r\n");
  server.SendData("hello").Reply("226 Done\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  int64_t announced = -1;
  r.Client.OnTransactionStart = [&](TObject*) { announced = r.Client.TransferSize; };
  r.Client.Connect();
  r.Client.DownloadFile("a.bin", r.Folder.File("a.bin"));
  EXPECT_EQ(announced, 1234);
  EXPECT_EQ(r.Client.TransferSize, 5);
  const std::vector<std::string> reply = r.LogFrom("150-");
  ASSERT_GE(reply.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(reply.begin(), reply.begin() + 3),
              ElementsAre("150-Opening data connection\r\n", " 1234 bytes to come\r\n", "150 Go ahead\r\n"));
  r.Client.Disconnect();
  server.Finish();
}

TEST(Transfers, AConnectionFromAnotherAddressIsTurnedAway) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n").Expect("RETR a.bin");
  server.Reply("150 Opening\r\n").SendData("forged", {.From = "127.0.0.2"}).SendData("hello").Reply("226 Done\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  r.Client.DownloadFile("a.bin", r.Folder.File("a.bin"));
  EXPECT_EQ(ReadFileBytes(r.Folder.File("a.bin")), "hello");
  r.Client.Disconnect();
  server.Finish();
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(Transfers, DrainReplyTakesWhatIsPendingOrGivesUpAfterAboutASecond) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).Expect("NOOP").Reply("200 Ok\r\n426 Transfer aborted\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  using Clock = std::chrono::steady_clock;

  // Nothing pending: about 0.95 s, without keeping a processor busy.
  const double cpuBefore = CpuSeconds();
  Clock::time_point start = Clock::now();
  r.Client.DrainReply();
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GT(waited, 0.9);
  EXPECT_LT(waited, 1.5);
  EXPECT_LT(CpuSeconds() - cpuBefore, 0.3);
  EXPECT_EQ(r.Log.back(), "");

  // A reply pending: at once.
  r.Client.Transaction("NOOP");
  start = Clock::now();
  r.Client.DrainReply();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
  EXPECT_EQ(r.Log.back(), "426 Transfer aborted\r\n");
  r.Client.Disconnect();
  server.Finish();
}

// The cancel comes at the first block, or in the middle of the blocks of one read or send:
// no block after it has an event.
TEST(Transfers, ACancelFromTheProgressHandlerFailsTheTransfer) {
  const std::string payload = BytesOf(4 << 20);
  const struct {
    Op op;
    const char* failure;
    int cancelAt;  // the packet event that cancels
  } cases[] = {
      {Op::Upload, "Transfer failed...", 1},
      {Op::Append, "Socket send aborted", 1},
      {Op::ResumeUpload, "Socket send aborted", 1},
      {Op::Download, "Socket send aborted", 1},
      {Op::Upload, "Transfer failed...", 3},
      {Op::Download, "Socket send aborted", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OpName(c.op) + " at packet " + std::to_string(c.cancelAt));
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptDataPhase(ScriptLogin(server), c.op, payload);  // no final reply: the client stops listening
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    const std::string local = r.Folder.File("a.bin");
    if (!IsDownload(c.op)) WriteFileBytes(local, payload);
    int packets = 0;
    auto cancelAtBlock = [&](TObject*) {
      if (++packets == c.cancelAt) r.Client.AbortTransfer();  // the user's Cancel
    };
    r.Client.OnPacketRecvd = cancelAtBlock;
    r.Client.OnPacketSent = cancelAtBlock;
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { Perform(r, c.op); }), c.failure);
    EXPECT_EQ(packets, c.cancelAt);
    EXPECT_EQ(r.Count("<stop>"), 1);
    EXPECT_FALSE(r.Logged("<success download>") || r.Logged("<success upload>"));
    EXPECT_FALSE(FileExists(local + "$TMP$"));
    EXPECT_EQ(r.Client.DataSocket, nullptr);
    if (IsDownload(c.op)) {
      // What came is kept for a resume; the control connection was not cancelled, so no drain.
      const std::string received = ReadFileBytes(local);
      EXPECT_GT(received.size(), 0u);
      EXPECT_LT(received.size(), payload.size());
      EXPECT_EQ(received, payload.substr(0, received.size()));
      EXPECT_FALSE(r.Logged(""));
    }
    r.Client.Disconnect();
    server.Finish();
  }
}

// A server that never opens the data connection keeps the client waiting until the user cancels.
TEST(Transfers, ACancelEndsTheWaitForTheServersConnection) {
  const struct {
    const char* command;
    std::function<void(RecordingClient&)> operation;
  } cases[] = {
      {"RETR a.bin", [](RecordingClient& r) { r.Client.DownloadFile("a.bin", r.Folder.File("a.bin")); }},
      {"STOR a.bin", [](RecordingClient& r) { r.Client.UploadFile(r.Folder.File("a.bin"), "a.bin"); }},
      {"LIST", [](RecordingClient& r) { r.Client.ListDirectory("", true, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n").Expect(c.command).Reply("150 Opening\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    WriteFileBytes(r.Folder.File("a.bin"), "hello");
    r.Client.OnStatus = [&](TObject*, const std::string& text) {
      r.Log.push_back(text);
      if (text.starts_with("150")) r.Client.AbortTransfer();  // the user's Cancel
    };
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { c.operation(r); }), "Accepting Canceled");
    EXPECT_EQ(r.Count("<stop>"), 1);
    EXPECT_EQ(r.Client.DataSocket, nullptr);
    r.Client.Disconnect();
    server.Finish();
  }
}

// Also when the handler processes messages, as a window that repaints may: the notices it
// meets while a read or send runs (the next piece comes meanwhile, or the close) are taken
// up after it, so the transfer moves on and never waits into its time-out.
TEST(Transfers, PacketEventsFollowTheBlocksAndTheCountersTheBytes) {
  const std::string payload = BytesOf(300000);
  for (const auto& [op, pumps] : {std::pair{Op::Download, false}, std::pair{Op::Upload, false},
                                  std::pair{Op::Download, true}, std::pair{Op::Upload, true}}) {
    SCOPED_TRACE(OpName(op) + (pumps ? ", the handler processes messages" : ""));
    Watchdog watchdog;
    ScriptedFtpServer server;
    const DataOptions pieces{.Piece = 30000, .Pause = std::chrono::milliseconds(40)};
    ScriptDataPhase(ScriptLogin(server), op, payload, pumps ? pieces : DataOptions{}).Reply("226 Done\r\n");
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    const std::string local = r.Folder.File("a.bin");
    if (!IsDownload(op)) WriteFileBytes(local, payload);
    const auto processMessages = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      Application.ProcessMessages();
    };
    if (pumps) r.Client.Timeout = 300;
    std::vector<int64_t> counts;  // the counter at each packet event
    r.Client.OnPacketRecvd = [&](TObject*) {
      counts.push_back(r.Client.DataBytesReceived());
      if (pumps) processMessages();
    };
    r.Client.OnPacketSent = [&](TObject*) {
      counts.push_back(r.Client.DataBytesSent());
      if (pumps) processMessages();
    };
    r.Client.Connect();
    Perform(r, op);

    ASSERT_FALSE(counts.empty());
    int64_t previous = 0;
    int blocks = 0;
    for (int64_t count : counts) {
      EXPECT_GE(count - previous, 0);
      EXPECT_LE(count - previous, TSocketComponent::BlockSize);
      blocks += count > previous;
      previous = count;
    }
    EXPECT_EQ(counts.back(), static_cast<int64_t>(payload.size()));
    EXPECT_GE(blocks, static_cast<int>((payload.size() + TSocketComponent::BlockSize - 1) / TSocketComponent::BlockSize));
    EXPECT_EQ(r.Client.DataBytesReceived() + r.Client.DataBytesSent(), 0);  // no data connection any more
    if (IsDownload(op)) {
      EXPECT_EQ(r.Client.TransferSize, static_cast<int64_t>(payload.size()));
      EXPECT_TRUE(r.Logged("Received " + std::to_string(payload.size()) + " Bytes"));
      EXPECT_EQ(Fingerprint(ReadFileBytes(local)), Fingerprint(payload));
    }
    r.Client.Disconnect();
    server.Finish();
    if (!IsDownload(op)) {
      EXPECT_THAT(server.Uploads(), ElementsAre(payload));
    }
  }
}

// An upload sends the bytes its file had when its send began, in either type: a file that
// grows meanwhile goes as it was then, and a resumed one from the offset to that end. A file
// cut short meanwhile cannot give them all, and fails although the server confirms it.
TEST(Transfers, AnUploadSendsTheBytesItsFileHadWhenItsSendBegan) {
  const std::string binary = BytesOf(1000000), text = TextOf(1000000);
  const auto cut = [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 200000), 0); };
  const auto grow = [](const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1000, 'x');
  };
  const struct {
    const char* name;
    int type;
    Op op;
    std::function<void(const std::string&)> change;
    const char* failure;
  } cases[] = {
      {"cut to 200000 bytes", 2, Op::Upload, cut, "Sent 200000 Bytes, 1000000 in the file"},
      {"cut to 200000 bytes, ASCII", 1, Op::Upload, cut, "Sent 200000 Bytes, 1000000 in the file"},
      {"1000 bytes added", 2, Op::Upload, grow, ""},
      {"1000 bytes added, ASCII", 1, Op::Upload, grow, ""},
      {"1000 bytes added to a resumed one", 2, Op::ResumeUpload, grow, ""},
      {"unchanged", 2, Op::Upload, [](const std::string&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ascii = c.type == 1;
    const std::string& payload = ascii ? text : binary;
    const int64_t offset = c.op == Op::ResumeUpload ? 300000 : 0;
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).Expect(ascii ? "TYPE A" : "TYPE I").Reply("200 Type set\r\n");
    server.ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n");
    server.Expect(c.op == Op::Upload ? "STOR a.bin" : "APPE a.bin").Reply("150 Ok\r\n").ReceiveData();
    ScriptQuit(server.Reply("226 Done\r\n")).Start();

    RecordingClient r(server.Port());
    const std::string local = r.Folder.File("a.bin");
    WriteFileBytes(local, payload);
    bool changed = false;
    r.Client.OnPacketSent = [&](TObject*) {
      if (!std::exchange(changed, true)) c.change(local);
    };
    r.Client.Connect();
    r.Client.SetTransferType(c.type);
    EXPECT_EQ(FailureOf([&] {
                if (c.op == Op::Upload)
                  r.Client.UploadFile(local, "a.bin");
                else
                  r.Client.ResumeUpload(local, "a.bin", offset);
              }),
              c.failure);
    EXPECT_EQ(r.Logged("<success upload>"), std::string(c.failure).empty());
    r.Client.Disconnect();
    server.Finish();
    if (std::string(c.failure).empty()) {
      const std::string sent = payload.substr(static_cast<size_t>(offset));
      EXPECT_EQ(Fingerprint(server.Uploads().at(0)), Fingerprint(ascii ? WithCrLf(sent) : sent));
    }
  }
}

// Limits the size of the files this process writes while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// A local file that takes no more fails the download: a full disk, and a regular file that
// reaches the size limit, which then holds what it took.
TEST(Transfers, ADownloadIntoAFullDiskFails) {
  const std::string payload = BytesOf(1 << 20);
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "/dev/full" : "a file at its size limit");
    if (device && access("/dev/full", W_OK) != 0) continue;
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptDataPhase(ScriptLogin(server), Op::Download, payload);
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    const std::string local = device ? "/dev/full" : r.Folder.File("a.bin");
    r.Client.Connect();
    std::optional<FileSizeLimit> limit;
    if (!device) limit.emplace(100000);
    EXPECT_EQ(FailureOf([&] { r.Client.DownloadFile("a.bin", local); }), device ? "Disk full" : "I/O error 27");
    limit.reset();
    EXPECT_FALSE(r.Logged("<success download>"));
    if (!device) {
      EXPECT_EQ(ReadFileBytes(local), payload.substr(0, 100000));
    }
    r.Client.Disconnect();
    server.Finish();
  }
}

// Takes away this thread's right to write into a folder, also where it runs as root: the
// folder loses its write permission, and files are opened as "nobody", for whom root's
// power over permissions does not hold.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(chmod(path_.c_str(), 0555), 0);
    previous_ = setfsuid(65534);
  }
  ~ReadOnlyFolder() {
    setfsuid(previous_);
    chmod(path_.c_str(), 0755);
  }

 private:
  std::string path_;
  int previous_ = 0;
};

// The rest of the file is read from the offset on as it is sent, and nothing is written
// beside it: the source lies in a folder that may not be written, next to a file of the
// user's whose name a copy of its tail would take, and which stays as it was.
TEST(Transfers, ResumeUploadSendsTheTailFromTheOffset) {
  const struct {
    int64_t offset;
    const char* remoteName;
    const char* appendLine;
    const char* sent;
  } cases[] = {
      {4, "r.txt", "APPE r.txt", "456789"},
      {0, "r.txt", "APPE r.txt", "0123456789"},
      {10, "r.txt", "APPE r.txt", ""},
      {25, "r.txt", "APPE r.txt", ""},
      {4, " \t", "APPE data.txt", "456789"},  // never the resume file's name
  };
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server);
  for (const auto& c : cases) {
    server.ExpectMatch(kPortPattern).Reply("200 PORT ok\r\n");
    server.Expect(c.appendLine).Reply("150 Ok\r\n").ReceiveData().Reply("226 Done\r\n");
  }
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  const std::string local = r.Folder.File("data.txt");
  WriteFileBytes(local, "0123456789");
  WriteFileBytes(local + "$TMP$", "the user's own");
  r.Client.Connect();
  {
    const ReadOnlyFolder readOnly(r.Folder.Path());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.offset);
      r.Client.ResumeUpload(local, c.remoteName, c.offset);
    }
  }
  EXPECT_EQ(ReadFileBytes(local + "$TMP$"), "the user's own");
  r.Client.Disconnect();
  server.Finish();
  std::vector<std::string> sent;
  for (const auto& c : cases) sent.push_back(c.sent);
  EXPECT_EQ(server.Uploads(), sent);
}

TEST(Transfers, ResumeUploadSendsNothingWhenItCannotStart) {
  const struct {
    const char* name;
    int64_t offset;
    bool disconnected;
    const char* failure;  // for a missing local file followed by its path
    bool missing = false;  // the local file is not there
  } cases[] = {
      {"missing local file", 0, false, "Cannot open file ", true},
      {"negative offset", -1, false, "I/O error 22"},
      {"not connected", 0, true, "Not Connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptQuit(ScriptLogin(server)).Start();  // neither "PORT" nor "APPE"

    RecordingClient r(server.Port());
    const std::string local = r.Folder.File("data.bin");
    if (!c.missing) WriteFileBytes(local, BytesOf(100000));
    r.Client.Connect();
    if (c.disconnected) r.Client.Disconnect();
    EXPECT_EQ(FailureOf([&] { r.Client.ResumeUpload(local, "data.bin", c.offset); }),
              c.failure + (c.missing ? local : ""));
    r.Client.Disconnect();
    server.Finish();
  }
}

// ---- real servers ----

class RealServerTransfers : public RealServerTest {};

// What a text file of `content` (LF line ends) becomes on its way in ASCII type: the wire
// carries CR LF; a download stores LF; vsftpd stores what it receives, pyftpdlib stores LF.
std::string AsciiArrival(RealServer server, bool download, const std::string& content) {
  return server != RealServer::Vsftpd || download ? content : WithCrLf(content);
}

TEST_P(RealServerTransfers, FilesArriveByteForByte) {
  Watchdog watchdog(std::chrono::seconds(300));
  RecordingClient r;
  r.Client.ReportLevel = 0;
  Configure(r.Client);
  r.Client.Connect();
  for (const bool ascii : {false, true}) {
    r.Client.SetTransferType(ascii ? 1 : 2);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{64} << 20}) {
      const std::string name = (ascii ? "ascii-" : "image-") + std::to_string(size);
      SCOPED_TRACE(name);
      const std::string content = ascii ? TextOf(size) : BytesOf(size);
      const std::string local = r.Folder.File(name);

      WriteFileBytes(local, content);
      r.Client.UploadFile(local, "up-" + name);
      EXPECT_EQ(FileFingerprint(Remote("up-" + name)),
                Fingerprint(ascii ? AsciiArrival(GetParam(), false, content) : content));

      WriteFileBytes(Remote("down-" + name), content);
      r.Client.DownloadFile("down-" + name, local);
      EXPECT_EQ(FileFingerprint(local), Fingerprint(ascii ? AsciiArrival(GetParam(), true, content) : content));
      std::remove(Remote("up-" + name).c_str());
      std::remove(Remote("down-" + name).c_str());
    }
  }
  r.Client.Disconnect();
}

// A sparse file of `size` bytes whose bytes from `at` on are `data`.
void MakeSparseFile(const std::string& path, int64_t size, int64_t at, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(ftruncate(fd, size), 0);
  EXPECT_EQ(pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
  close(fd);
}

bool IsSparse(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && info.st_blocks * 512 < info.st_size;
}

std::string BytesAt(const std::string& path, int64_t at, size_t count) {
  std::string bytes(count, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), count, at);
  if (fd >= 0) close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

// Resumes at an offset above 2^32 in files that are mostly holes: only the tail moves.
TEST_P(RealServerTransfers, ResumesAtOffsetsPast4GiB) {
  Watchdog watchdog(std::chrono::seconds(120));
  constexpr int64_t kTailStart = int64_t{1} << 32;
  const std::string tail = BytesOf(100000, 7);  // the file's last bytes, from 2^32 on
  const int64_t size = kTailStart + static_cast<int64_t>(tail.size());
  const int64_t cut = kTailStart + 30000;  // where the earlier attempt stopped

  RecordingClient r;
  const std::string local = r.Folder.File("big.bin");
  MakeSparseFile(local, cut, kTailStart, tail.substr(0, 30000));
  if (!IsSparse(local)) GTEST_SKIP() << "no sparse files in " << r.Folder.Path();
  MakeSparseFile(Remote("big.bin"), size, kTailStart, tail);
  const std::string upload = r.Folder.File("big-up.bin");
  MakeSparseFile(upload, size, kTailStart, tail);
  MakeSparseFile(Remote("big-up.bin"), cut, kTailStart, tail.substr(0, 30000));
  HandOverRemoteFiles();

  Configure(r.Client);
  r.Client.Connect();
  r.Client.SetTransferType(2);
  r.Client.ResumeDownload("big.bin", local);
  EXPECT_EQ(FileSize(local), size);
  EXPECT_EQ(Fingerprint(BytesAt(local, kTailStart, tail.size())), Fingerprint(tail));
  EXPECT_EQ(r.Client.TransferSize, size - cut);
  EXPECT_THAT(r.Log, testing::Contains(HasSubstr(std::to_string(cut))));  // the "REST" reply names the offset

  r.Client.ResumeUpload(upload, "big-up.bin", cut);
  EXPECT_EQ(FileSize(Remote("big-up.bin")), size);
  EXPECT_EQ(Fingerprint(BytesAt(Remote("big-up.bin"), kTailStart, tail.size())), Fingerprint(tail));
  EXPECT_FALSE(FileExists(upload + "$TMP$"));
  r.Client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(, RealServerTransfers, testing::Values(RealServer::Vsftpd, RealServer::Pyftpdlib),
                         RealServerName);

// A pyftpdlib that cuts the first download and the first upload of "cut-N" files after N bytes;
// the orderly close lets every byte before the cut arrive.
class CutTransfers : public RealServerTest {
 protected:
  void SetUp() override {
    UseScript("faulty_server.py", {"--cut-by-name", "--orderly-close"});
    RealServerTest::SetUp();
  }
};

TEST_P(CutTransfers, AResumeAfterACutCompletesTheFile) {
  Watchdog watchdog(std::chrono::seconds(120));
  const std::string content = BytesOf(1500001, 3);
  RecordingClient r;
  Configure(r.Client);
  r.Client.Connect();
  r.Client.SetTransferType(2);
  for (const size_t cut : {1, 16383, 16384, 16385, 777777}) {
    SCOPED_TRACE(cut);
    const std::string name = "cut-" + std::to_string(cut) + ".bin";
    const std::string local = r.Folder.File(name);
    WriteFileBytes(Remote(name), content);

    EXPECT_THAT(FailureOf([&] { r.Client.DownloadFile(name, local); }), StartsWith("426 "));
    EXPECT_EQ(FileSize(local), static_cast<int64_t>(cut));
    r.Client.ResumeDownload(name, local);
    EXPECT_EQ(FileFingerprint(local), Fingerprint(content));

    const std::string upName = "up-" + name;
    const std::string failure = FailureOf([&] { r.Client.UploadFile(local, upName); });
    EXPECT_THAT(failure, testing::AnyOf("Transfer failed...", StartsWith("426 ")));
    // The server's 426 follows a failed send; the next command must not take it for its reply.
    if (failure == "Transfer failed...") PumpUntil([&] { return r.Client.IncomingSize() > 0; });
    r.Client.ListDirectory(upName, true, "");
    ASSERT_EQ(r.Client.FileSizes.size(), 1u);
    EXPECT_EQ(r.Client.FileSizes[0], std::to_string(cut));
    r.Client.ResumeUpload(local, upName, std::stoll(r.Client.FileSizes[0]));
    EXPECT_EQ(FileFingerprint(Remote(upName)), Fingerprint(content));
  }
  r.Client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(, CutTransfers, testing::Values(RealServer::Pyftpdlib), RealServerName);

}  // namespace
