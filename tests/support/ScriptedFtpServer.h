// An FTP server inside the test process, on 127.0.0.1 and a port of its own, run on its
// own thread. It plays the dialogue the test writes, step by step:
//
//   ScriptedFtpServer server;
//   server.Reply("220 Ready\r\n")
//       .Expect("USER bob").Reply("331 Password required\r\n")
//       .Expect("PASS secret").Reply("230 Logged in\r\n")
//       .ExpectMatch("PORT 127,0,0,1,\\d+,\\d+").Reply("200 OK\r\n")
//       .Expect("RETR a.txt").Reply("150 Opening (5 bytes)\r\n")
//       .SendData("hello").Reply("226 Done\r\n")
//       .Expect("QUIT").Reply("221 Bye\r\n").ExpectClose();
//   server.Start();
//   ... the client connects to server.Port() ...
//   server.Finish();                      // waits for the last step, then stops
//   EXPECT_EQ(server.Commands(), ...);    // every line the client sent
//
// or serves an in-memory file system (Serve(), with PutFile, SetLogin and AddFault).
//
// A step that needs the control connection while none is open accepts the next one first,
// so a script goes on across a client's reconnect. Data steps connect to the address of
// the last "PORT" line the client sent. Replies are sent byte for byte as written.
//
// The server never hangs a test: every wait ends after the time-out given to the
// constructor. A line that does not match, a time-out or a socket error is recorded as a
// failure and ends the script (both connections are closed). Lines the client sends after
// the last step are failures too. Stop() (also run by the destructor) reports every
// recorded failure to the running test with ADD_FAILURE, and so does a script that
// stopped before its end, unless it was waiting in Stall() or Serve(). End a script with
// ExpectClose() to be sure that no further line came.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/MemoryFileSystem.h"
#include "tests/support/PeerSocket.h"

struct DataOptions {
  std::string From{};            // local address to connect from (e.g. "127.0.0.2"); empty: any
  PeerEnd End = PeerEnd::Close;  // how the data connection ends
  size_t Limit = SIZE_MAX;       // ReceiveData: stop reading after this many bytes
  // SendData: the bytes go in pieces of this size with a pause before each; 0: at once.
  size_t Piece = 0;
  std::chrono::milliseconds Pause{0};
  bool HoldOpen = false;  // SendData: after the bytes, wait for the client to close first
  size_t Repeat = 1;      // SendData: the bytes go this many times over
};

// A misbehaviour of the file-serving mode, used once by the first transfer it matches.
struct TransferFault {
  std::string Command{};             // prefix of the transfer's command line, e.g. "RETR" or "STOR a.txt"
  std::optional<size_t> CutAfter{};  // drop the data connection after this many bytes
  PeerEnd End = PeerEnd::Reset;      // how a cut data connection ends
  std::string FinalReply{};          // replaces the final reply; after a cut the default is a 426
  bool CloseControl = false;         // after the opening reply, close the control connection instead
};

class ScriptedFtpServer {
 public:
  explicit ScriptedFtpServer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  uint16_t Port() const { return listener_.Port(); }

  // The dialogue, written before Start().
  ScriptedFtpServer& Reply(std::string bytes);
  ScriptedFtpServer& Expect(std::string line);          // the line without its CR LF, exactly
  ScriptedFtpServer& ExpectPrefix(std::string prefix);
  ScriptedFtpServer& ExpectMatch(std::string pattern);  // ECMAScript regular expression, whole line
  ScriptedFtpServer& ExpectClose();                     // the client closes the control connection
  ScriptedFtpServer& SendData(std::string bytes, DataOptions options = {});
  ScriptedFtpServer& ReceiveData(DataOptions options = {});
  ScriptedFtpServer& Stall();                           // answer nothing until the client closes
  ScriptedFtpServer& CloseControl(PeerEnd end = PeerEnd::Close);
  // Runs the action at this point of the dialogue (say, changes a file the client sends).
  ScriptedFtpServer& Do(std::string description, std::function<void()> action);
  // Sends the bytes over and over on a data connection until the client closes it.
  ScriptedFtpServer& FloodData(std::string bytes);
  // From here on, connection after connection until Stop(): USER, PASS, PWD, CWD, TYPE,
  // PORT, REST, LIST, RETR, STOR, APPE, DELE and QUIT on the in-memory files (anything
  // else gets 502). A connection that the script opened counts as logged in.
  ScriptedFtpServer& Serve();

  // The file-serving mode; safe to call while the server runs.
  void SetLogin(std::string user, std::string password);  // without: any login is taken
  void PutFile(const std::string& path, std::string content);
  void MakeFolder(const std::string& path);
  std::optional<std::string> File(const std::string& path) const;
  void AddFault(TransferFault fault);

  void Start();
  // Waits until the script has run to its end (or to Stall or Serve), then stops.
  void Finish();
  void Stop();

  std::vector<std::string> Commands() const;  // lines the client sent, without line ends
  std::vector<std::string> Uploads() const;   // bytes of each ReceiveData step and each STOR or APPE
  // The failures recorded so far; they are then no longer reported by Stop().
  std::vector<std::string> TakeFailures();

 private:
  struct Step {
    std::string Description;
    std::function<void()> Run;
    bool OpenEnded = false;  // Stall and Serve: stopping there is no failure
  };
  struct Session;

  ScriptedFtpServer& Add(std::string description, std::function<void()> run, bool openEnded = false);
  void RunScript();
  bool RunSteps();  // false when a failure ended the script
  void RecordFailure(std::string text);
  void ReportFailures();

  PeerSocket& Control();
  std::optional<std::string> ReadCommand(bool unbounded = false);  // nothing once the client has closed
  void ExpectLine(const std::function<bool(const std::string&)>& matches);
  void SendReply(const std::string& bytes);
  PeerSocket ConnectData(const std::string& from);
  void DrainAfterScript();

  void ServeSessions();
  void ServeSession(Session& session);
  void HandleCommand(Session& session, const std::string& line, const std::string& verb,
                     const std::string& argument);
  void ServeList(Session& session, const std::string& argument);
  void ServeRetrieve(Session& session, const std::string& line, const std::string& argument);
  void ServeStore(Session& session, const std::string& line, const std::string& argument, bool append);
  std::optional<TransferFault> TakeFault(const std::string& line);
  // Sends the opening reply, connects to the address of PORT, moves the data (at most the
  // limit it is given; false when cut short) and sends the final reply, which a fault may
  // replace. Without a PORT address it refuses the transfer.
  void RunTransfer(const std::string& line, const std::string& opening,
                   const std::function<bool(PeerSocket&, size_t)>& move);

  const std::chrono::milliseconds timeout_;
  StopSignal stop_;
  PeerListener listener_;
  PeerSocket control_;
  std::optional<sockaddr_in> dataAddress_;  // from the client's last PORT line
  std::vector<Step> steps_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t stepIndex_ = 0;
  bool scriptEnded_ = false;  // the last step is done, or a failure ended the script
  std::vector<std::string> commands_;
  std::vector<std::string> uploads_;
  std::vector<std::string> failures_;
  MemoryFileSystem files_;
  std::optional<std::pair<std::string, std::string>> login_;
  std::deque<TransferFault> faults_;
};
