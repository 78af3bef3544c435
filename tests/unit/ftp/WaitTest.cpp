// How the FTP client's waits end when the server does not do its part: an answer on the
// control connection instead of the data connection, a connect abandoned as it completes,
// a server that goes quiet for longer than the time-out, and a termination request that
// arrives just after the final reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/Files.h"
#include "tests/support/Watchdog.h"
#include "tests/unit/ftp/FtpClientHarness.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr int32_t kShortTimeout = 300;  // ms: the job's time-out, short for the tests

// The server's side of "RETR a.bin" up to its opening reply.
ScriptedFtpServer& ScriptRetr(ScriptedFtpServer& server) {
  return server.ExpectMatch("PORT 127,0,0,1,\\d+,\\d+").Reply("200 PORT ok\r\n").Expect("RETR a.bin");
}

// The message of whatever the operation raises, with the class it was raised as.
std::string FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const FTPException& e) {
    return "FTPException " + e.Message;
  } catch (const ESockError& e) {
    return "ESockError " + e.Message;
  } catch (const Exception& e) {
    return "Exception " + e.Message;
  }
  return "";
}

void Download(RecordingClient& r) { r.Client.DownloadFile("a.bin", r.Folder.File("a.bin")); }

// The server answers on the control connection instead of opening the data connection; a
// 1xx reply there only says that the connection is still to come.
TEST(Waits, AnswerOrCloseOnTheControlConnectionEndsTheWaitForTheDataConnection) {
  const struct {
    const char* name;
    std::function<void(ScriptedFtpServer&)> instead;
    const char* failure;
  } cases[] = {
      {"425", [](ScriptedFtpServer& s) { ScriptQuit(s.Reply("425 Can't open data connection.\r\n")); },
       "FTPException 425 Can't open data connection.\r\n"},
      {"close", [](ScriptedFtpServer& s) { s.CloseControl(); }, "ESockError Connection Closed"},
      {"110, then the data",
       [](ScriptedFtpServer& s) {
         s.Reply("110 Wait\r\n").Do("wait", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
         ScriptQuit(s.SendData("hello").Reply("226 Done\r\n"));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptRetr(ScriptLogin(server)).Reply("150 Opening\r\n");
    c.instead(server);
    server.Start();

    RecordingClient r(server.Port());
    r.Client.Connect();
    EXPECT_EQ(FailureOf([&] { Download(r); }), c.failure);
    EXPECT_EQ(r.Logged("<success download>"), std::string(c.failure).empty());
    EXPECT_EQ(r.Client.DataSocket, nullptr);
    if (std::string(c.name) == "425") {
      EXPECT_TRUE(r.Logged("425 Can't open data connection.\r\n"));
      EXPECT_TRUE(r.Client.Connected);
    }
    if (r.Client.Connected) r.Client.Disconnect();
    server.Finish();
  }
}

// A connect that completes in the same moment as its cancel or the termination request
// leaves nothing behind: the next Connect opens a fresh connection and logs in.
TEST(Waits, AConnectThatFailedAsItCompletedIsMadeAfreshNextTime) {
  const struct {
    const char* name;
    std::function<void(TFtpClient&)> stop;
  } cases[] = {
      {"cancel", [](TFtpClient& c) { c.Cancel(); }},
      {"termination", [](TFtpClient&) { Application.Terminate(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server.ExpectClose());  // the first connection is dropped unused
    ScriptQuit(server).Start();

    RecordingClient r(server.Port());
    // Runs in the first pump of the connect's wait, together with the connect's notice.
    const HWND stopper = CreateHiddenWindow("Stopper", "", [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      c.stop(r.Client);
      return 0;
    });
    PostMessage(stopper, WM_USER, 0, 0);
    EXPECT_EQ(FailureOf([&] { r.Client.Connect(); }), "ESockError Connection Canceled");
    DestroyWindow(stopper);
    Application.ResetForTesting();
    EXPECT_FALSE(r.Client.Connected);

    r.Client.Connect();
    r.Client.Disconnect();
    server.Finish();
    EXPECT_THAT(server.Commands(), ElementsAre("USER bob", "PASS secret", "QUIT"));
  }
}

// Every wait that sees nothing move for the time-out fails, and takes the control
// connection with it, so that a retry logs in afresh. What a download received before the
// stall is in its local file, for a resume to go on from.
TEST(Waits, AServerThatStallsFailsTheOperationAfterTheTimeout) {
  const struct {
    const char* name;
    std::function<void(ScriptedFtpServer&)> script;  // after the login
    bool connects;                                    // the greeting comes
    std::optional<std::string> kept;                  // the local file after a download
  } cases[] = {
      {"silent greeting", [](ScriptedFtpServer& s) { s.Stall(); }, false, std::nullopt},
      {"no reply to a command", [](ScriptedFtpServer& s) { s.Expect("CWD x").Stall(); }, true, std::nullopt},
      {"no data connection", [](ScriptedFtpServer& s) { ScriptRetr(s).Reply("150 Opening\r\n").Stall(); }, true,
       std::nullopt},
      {"data stalls after 1000 bytes",
       [](ScriptedFtpServer& s) {
         ScriptRetr(s).Reply("150 Opening\r\n").SendData(std::string(1000, 'x'), {.HoldOpen = true}).Stall();
       },
       true, std::string(1000, 'x')},
      {"data stalls after 3000000 bytes",
       [](ScriptedFtpServer& s) {
         ScriptRetr(s).Reply("150 Opening\r\n").SendData(std::string(3'000'000, 'y'), {.HoldOpen = true}).Stall();
       },
       true, std::string(3'000'000, 'y')},
      {"no final reply",
       [](ScriptedFtpServer& s) { ScriptRetr(s).Reply("150 Opening\r\n").SendData("hello").Stall(); }, true,
       "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    if (c.connects) ScriptLogin(server);
    c.script(server);
    server.Start();

    RecordingClient r(server.Port());
    r.Client.Timeout = kShortTimeout;
    std::string failure;
    if (c.connects) {
      r.Client.Connect();
      failure = FailureOf([&] {
        if (std::string(c.name) == "no reply to a command")
          r.Client.ChangeDirectory("x");
        else
          Download(r);
      });
    } else {
      failure = FailureOf([&] { r.Client.Connect(); });
    }
    EXPECT_EQ(failure, "ESockError Connection Timed Out");
    EXPECT_FALSE(r.Client.Connected);
    EXPECT_FALSE(r.Logged("<success download>"));
    if (c.kept) {
      EXPECT_EQ(ReadFileBytes(r.Folder.File("a.bin")), *c.kept);
    }
    server.Finish();
  }
}

TEST(Waits, ASlowTransferThatKeepsMovingNeverTimesOut) {
  Watchdog watchdog;
  const std::string payload(1000, 'x');
  ScriptedFtpServer server;
  ScriptRetr(ScriptLogin(server))
      .Reply("150 Opening\r\n")
      .SendData(payload, {.Piece = 100, .Pause = 100ms})  // a second in all, 100 ms per piece
      .Reply("226 Done\r\n");
  ScriptQuit(server).Start();

  RecordingClient r(server.Port());
  r.Client.Timeout = kShortTimeout;
  r.Client.Connect();
  Download(r);
  EXPECT_TRUE(r.Logged("<success download>"));
  EXPECT_EQ(ReadFileBytes(r.Folder.File("a.bin")), payload);
  r.Client.Disconnect();
  server.Finish();
}

// The termination request comes once the data is in and the server has sent its final
// reply, before the client has read it: the reply still confirms the transfer.
TEST(Waits, ATerminationJustAfterTheFinalReplyLeavesTheTransferConfirmed) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptRetr(ScriptLogin(server)).Reply("150 Opening\r\n").SendData("hello").Reply("226 Done\r\n").Stall();
  server.Start();

  RecordingClient r(server.Port());
  r.Client.Connect();
  r.Client.OnTransactionStop = [&](TObject*) {
    Application.Terminate();
    std::this_thread::sleep_for(200ms);  // the 226 is on its way meanwhile
  };
  EXPECT_EQ(FailureOf([&] { Download(r); }), "");
  EXPECT_TRUE(r.Logged("226 Done\r\n"));
  EXPECT_TRUE(r.Logged("<success download>"));
  EXPECT_EQ(ReadFileBytes(r.Folder.File("a.bin")), "hello");
  Application.ResetForTesting();
  r.Client.RequestCloseSocket();
  server.Finish();
}

}  // namespace
