// TSocketComponent: one TCP socket driven without threads.
//
// The socket reports its events as messages to a hidden window of the component; every
// operation that waits for the network pumps the application's messages until its
// condition holds (WaitUntil), so notices, timers and the user's Cancel run nested inside
// it. Bytes move in blocks of at most 16383 bytes, each with its own count and event as if
// it had its own recv or send; a file's blocks go several to a call:
//
//   FD_WRITE / WM_SOCKETWRITEMORE --> WriteFromStream: sends while the socket takes the
//                                     bytes, for a few ms at most, then posts WRITEMORE
//                                     to itself while bytes are left
//   FD_READ  / WM_SOCKETREADMORE  --> ReadToStream: receives while the socket holds bytes,
//                                     for a few ms at most, then posts READMORE to itself
//   FD_CLOSE                      --> drains what is left, then closes the socket
//
// The same class serves the FTP control connection (TFtpClient derives from it) and
// every data connection, which listens, accepts the server's connection and adopts it.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/ByteQueue.h"
#include "ftp/LineEnds.h"
#include "ftp/ThreadTimer.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/Streams.h"
#include "platform/Winsock.h"

// Messages of the socket window.
constexpr UINT WM_SOCKETEVENT = 1125;      // the socket's notices
constexpr UINT WM_SOCKETASYNC = 1126;      // host lookup done; accept of a listening socket
constexpr UINT WM_SOCKETWRITEMORE = 1127;  // posted to itself: send the next block
constexpr UINT WM_SOCKETREADMORE = 1128;   // posted to itself: receive again

// Socket and connection failures.
class ESockError : public Exception {
 public:
  using Exception::Exception;
};
// An operation ended by Cancel or by the application's termination.
class EAbortError : public ESockError {
 public:
  EAbortError() : ESockError("Socket send aborted") {}
};

using TOnStatus = TEvent<TObject*, const std::string&>;
using TOnErrorEvent = TEvent<TObject*, uint16_t, const std::string&>;
using TOnHostResolved = TEvent<TObject*>;

// The two parts of the host-port argument of "PORT": "192,168,0,7" and ",19,137".
std::string PortAddressText(in_addr address);
std::string PortNumberText(uint16_t port);

// Set around a resumed download: CaptureFile then appends to the existing file.
extern bool ResumeDownloadMode;
// Components of the process whose Windows Sockets start-up succeeded.
extern int32_t WinsockUsers;

class TSocketComponent : public TComponent {
 public:
  static constexpr int BlockSize = 16383;  // bytes of one count and event of a transfer
  // The longest line ReadLine takes; the received bytes that wait in memory are held to
  // about this much, so a peer that sends faster than it is read costs no memory.
  static constexpr size_t MaxLineLength = 64 * 1024;

  // Raises ESockError "Initializaton of windows sockets failed".
  explicit TSocketComponent(TComponent* owner = nullptr);
  ~TSocketComponent() override;

  // Waits for the connection announced to the server and accepts it; returns its handle.
  // When onlyFrom is not 0.0.0.0, a connection from any other address is closed and the
  // wait goes on. When `interrupted` holds first, the wait ends without a connection and
  // the result is INVALID_SOCKET.
  virtual SOCKET AcceptConnection(in_addr onlyFrom = {}, const std::function<bool()>& interrupted = {});
  virtual void Connect();
  virtual void Disconnect();
  // Sends the command line and reads one reply line; sets LastReply and ReplyCode.
  virtual std::string Transaction(const std::string& command);
  // Stops a running transfer; nothing to stop on a plain socket.
  virtual void AbortTransfer() {}

  // Passes the text to OnStatus when level is at most ReportLevel.
  void ReportStatus(uint8_t level, std::string_view text);
  // "Unknown Error No. " + errNo; empty for 0 and for WSAENOTSOCK.
  std::string LookupErrorMessage(uint16_t errNo);
  // Judges WSAGetLastError: code itself is ignored, anything else goes to OnError and,
  // unless it is WSAENOTSOCK, raises ESockError.
  void CheckSocketError(uint16_t code);
  // Closes the socket, fires OnDisconnect and opens a fresh socket for the next connect.
  void RequestCloseSocket();

  // Fills SocketAddress from Proxy, or Host when Proxy is empty: a dotted address as it
  // stands, a name by an asynchronous lookup limited by Timeout.
  void ResolveHost();

  // Raises Exception "Not Connected" unless connected, or OnConnectionRequired connects.
  void RequireConnection();
  void Cancel();
  // Queues count bytes (0: up to the first NUL) and waits until all went out.
  void SendBuffer(const char* data, uint16_t count);
  void Write(std::string_view text);  // at most 16384 characters, up to a NUL
  void WriteLine(std::string_view text);
  // Takes count bytes (0: all buffered, without waiting) from the received bytes.
  std::string Read(uint16_t count);
  // One received line with its LF; "421 Disconnected" when the connection has closed and
  // nothing is buffered; the unterminated rest when it closed after them; empty when
  // cancelled. A line longer than MaxLineLength closes the connection and raises ESockError.
  std::string ReadLine();
  // Sends the file as it is when the send begins.
  void SendFile(const std::string& fileName);
  // Sends `count` bytes of a file already opened for reading, from byte `from` on: the bytes
  // it had when its send began, so a file that grows meanwhile goes as it was. One cut short
  // meanwhile ends where it ends: TransferSize then tells how many of its bytes went.
  void SendFile(std::unique_ptr<TFileStream> file, int64_t from, int64_t count);
  void CaptureFile(const std::string& fileName);

  // Binds the socket to localAddress and Port and listens for one connection.
  void Listen(bool useAsyncNotice, in_addr localAddress);
  // Makes the connection that AcceptConnection returned this component's socket.
  void AdoptConnection(SOCKET accepted);
  in_addr LocalAddress();
  std::string LocalAddressText();  // "192,168,0,7"
  std::string LocalPortText();     // ",19,137"

  // Received bytes not yet consumed, and dropping them.
  size_t IncomingSize() const { return incoming_.Size(); }
  void ClearIncoming();

  // Settings.
  std::string Host;
  int32_t Port = 0;
  // ms of host lookup, of connect, and of every other wait that moves no byte; 0: no limit
  int32_t Timeout = 0;
  int32_t ReportLevel = 0;
  std::string Proxy;
  int32_t ProxyPort = 0;
  // ASCII type: SendFile sends the file's line ends as CR LF, CaptureFile stores received
  // CR LF as LF. The counts stay those of the bytes on the wire.
  bool TextType = false;

  // Events.
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TOnErrorEvent OnError;
  THandlerEvent OnInvalidHost;
  TOnHostResolved OnHostResolved;
  THandlerEvent OnConnectionRequired;
  TOnStatus OnStatus;
  TNotifyEvent OnConnectionFailed;
  TNotifyEvent OnPacketRecvd;
  TNotifyEvent OnPacketSent;

  // State.
  bool Connected = false;
  bool Canceled = false;
  bool TimeoutExpired = false;
  bool AsyncDone = false;
  bool LastNoticeOK = true;
  bool FileTransferActive = false;
  int32_t LastSocketError = 0;
  uint16_t ReceiveError = 0;  // the first receive that failed on this connection; 0 none
  std::string LastStatus;
  std::string LastReply;
  int16_t ReplyCode = 0;
  int64_t SentByteCount = 0;
  int64_t ReceivedByteCount = 0;
  int64_t TransferSize = 0;
  std::vector<std::string> WinsockInfo;
  sockaddr_in SocketAddress{};
  SOCKET SocketHandle = INVALID_SOCKET;
  HWND SocketWindow = 0;

 protected:
  // The one wait of every operation: pumps messages until done holds, Canceled is set or
  // the application is asked to terminate, which sets Canceled (the first wait of the
  // socket that sees the request takes in once more what is ready, so a reply that came
  // with the request still counts). The waits of lookup and connect also end when their
  // timer has expired (timerLimits). Every other wait in which `progressOf` (default: this
  // socket) moves no byte for Timeout ms closes this socket, sets TimeoutExpired and
  // raises ESockError "Connection Timed Out".
  void WaitUntil(const std::function<bool()>& done, bool timerLimits = false,
                 const TSocketComponent* progressOf = nullptr);

 private:
  void InitializeWinsock();
  void ReleaseWinsock();
  void SelectAllNotices();
  HWND CreateSocketWindow();
  LRESULT HandleSocketMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void HandleSocketEvent(uint16_t event);
  void DrainAndClose();
  void RenewSocket();

  void LookUpRemoteAddress();
  void AbandonConnect();
  void StartTimeoutTimer();
  void StopTimeoutTimer();
  void TimeoutTimerFired();

  void ReadToStream();
  void WriteFromStream();
  bool WriteBlock();
  void PostToSelf(UINT msg);
  void NoteReceiveError(uint16_t error);
  void SendBytes(std::string_view bytes);
  bool HasBytesToSend() const;
  int SendQueued();
  bool ReadAhead();
  bool ReadBlocks();
  void AnnounceBlocks(int received);
  int ReceiveSize() const;
  int ReceiveBytes();
  int ReceiveIntoFile();
  void WriteCaptured(bool last = false);
  void FailFileTransfer();
  size_t LineLength() const;  // up to and including the first LF; 0 when there is none
  bool LineTooLong() const;
  std::string TakeIncoming(size_t count);
  void ResumeHeldReading();
  void NoteProgress();
  void DropUnsent();
  void DropBuffers();
  void SendOpenFile(std::unique_ptr<TFileStream> file, int64_t from, int64_t count);
  void OpenCaptureFile(const std::string& fileName);
  void RaiseTransferFailure(std::exception_ptr failure);
  sockaddr_in LocalSocketAddress();

  bool BeingDestroyed = false;
  bool StreamBusy = false;  // ReadToStream or WriteFromStream is running
  bool SendDone = false;    // everything queued has gone to the socket
  TThreadTimer TimeoutTimer;
  alignas(HostEntry) char LookupBuffer[1024];
  TByteQueue incoming_;
  TByteQueue outgoing_;
  std::unique_ptr<TFileStream> sendFile_;     // the file SendFile sends
  TByteQueue sendAhead_;                      // its bytes read and not yet sent
  int64_t sendFileStart_ = 0;                 // where in it the bytes to send begin
  int64_t sendFileRead_ = 0;                  // bytes of it read so far
  TTextToWire toWire_;                        // its line ends in ASCII type
  int unannounced_ = 0;                       // bytes sent whose blocks have no count and event yet
  std::unique_ptr<TFileStream> captureFile_;  // the file CaptureFile writes
  TByteQueue captured_;                       // its bytes received and not yet written
  bool spliceCapture_ = false;                // its bytes go from the socket into it at once
  TTextFromWire fromWire_;                    // their line ends in ASCII type
  std::string converted_;                     // bytes of either file with their line ends converted
  std::exception_ptr fileError_;              // the first failure of either file
  mutable size_t scanned_ = 0;  // leading received bytes known to hold no LF
  bool readHeld_ = false;       // reading paused until the buffered bytes are taken
  bool readAgain_ = false;      // a read notice came while a read ran
  bool lastLookTaken_ = false;  // a wait has taken in what was ready at the termination request
  std::chrono::steady_clock::time_point lastProgress_{};  // the last byte moved or connection accepted
};
