/*
 * A scripted FTP peer for tests: the test queues steps (replies, expected lines, data transfers,
 * free actions) before Start, and one thread then runs them in order against a control connection
 * that is accepted when a step first needs it. A Serve step hands the connection to a small FTP
 * server over in-memory files, with faults the test can plant for chosen transfers. The test
 * thread and the server thread share commands, uploads, files, faults, failures and the step
 * counter under mutex_, with changed_ signalling progress. Finish waits for the script to end or
 * reach an open-ended step, and Stop raises the stop signal, joins the thread and reports every
 * recorded failure to gtest.
 */
#include "tests/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace {

// The control connection went away while the server had something to say.
struct ControlClosed : std::runtime_error {
  ControlClosed() : std::runtime_error("the client closed the control connection") {}
};

// A text for failure messages: line ends shown, long texts shortened.
std::string Quote(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 80)) {
    if (c == '\r')
      shown += "\\r";
    else if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  return "\"" + shown + (text.size() > 80 ? "...\"" : "\"");
}

std::string Upper(std::string text) {
  // Each char is passed as unsigned char, because std::toupper needs a value an unsigned char can
  // hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::optional<size_t> ParseOffset(const std::string& text) {
  // Digits only and at most 18 of them, so std::stoull cannot overflow; "" and "12a" give nothing.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(text);
}

// Sends the bytes, at most `limit` of them; true when all went.
bool SendUpTo(PeerSocket& data, std::string_view bytes, size_t limit) {
  // Example: 10 bytes with a limit of 4 sends 4 and gives false, since bytes were held back; a
  // limit of SIZE_MAX sends all and gives true when the peer took them.
  return data.SendAll(bytes.substr(0, limit)) && bytes.size() <= limit;
}

}  // namespace

// Per control connection; a USER command replaces all of it.
struct ScriptedFtpServer::Session {
  bool loggedIn = false;
  std::string user;
  std::string folder = "/";
  size_t restart = 0;  // from REST, for the next transfer only
};

// The listener is opened here, so its port is known before the script runs.
ScriptedFtpServer::ScriptedFtpServer(std::chrono::milliseconds timeout)
    : timeout_(timeout), listener_(stop_, timeout) {}

// Joining here keeps the thread from outliving the object, and failures still unreported go to
// gtest.
ScriptedFtpServer::~ScriptedFtpServer() { Stop(); }

ScriptedFtpServer& ScriptedFtpServer::Add(std::string description, std::function<void()> run, bool openEnded) {
  // The thread reads steps_ without the lock, so the script must be complete before Start.
  if (thread_.joinable()) throw std::logic_error("the script is written before Start()");
  steps_.push_back({std::move(description), std::move(run), openEnded});
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::Reply(std::string bytes) {
  return Add("reply " + Quote(bytes), [this, bytes] { SendReply(bytes); });
}

ScriptedFtpServer& ScriptedFtpServer::Expect(std::string line) {
  return Add("expect " + Quote(line), [this, line] {
    ExpectLine([&](const std::string& got) { return got == line; });
  });
}

ScriptedFtpServer& ScriptedFtpServer::ExpectPrefix(std::string prefix) {
  return Add("expect a line beginning " + Quote(prefix), [this, prefix] {
    ExpectLine([&](const std::string& got) { return got.starts_with(prefix); });
  });
}

ScriptedFtpServer& ScriptedFtpServer::ExpectMatch(std::string pattern) {
  // Compiled once, when the step is added, so a bad pattern throws in the test thread rather than
  // during the script; regex_match must cover the whole line without its line end.
  const std::regex compiled(pattern);
  return Add("expect a line matching " + Quote(pattern), [this, pattern, compiled] {
    ExpectLine([&](const std::string& got) { return std::regex_match(got, compiled); });
  });
}

ScriptedFtpServer& ScriptedFtpServer::ExpectClose() {
  return Add("expect the client to close the control connection", [this] {
    // ReadCommand gives nothing only when the client has closed; any line instead fails the step.
    if (const auto line = ReadCommand()) throw std::runtime_error("got " + Quote(*line));
    control_.Close();
  });
}

ScriptedFtpServer& ScriptedFtpServer::SendData(std::string bytes, DataOptions options) {
  // Example: 10 bytes with Piece 4 and Repeat 2 go as pieces of 4, 4 and 2, twice, each after
  // Pause; a Piece of 0 sends each round in one piece.
  const size_t total = bytes.size() * options.Repeat;
  return Add("send " + std::to_string(total) + " bytes on a data connection", [this, bytes, options] {
    PeerSocket data = ConnectData(options.From);
    const size_t piece = options.Piece ? options.Piece : std::max<size_t>(bytes.size(), 1);
    // A client that closes early is what some tests want.
    bool open = true;
    for (size_t round = 0; open && round < options.Repeat; ++round) {
      for (size_t at = 0; open && at < bytes.size(); at += piece) {
        std::this_thread::sleep_for(options.Pause);
        open = data.SendAll(std::string_view(bytes).substr(at, piece));
      }
    }
    // HoldOpen waits for the client to close first, so the client decides when the data ends.
    if (options.HoldOpen) data.ReadToEnd();
    data.Close(options.End);
  });
}

ScriptedFtpServer& ScriptedFtpServer::ReceiveData(DataOptions options) {
  return Add("receive on a data connection", [this, options] {
    PeerSocket data = ConnectData(options.From);
    // Stored under the lock because the test thread reads Uploads while the script runs.
    std::string bytes = data.ReadToEnd(options.Limit);
    data.Close(options.End);
    std::lock_guard lock(mutex_);
    uploads_.push_back(std::move(bytes));
  });
}

ScriptedFtpServer& ScriptedFtpServer::Stall() {
  // Open-ended, so Finish does not wait for it; each line it reads is still recorded in commands_.
  return Add(
      "stall until the client closes the control connection",
      [this] {
        while (ReadCommand()) {
        }
        control_.Close();
      },
      true);
}

ScriptedFtpServer& ScriptedFtpServer::CloseControl(PeerEnd end) {
  // Control() accepts a connection first when none is open, so this step also waits for the client
  // to connect.
  return Add("close the control connection", [this, end] { Control().Close(end); });
}

ScriptedFtpServer& ScriptedFtpServer::Do(std::string description, std::function<void()> action) {
  return Add(std::move(description), std::move(action));
}

ScriptedFtpServer& ScriptedFtpServer::FloodData(std::string bytes) {
  return Add("flood a data connection with " + Quote(bytes), [this, bytes] {
    PeerSocket data = ConnectData("");
    // A client that stops reading without closing makes the send time out, which fails the step.
    while (data.SendAll(bytes)) {
    }
  });
}

ScriptedFtpServer& ScriptedFtpServer::Serve() {
  // Open-ended: it returns only when the stop signal is raised.
  return Add("serve the in-memory files", [this] { ServeSessions(); }, true);
}

void ScriptedFtpServer::SetLogin(std::string user, std::string password) {
  std::lock_guard lock(mutex_);
  // A later call replaces the earlier login; with none set, PASS accepts any user and password.
  login_.emplace(std::move(user), std::move(password));
}

void ScriptedFtpServer::PutFile(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  files_.PutFile(MemoryFileSystem::Resolve("/", path), std::move(content));
}

void ScriptedFtpServer::MakeFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.MakeFolder(MemoryFileSystem::Resolve("/", path));
}

std::optional<std::string> ScriptedFtpServer::File(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return files_.File(MemoryFileSystem::Resolve("/", path));
}

void ScriptedFtpServer::AddFault(TransferFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void ScriptedFtpServer::Start() {
  if (thread_.joinable()) throw std::logic_error("the server has already started");
  thread_ = std::thread([this] { RunScript(); });
}

// A step that shows no progress within the time-out plus one second ends the wait; Stop then
// records that step. Example: with a 2 s time-out each step gets 3 s.
void ScriptedFtpServer::Finish() {
  std::unique_lock lock(mutex_);
  const auto reachedEnd = [this] {
    return scriptEnded_ || (stepIndex_ < steps_.size() && steps_[stepIndex_].OpenEnded);
  };
  // Each step is bounded by the time-out, so the script ends while it makes progress.
  for (size_t seen = stepIndex_; !reachedEnd(); seen = stepIndex_) {
    if (!changed_.wait_for(lock, timeout_ + std::chrono::seconds(1),
                           [&] { return reachedEnd() || stepIndex_ != seen; }))
      break;
  }
  lock.unlock();
  Stop();
}

void ScriptedFtpServer::Stop() {
  // Raising first ends any wait in the thread with PeerStopped, so the join cannot hang.
  stop_.Raise();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    // Setting scriptEnded_ keeps a later Stop, such as the destructor's, from recording the same
    // step again.
    if (!scriptEnded_ && stepIndex_ < steps_.size() && !steps_[stepIndex_].OpenEnded) {
      failures_.push_back("stopped at step " + std::to_string(stepIndex_ + 1) + " (" +
                          steps_[stepIndex_].Description + ") before it was done");
      scriptEnded_ = true;
    }
  }
  ReportFailures();
}

std::vector<std::string> ScriptedFtpServer::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> ScriptedFtpServer::Uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::vector<std::string> ScriptedFtpServer::TakeFailures() {
  std::lock_guard lock(mutex_);
  return std::exchange(failures_, {});
}

void ScriptedFtpServer::RecordFailure(std::string text) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(text));
}

void ScriptedFtpServer::ReportFailures() {
  for (const std::string& failure : TakeFailures()) ADD_FAILURE() << "Scripted FTP server: " << failure;
}

// PeerStopped is not a std::exception, so a stop ends the thread without a failure; errors from
// DrainAfterScript are recorded.
void ScriptedFtpServer::RunScript() {
  try {
    if (RunSteps()) DrainAfterScript();
  } catch (const PeerStopped&) {
  } catch (const std::exception& error) {
    RecordFailure(std::string("after the script: ") + error.what());
  }
  control_.Close();
}

// The first failing step ends the run and leaves stepIndex_ at that step. A PeerStopped from a
// step passes through to RunScript and leaves scriptEnded_ false, so Stop reports the unfinished
// step.
bool ScriptedFtpServer::RunSteps() {
  bool completed = true;
  for (size_t index = 0; index < steps_.size() && completed; ++index) {
    try {
      steps_[index].Run();
    } catch (const std::exception& error) {
      RecordFailure("step " + std::to_string(index + 1) + " (" + steps_[index].Description + "): " + error.what());
      completed = false;
    }
    std::lock_guard lock(mutex_);
    if (completed) stepIndex_ = index + 1;
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  scriptEnded_ = true;
  changed_.notify_all();
  return completed;
}

// Waits, without the time-out, for the client to close; every line sent meanwhile is a failure.
void ScriptedFtpServer::DrainAfterScript() {
  while (control_.IsOpen()) {
    if (const auto line = ReadCommand(true))
      RecordFailure("line after the script: " + Quote(*line));
    else
      control_.Close();
  }
}

PeerSocket& ScriptedFtpServer::Control() {
  // The first use accepts the connection, within the time-out.
  if (!control_.IsOpen()) control_ = listener_.Accept();
  return control_;
}

// A bare LF is stripped but recorded as a failure, as is a last line without any line end. PORT is
// parsed here for every line, whether a script step or Serve reads it, and a malformed argument
// clears the data address.
std::optional<std::string> ScriptedFtpServer::ReadCommand(bool unbounded) {
  std::optional<std::string> line = Control().ReadLine(unbounded);
  if (!line) return std::nullopt;
  const bool endsWithCrLf = line->ends_with("\r\n");
  if (endsWithCrLf)
    line->resize(line->size() - 2);
  else if (line->ends_with('\n'))
    line->pop_back();
  if (!endsWithCrLf) RecordFailure("line not ended by CR LF: " + Quote(*line));
  if (Upper(line->substr(0, 5)) == "PORT ") dataAddress_ = ParsePortArgument(line->substr(5));
  std::lock_guard lock(mutex_);
  commands_.push_back(*line);
  return line;
}

void ScriptedFtpServer::ExpectLine(const std::function<bool(const std::string&)>& matches) {
  const auto line = ReadCommand();
  if (!line) throw ControlClosed();
  if (!matches(*line)) throw std::runtime_error("got " + Quote(*line));
}

void ScriptedFtpServer::SendReply(const std::string& bytes) {
  // A peer that has closed turns into ControlClosed, which ends a served session.
  if (!Control().SendAll(bytes)) throw ControlClosed();
}

PeerSocket ScriptedFtpServer::ConnectData(const std::string& from) {
  if (!dataAddress_) throw std::runtime_error("the client sent no valid PORT line");
  return PeerSocket::Connect(*dataAddress_, from, stop_, timeout_);
}

// A Serve that takes over a connection the script has opened counts the client as logged in.
void ScriptedFtpServer::ServeSessions() {
  // Never returns normally: only PeerStopped from an unbounded accept or read ends it. Later
  // sessions each accept a new connection and get a greeting; errors other than ControlClosed pass
  // to RunSteps as a failed step.
  for (bool tookOver = control_.IsOpen();; tookOver = false) {
    Session session;
    session.loggedIn = tookOver;
    try {
      if (!control_.IsOpen()) {
        control_ = listener_.Accept(true);
        SendReply("220 Scripted FTP server ready.\r\n");
      }
      ServeSession(session);
    } catch (const ControlClosed&) {
    }
    control_.Close();
  }
}

void ScriptedFtpServer::ServeSession(Session& session) {
  // Example: "retr a b.txt" gives verb RETR and argument "a b.txt"; the session ends at QUIT or
  // when the client closes.
  while (const auto line = ReadCommand(true)) {
    const size_t blank = line->find(' ');
    const std::string verb = Upper(line->substr(0, blank));
    const std::string argument = blank == std::string::npos ? "" : line->substr(blank + 1);
    if (verb == "QUIT") return SendReply("221 Goodbye.\r\n");
    HandleCommand(session, *line, verb, argument);
  }
}

void ScriptedFtpServer::HandleCommand(Session& session, const std::string& line, const std::string& verb,
                                      const std::string& argument) {
  if (verb == "USER") {
    // The password is only checked at PASS, so USER alone logs the client out.
    session = Session{false, argument, "/", 0};
    return SendReply("331 Password required for " + argument + ".\r\n");
  }
  if (verb == "PASS") {
    if (session.user.empty()) return SendReply("503 Login with USER first.\r\n");
    std::lock_guard lock(mutex_);
    session.loggedIn = !login_ || (login_->first == session.user && login_->second == argument);
    return SendReply(session.loggedIn ? "230 User logged in.\r\n" : "530 Login incorrect.\r\n");
  }
  if (!session.loggedIn) return SendReply("530 Please login with USER and PASS.\r\n");
  if (verb == "LIST" || verb == "RETR" || verb == "STOR" || verb == "APPE") {
    if (verb == "LIST")
      ServeList(session, argument);
    else if (verb == "RETR")
      ServeRetrieve(session, line, argument);
    else
      ServeStore(session, line, argument, verb == "APPE");
    // Also reached after a refused transfer (550, 553, 425), so the client must send PORT again
    // before every transfer.
    session.restart = 0;  // REST and PORT hold for one transfer
    dataAddress_.reset();
    return;
  }
  if (verb == "PWD") return SendReply("257 \"" + session.folder + "\" is the current directory.\r\n");
  if (verb == "CWD") {
    const std::string path = MemoryFileSystem::Resolve(session.folder, argument);
    std::lock_guard lock(mutex_);
    if (!files_.IsFolder(path)) return SendReply("550 " + argument + ": No such directory.\r\n");
    session.folder = path;
    return SendReply("250 Directory changed to " + path + ".\r\n");
  }
  if (verb == "TYPE") {
    const bool known = argument == "A" || argument == "I" || argument == "L 8";
    return SendReply(known ? "200 Type set to " + argument + ".\r\n" : "504 Type not supported.\r\n");
  }
  if (verb == "PORT")
    return SendReply(dataAddress_ ? "200 PORT command successful.\r\n" : "501 Illegal PORT command.\r\n");
  if (verb == "REST") {
    const auto offset = ParseOffset(argument);
    if (!offset) return SendReply("501 Invalid REST argument.\r\n");
    session.restart = *offset;
    return SendReply("350 Restarting at " + argument + ".\r\n");
  }
  if (verb == "DELE") {
    std::lock_guard lock(mutex_);
    const bool deleted = files_.DeleteFile(MemoryFileSystem::Resolve(session.folder, argument));
    return SendReply(deleted ? "250 File deleted.\r\n" : "550 " + argument + ": No such file.\r\n");
  }
  SendReply("502 Command not implemented.\r\n");
}

void ScriptedFtpServer::ServeList(Session& session, const std::string& argument) {
  std::string listing;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and sent without it, so the test thread is not blocked during the
    // transfer.
    listing = files_.Listing(session.folder, argument);
  }
  RunTransfer("LIST " + argument, "150 Opening ASCII mode data connection for file list.\r\n",
              [&](PeerSocket& data, size_t limit) { return SendUpTo(data, listing, limit); });
}

void ScriptedFtpServer::ServeRetrieve(Session& session, const std::string& line, const std::string& argument) {
  std::optional<std::string> content;
  {
    std::lock_guard lock(mutex_);
    content = files_.File(MemoryFileSystem::Resolve(session.folder, argument));
  }
  // A missing file gets 550 without a data connection; the size in the 150 reply is the whole
  // file's, even after REST.
  if (!content) return SendReply("550 " + argument + ": No such file.\r\n");
  const std::string opening = "150 Opening BINARY mode data connection for " + argument + " (" +
                              std::to_string(content->size()) + " bytes).\r\n";
  // Example: a 10-byte file after REST 4 sends bytes 4 to 9; REST 20 is clamped and sends nothing.
  const std::string_view rest = std::string_view(*content).substr(std::min(session.restart, content->size()));
  RunTransfer(line, opening, [&](PeerSocket& data, size_t limit) { return SendUpTo(data, rest, limit); });
}

void ScriptedFtpServer::ServeStore(Session& session, const std::string& line, const std::string& argument,
                                    bool append) {
  const std::string path = MemoryFileSystem::Resolve(session.folder, argument);
  {
    std::lock_guard lock(mutex_);
    // The parent must be a folder and the path must not itself be one.
    const bool creatable = files_.IsFolder(MemoryFileSystem::ParentOf(path)) && !files_.IsFolder(path);
    if (!creatable) return SendReply("553 Could not create file.\r\n");
  }
  RunTransfer(line, "150 Ok to send data.\r\n", [&](PeerSocket& data, size_t limit) {
    std::string received = data.ReadToEnd(limit);
    // With the default limit of SIZE_MAX only a reset makes this false; with a CutAfter limit of
    // N, receiving exactly N bytes counts as cut.
    const bool whole = received.size() < limit && !data.WasReset();
    std::lock_guard lock(mutex_);
    uploads_.push_back(received);
    // The bytes that came are kept, as real servers keep a partial upload.
    std::string content = files_.File(path).value_or("");
    // Example: an existing 10-byte file after REST 4 keeps its first 4 bytes and gets the new ones
    // after them; without REST the content is replaced, and a shorter file is padded with zero
    // bytes up to the offset.
    if (!append) content.resize(session.restart, '\0');  // STOR after REST keeps the bytes before the offset
    files_.PutFile(path, std::move(content) + received);
    return whole;
  });
}

// The first fault whose Command begins the line is used and removed, so each fault applies to one
// transfer; Command "RETR" matches "RETR a.txt".
std::optional<TransferFault> ScriptedFtpServer::TakeFault(const std::string& line) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(faults_.begin(), faults_.end(), [&](const TransferFault& f) { return line.starts_with(f.Command); });
  if (found == faults_.end()) return std::nullopt;
  TransferFault fault = *found;
  faults_.erase(found);
  return fault;
}

void ScriptedFtpServer::RunTransfer(const std::string& line, const std::string& opening,
                                     const std::function<bool(PeerSocket&, size_t)>& move) {
  // Without PORT no 150 is sent and no fault is used up.
  if (!dataAddress_) return SendReply("425 Use PORT first.\r\n");
  const std::optional<TransferFault> fault = TakeFault(line);
  const bool cut = fault && fault->CutAfter;
  std::string finalReply = "226 Transfer complete.\r\n";
  SendReply(opening);
  // Throwing ControlClosed ends the session, so the client sees no final reply.
  if (fault && fault->CloseControl) {
    control_.Close();
    throw ControlClosed();
  }
  try {
    // Active mode: the server connects to the address from the client's PORT.
    PeerSocket data = PeerSocket::Connect(*dataAddress_, "", stop_, timeout_);
    const bool whole = move(data, cut ? *fault->CutAfter : SIZE_MAX);
    // A reset is only sent for a planted cut; otherwise the data connection closes normally.
    data.Close(cut ? fault->End : PeerEnd::Close);
    if (!whole) finalReply = "426 Connection closed; transfer aborted.\r\n";
  } catch (const PeerTimeout& error) {
    RecordFailure("data connection of " + Quote(line) + ": " + error.what());
    finalReply = "426 Connection closed; transfer aborted.\r\n";
  } catch (const std::runtime_error&) {
    finalReply = "425 Can't open data connection.\r\n";
  }
  // A planted final reply replaces 226, 425 or 426 alike.
  if (fault && !fault->FinalReply.empty()) finalReply = fault->FinalReply;
  SendReply(finalReply);
}
