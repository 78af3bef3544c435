#include "ftp/FtpClient.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "ftp/FileMask.h"
#include "ftp/ReplyText.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Tick.h"

std::string RemoteDirPath;
std::string LastListingLine;

namespace {

bool InRange(int code, int low, int high) { return code >= low && code <= high; }

// Nothing but characters 0 to 32: what trimming leaves empty.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

// A reply fails when its number lies from `low` to 599, and when its line has no reply
// code at all. The empty text of a cancelled read is left to the caller.
bool Fails(const std::string& reply, int low) {
  return !reply.empty() && (!HasReplyCode(reply) || InRange(ReplyCodeOf(reply), low, 599));
}
// A reply to a command fails from 301 up (a login or "REST" reply from 400 up).
bool Refused(const std::string& reply) { return Fails(reply, 301); }
bool Rejected(const std::string& reply) { return Fails(reply, 400); }
bool Unsupported(int code) { return InRange(code, 500, 502); }
// A 1xx reply only says that the answer is still to come.
bool Preliminary(const std::string& reply) { return HasReplyCode(reply) && reply[0] == '1'; }
// Only a 2xx reply confirms a transfer.
bool Confirms(const std::string& reply) { return HasReplyCode(reply) && reply[0] == '2'; }

// A command goes as one line: a NUL would cut it short, a CR or LF split it in two.
void RequireOneLine(std::string_view command) {
  if (command.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
    throw Exception("Command not sent: it holds a NUL, CR or LF character");
}

const char* kDisconnectedReply = "421 Disconnected";

}  // namespace

TCmdType ClassifyCommand(const std::string& command) {
  const std::string word = ExtractDelimitedField(command, ' ', 1) + " ";
  if (word == "CWD ") return ctChangeDirectory;
  if (word == "DELE ") return ctDeleteFile;
  if (word == "MKD ") return ctMakeDirectory;
  if (word == "RMD ") return ctRemoveDirectory;
  if (command == "PWD") return ctPrintDirectory;
  return ctOtherCommand;
}

// The ASCII type, in which a file's line ends are converted, and the image type, in which a
// download must bring exactly the bytes the server announced.
constexpr int kAsciiType = 1;
constexpr int kImageType = 2;

TFtpClient::TFtpClient(TComponent* owner) : TSocketComponent(owner) {
  Port = 21;
  RemoteDirPath = ExeDir() + "Remote.dir";
}

TFtpClient::~TFtpClient() {
  if (FileExists(RemoteDirPath)) DeleteFile(RemoteDirPath);
  AbortTransfer();  // the socket's destructor can no longer reach this override
  Cancel();
  if (Connected) {
    try {
      Disconnect();
    } catch (const Exception&) {
      // The component goes anyway; a refused "QUIT" changes nothing.
    }
  }
}

// ---- login and commands ----

void TFtpClient::Connect() {
  Canceled = false;
  if (Connected) return;
  transferType_ = 0;  // a new connection starts in the server's default type
  ClearIncoming();
  TSocketComponent::Connect();
  if (Canceled) throw ESockError("Connection Canceled");
  try {
    ReadWholeReply();  // the greeting, however many lines it has
    if (Canceled) throw ESockError("Connection Canceled");
    if ((UserID.empty() || Password.empty()) && OnAuthenticationNeeded) {
      bool handled = false;
      OnAuthenticationNeeded(handled);
    }
    // One status line stands for the first login line, and one for the passwords.
    ReportStatus(1, "USER " + UserID);
    const std::string firstLine = Proxy.empty()                       ? "USER " + UserID
                                  : ProxyType == proxyUserAfterLogin ? ProxiedUserLine()
                                                                      : "USER " + ProxyUser;
    RequireOneLine(firstLine);
    JudgeLoginReply(Transaction(firstLine));
    if (!Proxy.empty() && ProxyType == proxyProxyUserLoginUser) {
      // The proxy's own login, then always the server's: a proxy that lets its user in
      // without a password still has to be told which server to reach.
      ReportStatus(1, "PASS ");
      if (ReplyCode == 331) JudgeLoginReply(Transaction("PASS " + ProxyPassword));
      JudgeLoginReply(Transaction(ProxiedUserLine()));
      JudgeLoginReply(Transaction("PASS " + Password));
    } else if (ReplyCode == 331) {
      ReportStatus(1, "PASS ");
      JudgeLoginReply(Transaction("PASS " + Password));
    }
  } catch (const Exception&) {
    Disconnect();  // when this fails, its exception goes to the caller instead
    ReportStatus(1, "Disconnected");
    throw;
  }
  try {
    OnConnect(this);
  } catch (const Exception&) {
  }
  if (DoAListing && ListingFormat < lfUnix) {
    try {
      ListDirectory("", true, "");
    } catch (const Exception&) {
    }
  }
}

// The server's login as a proxy takes it: "USER user@host", with ":port" when the server
// does not listen on the standard port.
std::string TFtpClient::ProxiedUserLine() const {
  return "USER " + UserID + "@" + Host + (Port == 21 ? "" : ":" + std::to_string(Port));
}

// A login whose reply never came (the wait was cancelled) has not succeeded either.
void TFtpClient::JudgeLoginReply(const std::string& line) {
  if (Canceled) throw ESockError("Connection Canceled");
  if (Rejected(line)) throw FTPException(line);
}

void TFtpClient::Disconnect() {
  Canceled = false;
  ListingFormat = lfUnknown;
  DoAListing = false;
  if (!Connected) {
    AbortTransfer();
    return;
  }
  ReportStatus(1, "QUIT");
  std::exception_ptr failure;
  try {
    AbortTransfer();
    ClearIncoming();
    const std::string reply = Transaction("QUIT");
    if (Refused(reply)) throw FTPException(reply);
  } catch (const Exception&) {
    failure = std::current_exception();
  }
  TSocketComponent::Disconnect();  // the connection closes also after a refused "QUIT"
  if (failure) std::rethrow_exception(failure);
}

// A 1xx reply only says that the answer is still to come: the command's reply is the next.
std::string TFtpClient::Transaction(const std::string& command) {
  const std::string first = OpeningReply(command);
  if (!Preliminary(first) || Canceled || TimeoutExpired) return first;
  LastReply = ReadWholeReply();
  ReplyCode = LastReply.empty() ? 0 : ReplyCodeOf(LastReply);
  return LastReply;
}

std::string TFtpClient::OpeningReply(const std::string& command) { return SkipContinuationLines(Exchange(command)); }

std::string TFtpClient::Exchange(const std::string& command) {
  RequireOneLine(command);
  return TSocketComponent::Transaction(command);
}

std::string TFtpClient::SkipContinuationLines(const std::string& first,
                                              const std::function<void(const std::string&)>& eachLine) {
  TReplyReader reply;
  if (reply.Take(first)) return first;
  while (!Canceled && !TimeoutExpired) {
    const std::string line = ReadLine();
    if (line.empty()) break;  // cancelled
    ReportStatus(1, line);
    if (!Connected && line == kDisconnectedReply) {
      // The reply was cut off: it is no longer the word of its first line.
      LastReply = line;
      ReplyCode = 421;
      return line;
    }
    if (eachLine) eachLine(line);
    if (reply.Take(line)) break;
  }
  return first;
}

std::string TFtpClient::ReadWholeReply(bool report) {
  for (;;) {
    std::string line = ReadLine();
    if (line.empty()) return line;  // cancelled
    if (report) ReportStatus(1, line);
    line = SkipContinuationLines(line);
    if (Canceled || TimeoutExpired || !Preliminary(line)) return line;
  }
}

void TFtpClient::Fail(TCmdType type, const std::string& line) {
  bool handled = false;
  if (OnFailure) OnFailure(handled, type);
  if (!handled) throw FTPException(line);
}

void TFtpClient::SendCommand(const std::string& command) {
  const TCmdType type = ClassifyCommand(command);
  RequireOneLine(command);
  Canceled = false;
  RequireConnection();
  ReportStatus(1, command);
  ClearIncoming();
  Transaction(command);
  if (Canceled) throw EAbortError();  // no reply, no success
  if (Rejected(LastReply)) {
    if (Unsupported(ReplyCode)) OnUnSupportedFunction(type);
    Fail(type, LastReply);
    return;  // handled: no OnSuccess
  }
  OnSuccess(type);
}

void TFtpClient::ChangeDirectory(const std::string& directory) { SendCommand("CWD " + directory); }
void TFtpClient::DeleteRemoteFile(const std::string& name) { SendCommand("DELE " + name); }

void TFtpClient::SetTransferType(int code) {
  static const char* const commands[] = {"TYPE A", "TYPE I", "TYPE L 8"};
  if (code < 1 || code > 3) return;
  transferType_ = 0;  // not known until the server has taken it
  SendCommand(commands[code - 1]);
  if (!Rejected(LastReply)) transferType_ = code;
}

void TFtpClient::AbortTransfer() {
  if (!DataSocket) return;
  try {
    DataSocket->Cancel();
  } catch (const Exception&) {
  }
  OnTransactionStop(this);
  try {
    DataSocket->RequestCloseSocket();
  } catch (const Exception&) {
  }
}

int64_t TFtpClient::DataBytesReceived() const { return DataSocket ? DataSocket->ReceivedByteCount : 0; }
int64_t TFtpClient::DataBytesSent() const { return DataSocket ? DataSocket->SentByteCount : 0; }

// ---- data connections ----

in_addr TFtpClient::PeerAddress() {
  sockaddr_in peer{};
  int len = sizeof peer;
  ws::getpeername(SocketHandle, &peer, &len);
  return peer.sin_addr;
}

// Listens on the control connection's own address, never on every interface.
void TFtpClient::OpenDataSocket() {
  DataSocket = new TSocketComponent(this);
  DataSocket->Tag = Tag;
  DataSocket->Timeout = Timeout;
  DataSocket->Port = 0;
  DataSocket->Listen(true, LocalAddress());
}

// "PORT" with the control connection's address and the data socket's port.
void TFtpClient::AnnounceDataPort(TCmdType type, bool report) {
  const std::string port = "PORT " + LocalAddressText() + DataSocket->LocalPortText();
  if (report) ReportStatus(1, port);
  Transaction(port);
  if (Refused(LastReply)) Fail(type, LastReply);
}

// Only the server we talk to may open the data connection. Instead of connecting, the
// server may answer on the control connection (a 425) or close it: either ends the wait.
// A 1xx reply there only says that the connection is still to come: the wait goes on.
void TFtpClient::AcceptDataConnection() {
  for (;;) {
    const SOCKET accepted =
        DataSocket->AcceptConnection(PeerAddress(), [this] { return IncomingSize() > 0 || !Connected; });
    if (accepted != INVALID_SOCKET) {
      DataSocket->AdoptConnection(accepted);
      return;
    }
    if (IncomingSize() == 0) throw ESockError("Connection Closed");
    const std::string line = ReadLine();
    ReportStatus(1, line);
    if (!Preliminary(SkipContinuationLines(line))) throw FTPException(line);
  }
}

// A data connection that timed out takes the control connection with it: the server's
// late reply to the transfer would otherwise answer a later command.
void TFtpClient::FreeDataSocket() {
  const bool timedOut = DataSocket && DataSocket->TimeoutExpired;
  delete DataSocket;
  DataSocket = nullptr;
  if (timedOut && Connected) RequestCloseSocket();
}

// ---- listing ----

void TFtpClient::ClearListing() {
  for (auto* list : {&DirNames, &DirSizes, &DirDates, &DirAttributes, &DirLinkNames, &FileNames, &FileSizes,
                     &FileDates, &FileAttributes, &FileLinkNames, &FileDatesWritten})
    list->clear();
}

void TFtpClient::ListDirectory(const std::string& mask, bool full, const std::string& cacheKey) {
  struct ListingFlag {
    bool& flag;
    explicit ListingFlag(bool& f) : flag(f) { flag = true; }
    ~ListingFlag() { flag = false; }
  } listing(RetrievingList);
  if (full) ClearListing();
  ListingReply.clear();
  Canceled = false;
  RequireConnection();
  const std::string command = Trim("LIST " + Trim(mask));
  RequireOneLine(command);
  // A full listing replaces the listing file and goes into it line by line as it arrives,
  // so no listing, however long, is ever held in memory.
  std::optional<TLineWriter> listingFile;
  if (full) listingFile.emplace(RemoteDirPath);

  std::exception_ptr failure;
  bool complete = false;
  try {
    OpenDataSocket();
    ClearIncoming();
    AnnounceDataPort(ctListDirectory, full);
    if (full) ReportStatus(1, "LIST " + mask);
    OpeningReply(command);
    if (Refused(LastReply)) {
      if (Unsupported(ReplyCode)) OnUnSupportedFunction(ctListDirectory);
      Fail(ctListDirectory, LastReply);
    }
    TransferSize = ParseByteCount(LastReply);
    OnTransactionStart(this);
    AcceptDataConnection();
    if (TerminateRequested()) Canceled = true;
    if (!Canceled && !TimeoutExpired) ReadListingLines(listingFile ? &*listingFile : nullptr);
    OnTransactionStop(this);
    DataSocket->RequestCloseSocket();
    complete = true;
    if (!Canceled && !TimeoutExpired && full) ReportStatus(1, "Received " + std::to_string(TransferSize) + " Bytes");
    // The final reply's number is not judged; a 1xx reply before it is read past, so that
    // the final one answers no later command.
    if (!Canceled && !TimeoutExpired) ListingReply = ReadWholeReply(full);
  } catch (const Exception&) {
    failure = std::current_exception();
  }

  FreeDataSocket();
  if (!full) {
    if (failure) std::rethrow_exception(failure);
    return;
  }
  listingFile->Close();
  if (!Canceled && !TimeoutExpired) {
    DetectListingFormat();
    FileListing(mask, cacheKey);
  }
  if (complete) OnSuccess(ctListDirectory);
  if (failure) std::rethrow_exception(failure);
}

// Takes the listing line by line until the server has closed the data connection and
// every byte is read; a cancelled read ends it with what has come so far. A full listing
// writes its non-blank lines to the listing file.
void TFtpClient::ReadListingLines(TLineWriter* listingFile) {
  int64_t received = 0;
  for (;;) {
    WaitUntil([this] { return DataSocket->IncomingSize() > 0 || !DataSocket->Connected || TimeoutExpired; }, false,
              DataSocket);
    // While lines keep coming the wait returns at once, without looking at a termination
    // request: the listing looks here, so that a close ends it instead of filing it.
    if (TerminateRequested()) Canceled = true;
    if (Canceled || TimeoutExpired || DataSocket->IncomingSize() == 0) break;
    std::string line = DataSocket->ReadLine();
    if (line.empty()) break;
    received += static_cast<int64_t>(line.size());
    if (line.size() > 2 && line.back() == '\n') {
      line.pop_back();
      if (line.back() == '\r') line.pop_back();
    }
    if (!IsBlank(line)) {
      if (listingFile)
        listingFile->Write(line);
      else
        LastListingLine = line;
    }
    OnListItem(line);
  }
  TransferSize = received;
}

void TFtpClient::DetectListingFormat() {
  if (ListingFormat != lfUnknown) return;
  PumpMessages();
  ListingFormat = lfDetecting;
  try {
    // A listing without a line (nothing there, or a refusal) tells no layout: the next
    // listing that has one tells it.
    TLineReader lines(RemoteDirPath);
    std::string sample;
    while (lines.Next(sample) && IsBlank(sample)) {
    }
    ListingFormat = IsBlank(sample) ? lfUnknown : DetectListingFormatOf({sample});
  } catch (const Exception&) {
  }
  if (ListingFormat == lfDetecting) ListingFormat = lfUnix;
}

// Reads the listing file back line by line, copies it to the cache when a key is given,
// and files every line.
void TFtpClient::FileListing(const std::string& mask, const std::string& cacheKey) {
  TLineReader lines(RemoteDirPath);
  std::optional<TLineWriter> cache;
  if (!cacheKey.empty()) cache.emplace(ListingCacheFileName(cacheKey, mask));
  for (std::string line; lines.Next(line);) {
    if (cache) cache->Write(line);
    FileListingLine(line, mask);
  }
  if (cache) cache->Close();
}

// One line of the listing: an entry the mask lets through goes into the directory or the
// file lists; every other line adds nothing.
void TFtpClient::FileListingLine(const std::string& raw, const std::string& mask) {
  std::string name, size, date, attributes, dateWritten;
  bool isDirectory = false;
  if (!ParseListingEntry(raw, name, size, date, attributes, isDirectory, dateWritten)) return;
  if (!IsBlank(mask) && !MatchesFileMask(name, mask)) return;
  if (isDirectory) {
    DirNames.push_back(EntryName(name, attributes));
    DirSizes.push_back(size);
    DirDates.push_back(date);
    DirAttributes.push_back(attributes);
    DirLinkNames.emplace_back();
  } else {
    FileNames.push_back(EntryName(name, attributes));
    FileSizes.push_back(size);
    FileDates.push_back(date);
    FileAttributes.push_back(attributes);
    FileLinkNames.emplace_back();
    FileDatesWritten.push_back(dateWritten);
  }
}

bool TFtpClient::ParseListingEntry(const std::string& raw, std::string& name, std::string& size, std::string& date,
                                   std::string& attributes, bool& isDirectory, std::string& dateWritten) const {
  if (IsBlank(raw)) return false;
  const std::string line = ListingFormat == lfUnix ? FillUnixLinkCount(raw) : raw;
  return ParseListingLine(ListingFormat, line, name, size, date, attributes, isDirectory, &dateWritten) &&
         !IsBlank(name);
}

std::optional<TListedFile> TFtpClient::ListedFile(const std::string& name) {
  TLineReader lines(RemoteDirPath);
  std::optional<TListedFile> caseAside;  // the first line naming it so
  std::string listed, size, date, attributes, dateWritten;
  bool isDirectory = false;
  for (std::string line; lines.Next(line);) {
    if (!ParseListingEntry(line, listed, size, date, attributes, isDirectory, dateWritten) || isDirectory) continue;
    const std::string entry = EntryName(listed, attributes);
    if (entry == name) return TListedFile{ParseInteger(size), dateWritten};
    if (!caseAside && SameText(entry, name)) caseAside = TListedFile{ParseInteger(size), dateWritten};
  }
  return caseAside;
}

std::string TFtpClient::ListingCacheFileName(const std::string& cacheKey, const std::string& mask) const {
  std::string name = Host + "/" + UserID + "/" + cacheKey + "/" + mask;
  for (char& c : name) {
    if (std::string_view(" &./<>\\^|").find(c) != std::string_view::npos) c = '_';
    if (std::string_view("*:?").find(c) != std::string_view::npos) c = '!';
  }
  return ExeDir() + "dircache/" + name;
}

// ---- transfers ----
//
// One transfer: listen, "PORT", the command, accept, move the file, close the data
// connection, then the final reply, which alone makes the transfer a success.

void TFtpClient::DownloadFile(const std::string& remoteName, const std::string& localPath) {
  Transfer(TransferKind::Download, remoteName, localPath);
}

void TFtpClient::ResumeDownload(const std::string& remoteName, const std::string& localPath) {
  const std::string local = localPath.empty() ? remoteName : localPath;
  // Nothing to continue: a resume of a file that was never created starts from byte 0.
  Transfer(FileExists(local) ? TransferKind::ResumeDownload : TransferKind::Download, remoteName, local);
}

void TFtpClient::UploadFile(const std::string& localPath, const std::string& remoteName) {
  Transfer(TransferKind::Upload, remoteName, localPath);
}

void TFtpClient::AppendUpload(const std::string& localPath, const std::string& remoteName) {
  Transfer(TransferKind::Append, remoteName, localPath);
}

void TFtpClient::Transfer(TransferKind kind, const std::string& remoteName, const std::string& localPath,
                          int64_t sendFrom) {
  const bool download = kind == TransferKind::Download || kind == TransferKind::ResumeDownload;
  const TCmdType type = download ? ctDownload : ctUpload;
  Canceled = false;
  RequireConnection();
  RequireOneLine(TransferCommand(kind, remoteName, localPath));

  const std::string target = download && localPath.empty() ? remoteName : localPath;
  std::exception_ptr failure;
  bool succeeded = false;
  try {
    OpenDataSocket();
    ClearIncoming();
    int64_t resumeOffset = 0;
    std::unique_ptr<TFileStream> source;  // an upload's file: measured now, sent below
    if (kind == TransferKind::ResumeDownload) {
      resumeOffset = TFileStream(localPath, FileMode::OpenRead).Size();
    } else if (!download) {
      source = std::make_unique<TFileStream>(localPath, FileMode::OpenRead);
      TransferSize = std::max<int64_t>(source->Size() - sendFrom, 0);
    }

    AnnounceDataPort(type, true);

    DataSocket->TextType = transferType_ == kAsciiType;
    if (download && OnPacketRecvd) DataSocket->OnPacketRecvd = OnPacketRecvd;
    if (!download && OnPacketSent) DataSocket->OnPacketSent = OnPacketSent;

    const std::optional<int64_t> announced = SendTransferCommand(kind, remoteName, localPath, resumeOffset);
    AcceptDataConnection();
    if (kind == TransferKind::ResumeDownload) ResumeDownloadMode = true;
    OnTransactionStart(this);

    if (!Canceled && !TimeoutExpired) {
      if (download) {
        DataSocket->CaptureFile(target);
      } else if (kind == TransferKind::Upload) {
        try {
          DataSocket->SendFile(std::move(source), sendFrom, TransferSize);
        } catch (const Exception&) {
          throw Exception("Transfer failed...");
        }
        if (TimeoutExpired) throw Exception("Transfer timed out...");
      } else {
        DataSocket->SendFile(std::move(source), sendFrom, TransferSize);
      }
    }
    OnTransactionStop(this);
    // An upload's data connection ends gracefully so the server gets every byte.
    if (!download) ws::setlinger(DataSocket->SocketHandle, 0, 0);
    DataSocket->RequestCloseSocket();
    if (download) {
      TransferSize = DataSocket->ReceivedByteCount;
      ReportStatus(1, "Received " + std::to_string(TransferSize) + " Bytes");
    }
    ReadFinalReply(type);
    if (download)
      CheckReceivedData(target, resumeOffset, announced);
    else
      CheckSentData();
    succeeded = true;
  } catch (const Exception&) {
    failure = std::current_exception();
  }

  if (kind == TransferKind::ResumeDownload) ResumeDownloadMode = false;
  FreeDataSocket();
  if (succeeded) OnSuccess(type);
  if (download && Canceled) DrainReply();
  if (failure) std::rethrow_exception(failure);
}

std::string TFtpClient::TransferCommand(TransferKind kind, const std::string& remoteName,
                                        const std::string& localPath) {
  switch (kind) {
    case TransferKind::Upload: return "STOR " + (remoteName.empty() ? FileNameOfPath(localPath) : remoteName);
    case TransferKind::Append: return "APPE " + (remoteName.empty() ? FileNameOfPath(localPath) : remoteName);
    default: return "RETR " + remoteName;
  }
}

std::optional<int64_t> TFtpClient::SendTransferCommand(TransferKind kind, const std::string& remoteName,
                                                       const std::string& localPath, int64_t resumeOffset) {
  const std::string command = TransferCommand(kind, remoteName, localPath);
  if (kind == TransferKind::Upload || kind == TransferKind::Append) {
    ReportStatus(1, command.substr(0, 5) + (remoteName.empty() ? localPath : remoteName));
    OpeningReply(command);
    if (Refused(LastReply)) {
      if (Unsupported(ReplyCode)) OnUnSupportedFunction(ctUpload);
      Fail(ctUpload, LastReply);
    }
    return std::nullopt;
  }

  const bool resume = kind == TransferKind::ResumeDownload;
  ReportStatus(1, (resume ? "REST RETR " : "RETR ") + remoteName);
  TransferSize = 0;
  if (resume) {
    Transaction("REST " + std::to_string(resumeOffset));
    if (Rejected(LastReply)) Fail(ctDownload, LastReply);
  }
  // The reply may run over several lines; the size may stand on any of them.
  const std::string first = Exchange(command);
  TransferSize = ParseByteCount(first);
  std::optional<int64_t> announced = AnnouncedSize(first);
  const std::string reply = SkipContinuationLines(first, [&](const std::string& line) {
    if (TransferSize == 0) TransferSize = ParseByteCount(line);
    if (!announced) announced = AnnouncedSize(line);
  });
  if (Refused(reply)) {
    if (!resume && Unsupported(ReplyCode)) OnUnSupportedFunction(ctDownload);
    Fail(ctDownload, reply);
  }
  return announced;
}

// The server's word on the transfer, read to the end of its reply. Without it (cancelled,
// timed out, connection gone) the transfer has failed, whatever arrived on the data
// connection; a 1xx reply is not the word yet, and only a 2xx one confirms.
void TFtpClient::ReadFinalReply(TCmdType type) {
  if (TimeoutExpired) throw ESockError("Connection Timed Out");
  if (Canceled) throw EAbortError();
  const std::string reply = ReadWholeReply();
  if (TimeoutExpired) throw ESockError("Connection Timed Out");
  if (Canceled) throw EAbortError();
  if (!Confirms(reply)) Fail(type, reply);
}

// A download whose data connection broke has failed, whatever the server's word on it; in
// image type so has one whose bytes do not add up to the size the server announced.
// Bytes beyond that size are no part of the file: the local file is cut back, so that a
// resume never continues behind them. After a resume it cannot be told whether the server
// announced the whole file or the rest of it: the cut goes to the announced size, before
// which every byte is good either way.
void TFtpClient::CheckReceivedData(const std::string& localPath, int64_t resumeOffset,
                                   std::optional<int64_t> announced) {
  if (DataSocket->ReceiveError)
    throw ESockError("Data connection failed: " + LookupErrorMessage(DataSocket->ReceiveError));
  if (transferType_ != kImageType || !announced) return;
  const int64_t received = DataSocket->ReceivedByteCount;
  // After a resume a server announces either the whole file or what is left of it.
  if (received == *announced || (resumeOffset > 0 && resumeOffset + received == *announced)) return;
  if (received > *announced) TFileStream(localPath, FileMode::OpenWrite).SetSize(*announced);
  throw Exception("Received " + std::to_string(received) + " Bytes, " + std::to_string(*announced) +
                  " announced");
}

// An upload sends exactly the bytes its file had when its send began (what is added
// meanwhile stays for a later send). A file cut short meanwhile could not give them all:
// what went is no whole copy of it, in either type.
void TFtpClient::CheckSentData() {
  if (DataSocket->TransferSize == TransferSize) return;
  throw Exception("Sent " + std::to_string(DataSocket->TransferSize) + " Bytes, " + std::to_string(TransferSize) +
                  " in the file");
}

// The rest of the file is read from the offset on as it is sent: nothing is written beside
// it, so a source in a read-only folder resumes, and no file of the user's is touched.
void TFtpClient::ResumeUpload(const std::string& localPath, const std::string& remoteName, int64_t offset) {
  if (offset < 0) throw EInOutError(EINVAL);
  Transfer(TransferKind::Append, Trim(remoteName).empty() ? FileNameOfPath(localPath) : remoteName, localPath, offset);
}

void TFtpClient::DrainReply() {
  Canceled = false;
  const uint32_t start = GetTickCount();
  std::string text;
  for (;;) {
    // What is buffered, 65535 bytes at the most: Read(0) would fail on more.
    text = IncomingSize() ? Read(static_cast<uint16_t>(std::min<size_t>(IncomingSize(), 65535))) : "";
    const uint32_t elapsed = TicksSince(start);
    if (!text.empty() || elapsed > 950) break;
    Application.WaitAndPump(static_cast<int>(951 - elapsed));
  }
  ReportStatus(1, text);
}
