#include "ftp/SocketComponent.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ftp/ReplyText.h"
#include "platform/Application.h"

bool ResumeDownloadMode = false;
int32_t WinsockUsers = 0;

namespace {

constexpr size_t MaxWriteText = 16384;
// Receive buffer of a data connection: with room to run ahead, the sender needs far
// fewer window updates, and both ends far fewer wake-ups, per block.
constexpr int DataReceiveBuffer = 4 << 20;
// How long one read or write notice may go on moving blocks: then the queue runs again, so
// Cancel, timers and the other connection wait no longer than the pump's own round.
constexpr auto StreamBurst = std::chrono::milliseconds(2);
// Bytes read from a file, and handed to the socket, at once: a few blocks per read and per
// send call, copied into the socket while they are still in the cache. Unlike sendfile, the
// copy lets the receiving end read the bytes from the cache instead of from memory; where
// the receiving end is what limits the upload (a server on the same machine), that makes
// it faster.
constexpr int64_t SendAheadSize = 8 * TSocketComponent::BlockSize;
// Bytes one recv call may take into the capture file: many blocks (about 1 MiB), each then
// counted and announced on its own, so the counts and events are those of one recv per
// block, with far fewer calls and wake-ups. Measured on loopback against 16 and 128 blocks
// and a 1, 2 and 4 MiB or self-tuned receive buffer, this with 4 MiB took the least CPU.
constexpr int ReceiveAheadSize = 64 * TSocketComponent::BlockSize;
// Received bytes go into the capture file as much per write call: fewer calls, and whole
// pages instead of blocks that each end one byte short of one.
constexpr size_t CaptureWriteSize = ReceiveAheadSize;

// Holds StreamBusy for one run of ReadToStream or WriteFromStream, on every way out.
class TBusyScope {
 public:
  explicit TBusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TBusyScope() { flag_ = false; }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  bool& flag_;
};

bool IsRegularFile(int handle) {
  struct stat info {};
  return fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
}

// "1.1": the major number is the low byte.
std::string VersionText(uint16_t version) {
  return std::to_string(version & 0xFF) + "." + std::to_string(version >> 8);
}

}  // namespace

// ---- construction, the socket window, closing and reporting ----

TSocketComponent::TSocketComponent(TComponent* owner) : TComponent(owner) {
  SocketWindow = CreateSocketWindow();
  TimeoutTimer.SetEnabled(false);
  TimeoutTimer.SetOnTimer([this](TObject*) { TimeoutTimerFired(); });
  try {
    InitializeWinsock();
  } catch (...) {
    DestroyWindow(SocketWindow);
    throw;
  }
}

// A derived class's AbortTransfer cannot run from here: it stops its transfer in its own
// destructor.
TSocketComponent::~TSocketComponent() {
  ReportStatus(8, "Destroy");
  Cancel();
  DestroyWindow(SocketWindow);
  BeingDestroyed = true;
  try {
    RequestCloseSocket();
  } catch (...) {
    // A close that fails has been reported through OnError; nothing more to do here.
  }
  ReleaseWinsock();
}

void TSocketComponent::InitializeWinsock() {
  if (++WinsockUsers == 1) {
    WSAData data;
    WSAStartup(0x0101, &data);
    WinsockInfo = {
        "Version= " + VersionText(data.wVersion),
        "High Version= " + VersionText(data.wHighVersion),
        "Description= " + std::string(data.szDescription),
        "System= " + std::string(data.szSystemStatus),
        "Max Sockets= " + std::to_string(data.iMaxSockets),
        "Max Udp pack size= " + std::to_string(data.iMaxUdpDg),
    };
  }
  SocketHandle = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Linger 0: closing the first socket resets the connection at once.
  if (SocketHandle == INVALID_SOCKET || ws::setlinger(SocketHandle, 1, 0) == SOCKET_ERROR ||
      WSAAsyncSelect(SocketHandle, SocketWindow, WM_SOCKETEVENT, FD_ALL_EVENTS) == SOCKET_ERROR) {
    if (SocketHandle != INVALID_SOCKET) ws::closesocket(SocketHandle);
    ReleaseWinsock();
    throw ESockError("Initializaton of windows sockets failed");
  }
}

void TSocketComponent::ReleaseWinsock() {
  if (--WinsockUsers == 0) WSACleanup();
}

void TSocketComponent::SelectAllNotices() {
  WSAAsyncSelect(SocketHandle, SocketWindow, WM_SOCKETEVENT, FD_ALL_EVENTS);
}

HWND TSocketComponent::CreateSocketWindow() {
  return CreateHiddenWindow("SocketWindowClass", "", [this](HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_SOCKETEVENT && msg <= WM_SOCKETREADMORE) return HandleSocketMessage(msg, wParam, lParam);
    return DefWindowProc(wnd, msg, wParam, lParam);
  });
}

LRESULT TSocketComponent::HandleSocketMessage(UINT msg, WPARAM, LPARAM lParam) {
  try {
    switch (msg) {
      case WM_SOCKETEVENT:
        LastNoticeOK = HiWord(lParam) == 0;
        if (LoWord(lParam) == FD_CLOSE) NoteReceiveError(HiWord(lParam));
        HandleSocketEvent(LoWord(lParam));
        break;
      case WM_SOCKETASYNC:
        LastNoticeOK = HiWord(lParam) == 0;
        AsyncDone = true;
        if (LoWord(lParam) == FD_ACCEPT) Connected = true;
        break;
      case WM_SOCKETWRITEMORE:
        WriteFromStream();
        break;
      case WM_SOCKETREADMORE:
        ReadToStream();
        break;
    }
  } catch (...) {
    // The notice is finished whatever its handlers raised; the waiting operation goes on.
  }
  return 0;
}

void TSocketComponent::HandleSocketEvent(uint16_t event) {
  switch (event) {
    case FD_READ:
      ReadToStream();
      break;
    case FD_WRITE:
      WriteFromStream();
      break;
    case FD_ACCEPT:
      Connected = true;
      break;
    case FD_CONNECT:
      if (!LastNoticeOK) break;
      Connected = true;
      OnConnect(this);
      break;
    case FD_CLOSE:
      DrainAndClose();
      break;
  }
}

// The peer has closed: take in what is still unread, then close this end. In file mode
// these bytes count like every other block, so the counters match what came.
void TSocketComponent::DrainAndClose() {
  int received;
  while ((received = ReceiveBytes()) > 0) {
    AnnounceBlocks(received);
    if (Canceled) break;
  }
  if (received == SOCKET_ERROR) NoteReceiveError(static_cast<uint16_t>(WSAGetLastError()));
  Connected = false;
  RequestCloseSocket();
}

// A broken connection (a reset, not a read that would block) may have lost bytes.
void TSocketComponent::NoteReceiveError(uint16_t error) {
  if (ReceiveError == 0 && error != WSAEWOULDBLOCK) ReceiveError = error;
}

void TSocketComponent::RequestCloseSocket() {
  ReportStatus(1, "Request Close Socket");
  Connected = false;
  if (SocketHandle == INVALID_SOCKET) return;
  if (ws::closesocket(SocketHandle) == SOCKET_ERROR) {
    AbortTransfer();
    CheckSocketError(WSAEWOULDBLOCK);
    return;
  }
  // The fresh socket is in place before OnDisconnect runs, whatever its handler does.
  SocketHandle = INVALID_SOCKET;
  RenewSocket();
  OnDisconnect(this);
}

// Opens the fresh socket that takes the place of a closed one (none while being destroyed).
void TSocketComponent::RenewSocket() {
  if (BeingDestroyed) return;
  SocketHandle = ws::socket(AF_INET, SOCK_STREAM, 0);
  if (SocketHandle != INVALID_SOCKET) SelectAllNotices();
}

void TSocketComponent::ReportStatus(uint8_t level, std::string_view text) {
  if (level > ReportLevel) return;
  LastStatus = text;
  try {
    OnStatus(this, LastStatus);
  } catch (...) {
    // A status report never disturbs the operation that made it.
  }
}

std::string TSocketComponent::LookupErrorMessage(uint16_t errNo) {
  if (errNo == WSAENOTSOCK) return {};
  ReportStatus(8, "Looking Up Error Message");
  if (errNo == 0) return {};
  return "Unknown Error No. " + std::to_string(errNo);
}

void TSocketComponent::CheckSocketError(uint16_t code) {
  ReportStatus(16, "Checking Error In Error Manager");
  LastSocketError = WSAGetLastError();
  if (LastSocketError == code) return;
  const uint16_t error = static_cast<uint16_t>(LastSocketError);
  const std::string text = LookupErrorMessage(error);
  OnError(this, error, text);
  if (error != WSAENOTSOCK) throw ESockError(text);
}

void TSocketComponent::WaitUntil(const std::function<bool()>& done, bool timerLimits,
                                 const TSocketComponent* progressOf) {
  using Clock = std::chrono::steady_clock;
  const TSocketComponent& watched = progressOf ? *progressOf : *this;
  const Clock::time_point start = Clock::now();
  if (!TerminateRequested()) lastLookTaken_ = false;
  while (!done() && !Canceled && !(timerLimits && TimeoutExpired)) {
    if (TerminateRequested()) {
      // Once per termination this socket takes in what has come by now, so a reply that
      // arrived with the request still counts; after that its waits end at once.
      if (!lastLookTaken_) {
        lastLookTaken_ = true;
        Application.PumpMessages();
        continue;
      }
      Canceled = true;
      return;
    }
    int slice = TApplication::WaitSliceMs;
    if (!timerLimits && Timeout > 0) {
      const auto idle = Clock::now() - std::max(start, watched.lastProgress_);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::milliseconds(Timeout) - idle).count();
      if (left <= 0) {
        // Nothing moved for the whole time-out: the peer is stuck. What it may still send
        // belongs to nothing any more, so the connection goes.
        TimeoutExpired = true;
        DropBuffers();
        RequestCloseSocket();
        throw ESockError("Connection Timed Out");
      }
      slice = std::min<int>(slice, static_cast<int>(left));
    }
    Application.WaitAndPump(slice);
  }
}

void TSocketComponent::NoteProgress() { lastProgress_ = std::chrono::steady_clock::now(); }

// Bytes that did not go, or went without their count and event, are forgotten, so that a
// later send neither sends nor counts them.
void TSocketComponent::DropUnsent() {
  outgoing_.Clear();
  sendAhead_.Clear();
  unannounced_ = 0;
}

// What a failed connection had queued or left unread goes with it.
void TSocketComponent::DropBuffers() {
  DropUnsent();
  incoming_.Clear();
  scanned_ = 0;
  readHeld_ = false;
}

// ---- host lookup, connect and the time-out ----

void TSocketComponent::Connect() {
  ReportStatus(8, "Connecting");
  Canceled = false;
  if (Connected) throw ESockError("Already connected");
  LookUpRemoteAddress();
  if (Canceled) {
    try {
      Disconnect();
    } catch (...) {
      // The cancel is what the caller learns.
    }
    throw ESockError("Connection Canceled");
  }
  SocketAddress.sin_family = AF_INET;
  SocketAddress.sin_port = htons(static_cast<uint16_t>(Proxy.empty() ? Port : ProxyPort));
  AsyncDone = false;
  LastNoticeOK = true;
  // Only a connect under way reports through FD_CONNECT; one that cannot start (no socket)
  // would leave the wait without an end.
  if (ws::connect(SocketHandle, &SocketAddress, sizeof SocketAddress) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK && WSAGetLastError() != WSAEALREADY && WSAGetLastError() != WSAEISCONN)
    LastNoticeOK = false;
  try {
    StartTimeoutTimer();  // a negative Timeout raises here, after the connect has begun
    WaitUntil([this] { return Connected || !LastNoticeOK; }, true);
  } catch (...) {
    StopTimeoutTimer();
    AbandonConnect();
    throw;
  }
  StopTimeoutTimer();
  if (TerminateRequested()) Canceled = true;  // also when the connect completed meanwhile
  if (!TimeoutExpired && !Canceled && LastNoticeOK) return;
  AbandonConnect();
  OnConnectionFailed(this);
  if (TimeoutExpired) throw ESockError("Connection Timed Out");
  if (Canceled) throw ESockError("Connection Canceled");
  throw ESockError("Connection Failed");
}

// The connect that failed could still complete on its socket: that socket is closed, and
// the next Connect starts afresh on a new one.
void TSocketComponent::AbandonConnect() {
  Connected = false;
  ws::closesocket(SocketHandle);
  SocketHandle = INVALID_SOCKET;
  RenewSocket();
}

// Resolves the remote address; when there is none, OnInvalidHost may supply another
// host once.
void TSocketComponent::LookUpRemoteAddress() {
  bool asked = false;
  do {
    try {
      ResolveHost();
    } catch (const ESockError&) {
      // A time-out or a cancel ends Connect; a failed lookup counts as a missing address.
      if (TimeoutExpired || Canceled) throw;
      SocketAddress.sin_addr.s_addr = 0;
    }
    if (SocketAddress.sin_addr.s_addr == 0) {
      bool handled = false;
      if (!asked) OnInvalidHost(handled);
      if (!handled) throw ESockError("Null Remote Address");
      asked = true;
    }
  } while (!TerminateRequested() && !Canceled && SocketAddress.sin_addr.s_addr == 0);
  if (TerminateRequested()) Canceled = true;
}

void TSocketComponent::ResolveHost() {
  ReportStatus(8, "Resolve Host");
  const std::string& name = Proxy.empty() ? Host : Proxy;
  const uint32_t dotted = ws::inet_addr(name.c_str());
  if (dotted != INADDR_NONE) {
    SocketAddress.sin_addr.s_addr = dotted;
    return;
  }
  SocketAddress.sin_addr.s_addr = 0;
  StartTimeoutTimer();
  AsyncDone = false;
  const HANDLE request =
      WSAAsyncGetHostByName(SocketWindow, WM_SOCKETASYNC, name.c_str(), LookupBuffer, sizeof LookupBuffer);
  if (request == 0) {
    LastNoticeOK = false;
  } else {
    // An abandoned lookup, whatever way the wait is left, must neither write into
    // LookupBuffer later nor count for the next.
    struct CancelUnlessDone {
      const bool& done;
      HANDLE request;
      ~CancelUnlessDone() {
        if (!done) WSACancelAsyncRequest(request);
      }
    } cancel{AsyncDone, request};
    WaitUntil([this] { return AsyncDone; }, true);
    if (TerminateRequested()) Canceled = true;  // also when the lookup completed meanwhile
  }
  StopTimeoutTimer();
  if (TimeoutExpired) throw ESockError("Host Lookup Timed Out");
  if (Canceled) throw ESockError("Host Lookup Canceled");
  if (!LastNoticeOK) throw ESockError("Host Lookup Failed");
  const auto* entry = reinterpret_cast<const HostEntry*>(LookupBuffer);
  if (entry->count > 0) SocketAddress.sin_addr = entry->addr[0];
  OnHostResolved(this);
}

void TSocketComponent::StartTimeoutTimer() {
  ReportStatus(8, "Timer On");
  TimeoutExpired = false;
  if (Timeout < 0) throw ERangeError();
  TimeoutTimer.SetInterval(static_cast<uint32_t>(Timeout));
  TimeoutTimer.SetEnabled(true);
}

void TSocketComponent::StopTimeoutTimer() {
  ReportStatus(8, "Timer Off");
  TimeoutTimer.SetEnabled(false);
}

void TSocketComponent::TimeoutTimerFired() {
  ReportStatus(8, "Timer Triggered");
  StopTimeoutTimer();
  TimeoutExpired = true;
  AbortTransfer();
}

void TSocketComponent::Disconnect() {
  ReportStatus(8, "Disconnecting");
  RequestCloseSocket();
}

// ---- line and block I/O ----

void TSocketComponent::RequireConnection() {
  if (Connected) return;
  bool handled = false;
  OnConnectionRequired(handled);
  if (!handled || !Connected) throw Exception("Not Connected");
}

void TSocketComponent::Cancel() {
  Canceled = true;
  ReportStatus(8, "Canceling");
}

void TSocketComponent::SendBuffer(const char* data, uint16_t count) {
  SendBytes(std::string_view(data, count == 0 ? std::strlen(data) : count));
}

void TSocketComponent::Write(std::string_view text) {
  ReportStatus(8, "Write");
  SendBytes(text.substr(0, std::min(text.find('\0'), MaxWriteText)));
}

void TSocketComponent::WriteLine(std::string_view text) {
  ReportStatus(8, "Writeln");
  std::string line(text);
  line += "\r\n";
  Write(line);
}

void TSocketComponent::SendBytes(std::string_view bytes) {
  ReportStatus(4, "Sending Buffer");
  if (Canceled) return;
  outgoing_.Append(bytes.data(), bytes.size());
  SendDone = false;
  PostToSelf(WM_SOCKETWRITEMORE);
  WaitUntil([this] { return SendDone || !Connected; });
  if (Canceled) {
    DropUnsent();
    Canceled = false;
    throw EAbortError();
  }
  if (!SendDone) {
    // No write notice can come any more: what is left will never go.
    DropUnsent();
    throw ESockError("Connection Closed");
  }
}

std::string TSocketComponent::Read(uint16_t count) {
  ReportStatus(8, "Read( " + std::to_string(count) + " )");
  if (count > 0) WaitUntil([this, count] { return incoming_.Size() >= count; });
  if (Canceled) {
    Canceled = false;
    throw EAbortError();
  }
  if (count == 0) {
    if (incoming_.Size() > 65535) throw ERangeError();
    count = static_cast<uint16_t>(incoming_.Size());
  }
  return TakeIncoming(count);
}

std::string TSocketComponent::ReadLine() {
  ReportStatus(8, "ReadLn");
  WaitUntil([this] { return LineLength() > 0 || !Connected || LineTooLong(); });
  size_t length = LineLength();
  if (LineTooLong() && !Canceled) {
    // No reply or listing line is this long: the peer is not speaking the protocol.
    DropBuffers();
    if (Connected) RequestCloseSocket();
    throw ESockError("Received line longer than " + std::to_string(MaxLineLength) + " bytes");
  }
  if (length == 0 && !Connected) {
    if (incoming_.Empty()) return "421 Disconnected";
    length = incoming_.Size();  // the last line came without its line end
  }
  if (Canceled) return {};
  return TakeIncoming(length);
}

// The search goes on from where the last one stopped, so a line that arrives in many
// blocks is searched once.
size_t TSocketComponent::LineLength() const {
  if (scanned_ >= incoming_.Size()) return 0;
  const void* lf = std::memchr(incoming_.Data() + scanned_, '\n', incoming_.Size() - scanned_);
  if (!lf) {
    scanned_ = incoming_.Size();
    return 0;
  }
  return static_cast<const char*>(lf) - incoming_.Data() + 1;
}

bool TSocketComponent::LineTooLong() const { return LineLength() == 0 && incoming_.Size() >= MaxLineLength; }

std::string TSocketComponent::TakeIncoming(size_t count) {
  if (count == 0) return {};
  std::string bytes(incoming_.Data(), count);
  incoming_.Consume(count);
  scanned_ = 0;
  ResumeHeldReading();
  return bytes;
}

void TSocketComponent::ClearIncoming() {
  incoming_.Clear();
  scanned_ = 0;
  ResumeHeldReading();
}

// Reading paused while the memory buffer was full goes on once there is room again.
void TSocketComponent::ResumeHeldReading() {
  if (!readHeld_ || incoming_.Size() >= MaxLineLength) return;
  readHeld_ = false;
  PostToSelf(WM_SOCKETREADMORE);
}

std::string TSocketComponent::Transaction(const std::string& command) {
  ReportStatus(8, "Transaction");
  ReplyCode = 0;
  WriteLine(command);
  LastReply = ReadLine();
  if (!LastReply.empty()) {
    ReportStatus(1, LastReply);
    ReplyCode = ReplyCodeOf(LastReply);
  }
  return LastReply;
}

void TSocketComponent::PostToSelf(UINT msg) {
  PostMessage(SocketWindow, msg, 0, reinterpret_cast<LPARAM>(this));
}

// Announces block after block of what the socket took, each with its own count and event,
// for at most StreamBurst; what is left goes on at the next write notice or WRITEMORE.
void TSocketComponent::WriteFromStream() {
  if (StreamBusy) return;
  const TBusyScope busy(StreamBusy);
  const auto until = std::chrono::steady_clock::now() + StreamBurst;
  while (WriteBlock()) {
    if (std::chrono::steady_clock::now() >= until) {
      PostToSelf(WM_SOCKETWRITEMORE);
      return;
    }
  }
}

// One block of WriteFromStream: true when the next one may follow at once. A send call
// hands the socket up to SendAheadSize bytes; the blocks it took are then counted one by
// one, so the counts and events are those of one send per block, with fewer calls.
bool TSocketComponent::WriteBlock() {
  ReportStatus(8, "WriteFromStream");
  if (Canceled) return false;
  if (unannounced_ == 0) {
    if (!HasBytesToSend()) {
      SendDone = true;
      return false;
    }
    int sent;
    try {
      sent = SendQueued();
    } catch (const EInOutError&) {
      FailFileTransfer();
      return false;
    }
    if (sent == SOCKET_ERROR) {
      // Mostly "would block": the bytes stay queued and go at the next FD_WRITE.
      LastSocketError = WSAGetLastError();
      return false;
    }
    if (sent > 0) NoteProgress();
    unannounced_ = sent;
  }
  const int block = std::min(unannounced_, BlockSize);
  unannounced_ -= block;
  SentByteCount += block;
  const bool more = unannounced_ > 0 || HasBytesToSend();
  if (!more) SendDone = true;
  if (!FileTransferActive) return more;
  try {
    OnPacketSent(this);
  } catch (...) {
    // The handler's failure is not the transfer's: the rest still goes.
    if (more) PostToSelf(WM_SOCKETWRITEMORE);
    throw;
  }
  return more;
}

bool TSocketComponent::HasBytesToSend() const {
  return sendFile_ ? sendFileRead_ < TransferSize || !sendAhead_.Empty() : !outgoing_.Empty();
}

// Sends from the front of the memory queue, or of the file's bytes read ahead; returns the
// bytes sent (0 when the file has ended early) or SOCKET_ERROR.
int TSocketComponent::SendQueued() {
  TByteQueue& queue = sendFile_ ? sendAhead_ : outgoing_;
  if (sendFile_ && queue.Empty() && !ReadAhead()) return 0;
  const int length = static_cast<int>(std::min<size_t>(queue.Size(), SendAheadSize));
  const int sent = ws::send(SocketHandle, queue.Data(), length, 0);
  if (sent > 0) queue.Consume(sent);
  return sent;
}

// Reads the file's next bytes, up to the end of those to send, into sendAhead_; false when
// the file was cut short meanwhile: the send then ends where the file ends now.
bool TSocketComponent::ReadAhead() {
  const int64_t count = std::min(TransferSize - sendFileRead_, SendAheadSize);
  sendFile_->Seek(sendFileStart_ + sendFileRead_, SeekOrigin::Begin);
  char* read = sendAhead_.Reserve(static_cast<size_t>(count));
  const int64_t got = sendFile_->Read(read, count);
  if (TextType) {
    converted_.clear();
    toWire_.Convert(std::string_view(read, static_cast<size_t>(got)), converted_);
    sendAhead_.Append(converted_.data(), converted_.size());
  } else {
    sendAhead_.Commit(static_cast<size_t>(got));
  }
  sendFileRead_ += got;
  if (got == 0) TransferSize = sendFileRead_;
  return got > 0;
}

// Takes in what the socket holds, one recv after another, for at most StreamBurst; what is
// left goes on at READMORE or the next read notice.
void TSocketComponent::ReadToStream() {
  // A cancelled transfer takes no more notices.
  if (Canceled) WSAAsyncSelect(SocketHandle, SocketWindow, 0, 0);
  if (StreamBusy) {
    // A handler processes messages while a read runs: this notice is taken up after it.
    readAgain_ = true;
    return;
  }
  // The close notice, met in a handler, has drained and closed the connection meanwhile.
  if (!Connected) return;
  const TBusyScope busy(StreamBusy);
  ReportStatus(8, "ReadToStream");
  const auto until = std::chrono::steady_clock::now() + StreamBurst;
  bool more;
  try {
    while ((more = ReadBlocks()) && std::chrono::steady_clock::now() < until) {
    }
  } catch (...) {
    // The handler's failure is not the transfer's: the rest still comes.
    readAgain_ = false;
    PostToSelf(WM_SOCKETREADMORE);
    throw;
  }
  // Posted after the events, so that a handler that processes messages does not meet it
  // while this read still runs.
  if (std::exchange(readAgain_, false) || more) PostToSelf(WM_SOCKETREADMORE);
}

// One recv of ReadToStream with the counts and events of its blocks: true when the socket
// may hold more at once.
bool TSocketComponent::ReadBlocks() {
  if (!captureFile_ && incoming_.Size() >= MaxLineLength) {
    // The reader is behind: the bytes wait in the socket until it has taken these.
    readHeld_ = true;
    return false;
  }
  const int received = ReceiveBytes();
  if (received == SOCKET_ERROR) {
    LastSocketError = WSAGetLastError();
    const uint16_t error = static_cast<uint16_t>(LastSocketError);
    NoteReceiveError(error);
    OnError(this, error, LookupErrorMessage(error));
    return false;
  }
  AnnounceBlocks(received);
  return received == ReceiveSize() && !Canceled && Connected;
}

// In file mode each block of what one recv took gets its count and event, as if it had
// come by a recv of its own. After a cancel the rest is counted without events.
void TSocketComponent::AnnounceBlocks(int received) {
  if (!FileTransferActive) return;
  for (int left = received; left > 0;) {
    const int block = std::min(left, BlockSize);
    left -= block;
    ReceivedByteCount += block;
    if (!Canceled) OnPacketRecvd(this);
  }
}

int TSocketComponent::ReceiveSize() const { return captureFile_ ? ReceiveAheadSize : BlockSize; }

// Receives at most ReceiveSize bytes, straight into the memory buffer, or into the capture file.
int TSocketComponent::ReceiveBytes() {
  if (spliceCapture_) return ReceiveIntoFile();
  TByteQueue& queue = captureFile_ ? captured_ : incoming_;
  const int size = ReceiveSize();
  const int received = ws::recv(SocketHandle, queue.Reserve(size), size, 0);
  if (received > 0) {
    queue.Commit(received);
    NoteProgress();
  }
  if (captureFile_ && captured_.Size() >= CaptureWriteSize) WriteCaptured();
  return received;
}

// The bytes of a binary capture into a regular file go from the socket into the file at
// once: copied once instead of twice, and nothing held back.
int TSocketComponent::ReceiveIntoFile() {
  int received;
  try {
    received = ws::recvfile(SocketHandle, captureFile_->Handle(), ReceiveAheadSize);
  } catch (const EInOutError&) {
    spliceCapture_ = false;  // nothing more goes into the file
    FailFileTransfer();
    return 0;
  }
  if (received > 0) NoteProgress();
  return received;
}

// Writes the received blocks held back into the capture file; `last` at the end of the
// data. After a failed write nothing more goes into the file, so it holds a whole prefix.
void TSocketComponent::WriteCaptured(bool last) {
  std::string_view bytes(captured_.Data(), captured_.Size());
  if (TextType) {
    converted_.clear();
    fromWire_.Convert(bytes, converted_);
    if (last) fromWire_.Finish(converted_);
    bytes = converted_;
  }
  if (!fileError_ && !bytes.empty()) {
    try {
      captureFile_->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (const EInOutError&) {
      FailFileTransfer();
    }
  }
  captured_.Clear();
}

// Called while a local file error is being handled: the transfer stops, and SendFile or
// CaptureFile raises the error once it has put the file away.
void TSocketComponent::FailFileTransfer() {
  if (!fileError_) fileError_ = std::current_exception();
  Cancel();
}

void TSocketComponent::SendFile(const std::string& fileName) {
  ReportStatus(8, "SendFile");
  auto file = std::make_unique<TFileStream>(fileName, FileMode::OpenRead);
  const int64_t size = file->Size();
  SendOpenFile(std::move(file), 0, size);
}

void TSocketComponent::SendFile(std::unique_ptr<TFileStream> file, int64_t from, int64_t count) {
  ReportStatus(8, "SendFile");
  SendOpenFile(std::move(file), from, count);
}

void TSocketComponent::SendOpenFile(std::unique_ptr<TFileStream> file, int64_t from, int64_t count) {
  sendFile_ = std::move(file);
  FileTransferActive = true;
  fileError_ = nullptr;
  SentByteCount = 0;
  sendFileStart_ = from;
  sendFileRead_ = 0;
  toWire_ = {};
  std::exception_ptr failure;
  try {
    TransferSize = count;
    if (TransferSize > 0) {
      SendDone = false;
      PostToSelf(WM_SOCKETWRITEMORE);
      WaitUntil([this] { return SendDone || !Connected; });
      if (!SendDone) failure = std::make_exception_ptr(ESockError("Connection Closed"));
    }
  } catch (const Exception&) {
    failure = std::current_exception();
  }
  sendFile_.reset();
  DropUnsent();
  FileTransferActive = false;
  RaiseTransferFailure(failure);
}

void TSocketComponent::CaptureFile(const std::string& fileName) {
  ReportStatus(8, "CaptureFile");
  OpenCaptureFile(fileName);
  FileTransferActive = true;
  fileError_ = nullptr;
  fromWire_ = {};
  // Bytes that arrived before the capture started go first.
  captured_.Clear();
  captured_.Append(incoming_.Data(), incoming_.Size());
  ReceivedByteCount = static_cast<int64_t>(incoming_.Size());
  ClearIncoming();
  std::exception_ptr failure;
  try {
    WriteCaptured();
    spliceCapture_ = !TextType && IsRegularFile(captureFile_->Handle());
    // The close notice drains the last bytes before it clears Connected.
    WaitUntil([this] { return !Connected; });
  } catch (...) {
    failure = std::current_exception();
  }
  spliceCapture_ = false;
  // What came goes into the file on every way out (a cancel, a time-out, a failed
  // handler), so that a resume goes on from there.
  WriteCaptured(true);
  try {
    captureFile_->Close();
  } catch (const Exception&) {
    if (!failure) failure = std::current_exception();
  }
  captureFile_.reset();
  FileTransferActive = false;
  RaiseTransferFailure(failure);
}

void TSocketComponent::OpenCaptureFile(const std::string& fileName) {
  if (!ResumeDownloadMode) {
    captureFile_ = std::make_unique<TFileStream>(fileName, FileMode::Create);
    return;
  }
  auto file = std::make_unique<TFileStream>(fileName, FileMode::OpenWrite);
  file->Seek(0, SeekOrigin::End);
  captureFile_ = std::move(file);
}

// The end of SendFile or CaptureFile, after the file is put away: a failure of the local
// file wins (its cancel was no one's request), then a cancel, then any other failure.
void TSocketComponent::RaiseTransferFailure(std::exception_ptr failure) {
  if (fileError_) {
    failure = fileError_;
    fileError_ = nullptr;
    Canceled = false;
  }
  if (Canceled) {
    Canceled = false;
    throw EAbortError();
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- listening data sockets ----

void TSocketComponent::Listen(bool useAsyncNotice, in_addr localAddress) {
  ReportStatus(8, "Listening");
  if (Port < 0 || Port > 65535) throw ERangeError();
  SocketAddress = sockaddr_in{};
  SocketAddress.sin_family = AF_INET;
  SocketAddress.sin_port = htons(static_cast<uint16_t>(Port));
  SocketAddress.sin_addr = localAddress;
  AsyncDone = false;
  ws::growrcvbuf(SocketHandle, DataReceiveBuffer);
  // A socket that cannot listen fails now instead of waiting for a connection that
  // cannot come. The accepted connection inherits the linger setting: without linger 0
  // its close is graceful, and the last bytes of an upload still reach the server.
  if (ws::setlinger(SocketHandle, 0, 0) == SOCKET_ERROR ||
      ws::bind(SocketHandle, &SocketAddress, sizeof SocketAddress) == SOCKET_ERROR ||
      WSAAsyncSelect(SocketHandle, SocketWindow, useAsyncNotice ? WM_SOCKETASYNC : WM_SOCKETEVENT, FD_ACCEPT) ==
          SOCKET_ERROR ||
      ws::listen(SocketHandle, 1) == SOCKET_ERROR) {
    LastSocketError = WSAGetLastError();
    throw ESockError("Error creating Data Connection");
  }
}

SOCKET TSocketComponent::AcceptConnection(in_addr onlyFrom, const std::function<bool()>& interrupted) {
  for (;;) {
    WaitUntil([&] { return AsyncDone || (interrupted && interrupted()); });
    if (Canceled) throw ESockError("Accepting Canceled");
    if (!AsyncDone) return INVALID_SOCKET;
    if (!LastNoticeOK) throw ESockError("Error creating Data Connection");
    ReportStatus(4, "Accepting");
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET accepted = ws::accept(SocketHandle, &peer, &length);
    if (accepted == INVALID_SOCKET) {
      LastSocketError = WSAGetLastError();
      throw ESockError("Error creating Data Connection");
    }
    if (Canceled) {
      ws::closesocket(accepted);
      Canceled = false;
      throw EAbortError();
    }
    if (onlyFrom.s_addr == INADDR_ANY || peer.sin_addr.s_addr == onlyFrom.s_addr) {
      SocketAddress = peer;
      NoteProgress();
      return accepted;
    }
    // Only the expected peer may connect: anyone else is turned away and the wait goes on.
    ws::closesocket(accepted);
    AsyncDone = false;
    Connected = false;
  }
}

void TSocketComponent::AdoptConnection(SOCKET accepted) {
  const SOCKET listening = SocketHandle;
  SocketHandle = accepted;
  ws::closesocket(listening);
  SelectAllNotices();
}

sockaddr_in TSocketComponent::LocalSocketAddress() {
  sockaddr_in local{};
  int length = sizeof local;
  ws::getsockname(SocketHandle, &local, &length);
  return local;
}

in_addr TSocketComponent::LocalAddress() { return LocalSocketAddress().sin_addr; }

std::string TSocketComponent::LocalAddressText() { return PortAddressText(LocalAddress()); }

std::string TSocketComponent::LocalPortText() { return PortNumberText(ntohs(LocalSocketAddress().sin_port)); }

std::string PortAddressText(in_addr address) {
  std::string text = ws::inet_ntoa(address);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string PortNumberText(uint16_t port) {
  char text[16];
  std::snprintf(text, sizeof text, ",%d,%d", port / 256, port % 256);
  return text;
}
