// TFtpClient: the client side of FTP in active mode over a TSocketComponent.
//
// The component's own socket is the control connection. Each listing and each transfer
// makes a plain TSocketComponent for its data connection (DataSocket): it listens on the
// control connection's local address, is announced with "PORT", accepts the server's
// connection (only from the control connection's peer) and is freed when the operation
// ends. Every failure is an exception; a reply that reports failure goes through the
// failure rule (OnFailure may mark it handled) and otherwise raises FTPException with
// the reply line. A reply is read to its end (RFC 959 4.2), and a line without a reply
// code fails it. A transfer counts as done only when the server's final reply confirms it
// (2xx), its data connection did not break, and in image type the bytes received add up
// to the size the server announced. A command that holds a NUL, CR or LF is never sent.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ftp/ListingParser.h"
#include "ftp/SocketComponent.h"
#include "platform/Files.h"

// The kind of operation passed to OnFailure, OnSuccess and OnUnSupportedFunction.
enum TCmdType : uint8_t {
  ctChangeDirectory = 0,
  ctMakeDirectory = 1,
  ctDeleteFile = 2,
  ctRemoveDirectory = 3,
  ctListDirectory = 4,
  ctDownload = 8,
  ctUpload = 9,
  ctOtherCommand = 14,
  ctPrintDirectory = 15,
};

// How the login goes through a proxy.
enum TMFtpProxyType : uint8_t {
  proxyUserAfterLogin = 0,      // USER user@host, PASS password
  proxyProxyUserLoginUser = 1,  // USER proxyuser, PASS proxypass, USER user@host, PASS password
};

// A reply that reports failure; the message is the reply's first line with its CR LF.
class FTPException : public Exception {
 public:
  using Exception::Exception;
};

using TFailureEvent = TEvent<bool&, TCmdType>;
using TSuccessEvent = TEvent<TCmdType>;
using TUnsupportedEvent = TEvent<TCmdType>;
using TFtpListItem = TEvent<const std::string&>;

// What a listing line tells of a file: its size (nothing when the line gives no number) and
// its date text as the server wrote it.
struct TListedFile {
  std::optional<int64_t> Size;
  std::string Date;
  bool operator==(const TListedFile&) const = default;
};

// The listing file "Remote.dir" beside the executable, shared by every client.
extern std::string RemoteDirPath;
// The last non-blank line of a listing that is not full.
extern std::string LastListingLine;

// The command kind of a command line: by its first word, with case.
TCmdType ClassifyCommand(const std::string& command);

class TFtpClient : public TSocketComponent {
 public:
  explicit TFtpClient(TComponent* owner = nullptr);
  ~TFtpClient() override;

  // Connects and logs in; returns at once while connected.
  void Connect() override;
  // Sends "QUIT" when connected and closes the control connection, also when the reply
  // reports failure (raised afterwards).
  void Disconnect() override;
  // The socket's exchange, then the rest of the reply and, after a 1xx reply, the next
  // one; returns the first line of the final reply, or "421 Disconnected" when the control
  // connection closed before its end.
  std::string Transaction(const std::string& command) override;
  // Cancels and closes a running data connection; the operation that made it frees it.
  void AbortTransfer() override;

  void SendCommand(const std::string& command);
  void ChangeDirectory(const std::string& directory);
  void DeleteRemoteFile(const std::string& name);
  // 1 "TYPE A", 2 "TYPE I", 3 "TYPE L 8"; any other code sends nothing.
  void SetTransferType(int code);
  int64_t DataBytesReceived() const;
  int64_t DataBytesSent() const;
  // Reads and reports the further lines of the reply that begins with `first`, to its last
  // line, passing each to eachLine; returns as Transaction does. A cancel or a time-out
  // ends it early.
  std::string SkipContinuationLines(const std::string& first,
                                    const std::function<void(const std::string&)>& eachLine = {});

  // Lists the remote folder filtered by the mask. A full listing writes its non-blank lines
  // to "Remote.dir" as they arrive and then files the entries into the ten lists, reading
  // the file back line by line; a cache key also saves a copy under dircache.
  void ListDirectory(const std::string& mask, bool full, const std::string& cacheKey);
  std::string ListingCacheFileName(const std::string& cacheKey, const std::string& mask) const;
  // Sets ListingFormat from the first non-blank line of "Remote.dir" while it is still
  // unknown; a listing without such a line leaves it unknown.
  void DetectListingFormat();
  // The line "Remote.dir" gives the file of this name, found without the mask filter: a name
  // with "*" or "?" is no other file's, a name without a dot is found. The line with exactly
  // this name decides, else the first that names it letter case aside (as a server that
  // ignores case lists it). Nothing when no file line names it.
  std::optional<TListedFile> ListedFile(const std::string& name);

  void DownloadFile(const std::string& remoteName, const std::string& localPath);
  // Continues the local file from its end ("REST" with its size); a local file that does
  // not exist is downloaded whole.
  void ResumeDownload(const std::string& remoteName, const std::string& localPath);
  void UploadFile(const std::string& localPath, const std::string& remoteName);
  void AppendUpload(const std::string& localPath, const std::string& remoteName);
  // Appends the local file from offset on to the remote file (a blank remote name: the
  // local file's name).
  void ResumeUpload(const std::string& localPath, const std::string& remoteName, int64_t offset);
  // Reads what the control connection still has to say, for at most 0.9504 seconds.
  void DrainReply();

  std::string UserID;
  std::string Password;  // sent only inside "PASS" lines, never reported
  std::string ProxyUser;
  std::string ProxyPassword;
  TMFtpProxyType ProxyType = proxyUserAfterLogin;
  bool DoAListing = false;
  bool Passive = false;  // data connections are always active
  bool RetrievingList = false;
  uint8_t ListingFormat = lfUnknown;
  // The first line of the last listing's final reply; "" when none was read (the listing
  // was refused, cancelled or timed out).
  std::string ListingReply;
  TSocketComponent* DataSocket = nullptr;

  TNotifyEvent OnTransactionStart;
  TNotifyEvent OnTransactionStop;
  TSuccessEvent OnSuccess;
  TFailureEvent OnFailure;
  THandlerEvent OnAuthenticationNeeded;
  THandlerEvent OnAuthenticationFailed;  // nothing fires it
  TFtpListItem OnListItem;
  TNotifyEvent OnConnect;  // after a completed login
  TUnsupportedEvent OnUnSupportedFunction;

  std::vector<std::string> DirNames, DirSizes, DirDates, DirAttributes, DirLinkNames;
  std::vector<std::string> FileNames, FileSizes, FileDates, FileAttributes, FileLinkNames;
  // Parallel to FileNames: each date as the line writes it (see ParseListingLine).
  std::vector<std::string> FileDatesWritten;

 private:
  enum class TransferKind { Download, ResumeDownload, Upload, Append };
  // One command line, refused when it is not one line, and the first line of its reply.
  std::string Exchange(const std::string& command);
  // The exchange of a command that opens a data connection: its 1xx reply is the opening
  // of the transfer, read to its end like any other reply.
  std::string OpeningReply(const std::string& command);
  std::string ProxiedUserLine() const;
  // One whole reply, and the next one after a 1xx reply; returns as Transaction does.
  // Each reply's first line is reported when `report` holds.
  std::string ReadWholeReply(bool report = true);

  // sendFrom: where in an upload's file the bytes to send begin.
  void Transfer(TransferKind kind, const std::string& remoteName, const std::string& localPath,
                int64_t sendFrom = 0);
  static std::string TransferCommand(TransferKind kind, const std::string& remoteName, const std::string& localPath);
  // Sends the transfer's commands; returns the size a download's reply announced.
  std::optional<int64_t> SendTransferCommand(TransferKind kind, const std::string& remoteName,
                                             const std::string& localPath, int64_t resumeOffset);
  void ReadFinalReply(TCmdType type);
  void CheckReceivedData(const std::string& localPath, int64_t resumeOffset, std::optional<int64_t> announced);
  void CheckSentData();

  // The failure rule: returns when OnFailure marks the failure handled, else raises.
  void Fail(TCmdType type, const std::string& line);
  void JudgeLoginReply(const std::string& line);

  void OpenDataSocket();
  void AnnounceDataPort(TCmdType type, bool report);
  void AcceptDataConnection();
  void FreeDataSocket();
  in_addr PeerAddress();

  void ClearListing();
  void ReadListingLines(TLineWriter* listingFile);
  void FileListing(const std::string& mask, const std::string& cacheKey);
  void FileListingLine(const std::string& raw, const std::string& mask);
  // One non-blank line of the listing in its layout; false when it is no named entry.
  bool ParseListingEntry(const std::string& raw, std::string& name, std::string& size, std::string& date,
                         std::string& attributes, bool& isDirectory, std::string& dateWritten) const;

  int transferType_ = 0;  // the type the server took last on this connection; 0 not known
};
