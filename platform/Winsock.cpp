// The Windows Sockets calls over non-blocking POSIX sockets, and the asynchronous host
// lookup on helper threads.
#include "platform/Winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/EventLoop.h"
#include "platform/Exceptions.h"

namespace {

thread_local int lastError = 0;
int startups = 0;

int Fail(int winsockError) {
  lastError = winsockError;
  return SOCKET_ERROR;
}
int FailErrno() { return Fail(WinsockErrorFromErrno(errno)); }

// The largest receive buffer a program may ask for (net.core.rmem_max); 0 when unknown.
int64_t LargestReceiveBuffer() {
  std::ifstream limit("/proc/sys/net/core/rmem_max");
  int64_t bytes = 0;
  return limit >> bytes ? bytes : 0;
}

// The pipe through which recvfile moves bytes from a socket into a file, made on first use:
// the sockets all live on one thread, and the pipe is empty between two calls.
struct SplicePipe {
  int out = -1;  // read end
  int in = -1;   // write end
};
thread_local SplicePipe splicePipe;

bool OpenSplicePipe() {
  if (splicePipe.in >= 0) return true;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // As much per call as a recv of a data connection takes; where not allowed, 64 KiB.
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  splicePipe = {ends[0], ends[1]};
  return true;
}

void CloseSplicePipe() {
  close(splicePipe.out);
  close(splicePipe.in);
  splicePipe = {};
}

}  // namespace

int WinsockErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return 10000 + err;
  }
}

int WSAStartup(uint16_t versionRequested, WSAData* data) {
  if (LoWord(versionRequested) == 0) return Fail(WSAEINVAL);
  // A peer that has gone is an error of the call (WSAECONNRESET), never a signal.
  if (startups++ == 0) signal(SIGPIPE, SIG_IGN);
  if (data) {
    *data = WSAData{};
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    std::strncpy(data->szDescription, "Sockets over POSIX TCP/IP", sizeof data->szDescription - 1);
    std::strncpy(data->szSystemStatus, "Running", sizeof data->szSystemStatus - 1);
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
  }
  return 0;
}

int WSACleanup() {
  if (startups == 0) return Fail(WSANOTINITIALISED);
  --startups;
  return 0;
}

int WSAGetLastError() { return lastError; }
void WSASetLastError(int error) { lastError = error; }

namespace ws {

SOCKET socket(int af, int type, int protocol) {
  if (af != AF_INET || type != SOCK_STREAM) return Fail(WSAEINVAL);
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (s < 0) return FailErrno();
  runtime::WatchSocket(s, runtime::SocketState::Fresh);
  return s;
}

int connect(SOCKET s, const sockaddr_in* addr, int len) {
  if (::connect(s, reinterpret_cast<const sockaddr*>(addr), static_cast<socklen_t>(len)) == 0 ||
      errno == EINPROGRESS) {
    runtime::SetSocketState(s, runtime::SocketState::Connecting);
    return Fail(WSAEWOULDBLOCK);
  }
  switch (errno) {
    case ECONNREFUSED: case ENETUNREACH: case EHOSTUNREACH: case ETIMEDOUT: case EADDRNOTAVAIL:
      // A connect that is refused at once still reports through its FD_CONNECT notice.
      runtime::FailConnect(s, WinsockErrorFromErrno(errno));
      return Fail(WSAEWOULDBLOCK);
    default:
      return FailErrno();
  }
}

int bind(SOCKET s, const sockaddr_in* addr, int len) {
  if (::bind(s, reinterpret_cast<const sockaddr*>(addr), static_cast<socklen_t>(len)) != 0) return FailErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (::listen(s, backlog) != 0) return FailErrno();
  runtime::SetSocketState(s, runtime::SocketState::Listening);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr_in* addr, int* len) {
  sockaddr_in peer{};
  socklen_t plen = sizeof peer;
  int a = ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
  runtime::RearmSocket(s, FD_ACCEPT);
  if (a < 0) return FailErrno();
  if (addr) *addr = peer;
  if (len) *len = static_cast<int>(plen);
  runtime::WatchAccepted(s, a);
  return a;
}

int recv(SOCKET s, void* buf, int len, int flags) {
  runtime::RearmSocket(s, FD_READ);
  ssize_t n = ::recv(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return FailErrno();
  return static_cast<int>(n);
}

int recvfile(SOCKET s, int file, int len) {
  if (!OpenSplicePipe()) return FailErrno();
  runtime::RearmSocket(s, FD_READ);
  const ssize_t n = ::splice(s, nullptr, splicePipe.in, nullptr, static_cast<size_t>(len), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n < 0) return FailErrno();
  for (ssize_t left = n; left > 0;) {
    const ssize_t moved = ::splice(splicePipe.out, nullptr, file, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      const int error = moved < 0 ? errno : EIO;
      CloseSplicePipe();  // with the bytes that did not go
      throw EInOutError(error);
    }
    left -= moved;
  }
  return static_cast<int>(n);
}

int send(SOCKET s, const void* buf, int len, int flags) {
  ssize_t n = ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) runtime::RearmSocket(s, FD_WRITE);
    return FailErrno();
  }
  return static_cast<int>(n);
}

int closesocket(SOCKET s) {
  runtime::ForgetSocket(s);
  if (::close(s) != 0) return FailErrno();
  return 0;
}

int getsockname(SOCKET s, sockaddr_in* addr, int* len) {
  socklen_t l = sizeof(sockaddr_in);
  if (::getsockname(s, reinterpret_cast<sockaddr*>(addr), &l) != 0) return FailErrno();
  if (len) *len = static_cast<int>(l);
  return 0;
}

int getpeername(SOCKET s, sockaddr_in* addr, int* len) {
  socklen_t l = sizeof(sockaddr_in);
  if (::getpeername(s, reinterpret_cast<sockaddr*>(addr), &l) != 0) return FailErrno();
  if (len) *len = static_cast<int>(l);
  return 0;
}

int setlinger(SOCKET s, uint16_t onoff, uint16_t seconds) {
  linger l{onoff, seconds};
  if (::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return FailErrno();
  return 0;
}

void growrcvbuf(SOCKET s, int bytes) {
  static const int64_t largest = LargestReceiveBuffer();
  if (largest < bytes) return;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

uint32_t inet_addr(const char* text) { return ::inet_addr(text); }

std::string inet_ntoa(in_addr addr) {
  char buf[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &addr, buf, sizeof buf) ? buf : "";
}

}  // namespace ws

int WSAAsyncSelect(SOCKET s, HWND wnd, UINT msg, long events) {
  runtime::SelectSocket(s, wnd, msg, events);
  return 0;
}

// ---- asynchronous host lookup ----
namespace {

// Shared by the GUI thread and one lookup thread. The thread writes the result and posts
// the completion under the mutex, and only while the lookup is not abandoned, so a
// cancelled lookup can neither write into a freed buffer nor complete later.
struct Lookup {
  std::mutex m;
  bool abandoned = false;
  HWND wnd;
  UINT msg;
  char* buf;
  int buflen;
};

std::mutex lookupsMutex;
std::unordered_map<HANDLE, std::shared_ptr<Lookup>> lookups;
HANDLE lastLookup = 0;
// Completions posted and not yet dispatched: their records stay so that a cancel can still
// take the completion out of the queue.
std::atomic<int> completionsQueued{0};

void RunLookup(HANDLE handle, std::shared_ptr<Lookup> lookup, std::string name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
  std::vector<in_addr> addrs;
  if (rc == 0)
    for (addrinfo* a = result; a; a = a->ai_next)
      addrs.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
  if (result) freeaddrinfo(result);

  std::lock_guard<std::mutex> lock(lookup->m);
  if (lookup->abandoned) return;
  int error = 0;
  size_t bytes = 0;
  if (addrs.empty()) {
    error = rc == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
  } else {
    bytes = offsetof(HostEntry, addr) + addrs.size() * sizeof(in_addr);
    if (bytes > static_cast<size_t>(lookup->buflen)) {
      error = WSAENOBUFS;
      bytes = 0;
    } else {
      HostEntry* entry = reinterpret_cast<HostEntry*>(lookup->buf);
      entry->h_addrtype = AF_INET;
      entry->h_length = 4;
      entry->count = static_cast<uint32_t>(addrs.size());
      std::memcpy(entry->addr, addrs.data(), addrs.size() * sizeof(in_addr));
    }
  }
  ++completionsQueued;
  PostMessage(lookup->wnd, lookup->msg, handle, MakeLong(static_cast<uint16_t>(bytes), static_cast<uint16_t>(error)));
  lookup->abandoned = true;  // done: a late cancel has nothing left to stop
}

}  // namespace

HANDLE WSAAsyncGetHostByName(HWND wnd, UINT msg, const char* name, char* buf, int buflen) {
  auto lookup = std::make_shared<Lookup>();
  lookup->wnd = wnd;
  lookup->msg = msg;
  lookup->buf = buf;
  lookup->buflen = buflen;
  HANDLE handle;
  {
    std::lock_guard<std::mutex> lock(lookupsMutex);
    handle = ++lastLookup;
    lookups[handle] = lookup;
  }
  try {
    std::thread(RunLookup, handle, lookup, std::string(name)).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(lookupsMutex);
    lookups.erase(handle);
    Fail(WSAENOBUFS);
    return 0;
  }
  return handle;
}

int WSACancelAsyncRequest(HANDLE request) {
  std::shared_ptr<Lookup> lookup;
  {
    std::lock_guard<std::mutex> lock(lookupsMutex);
    auto it = lookups.find(request);
    if (it == lookups.end()) return Fail(WSAEINVAL);
    lookup = it->second;
    lookups.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(lookup->m);
    lookup->abandoned = true;
  }
  // A completion posted just before the cancel must not count either.
  runtime::RemoveQueued([&](const runtime::QueuedMessage& m) {
    const bool completion = m.wnd == lookup->wnd && m.msg == lookup->msg && m.wParam == request;
    if (completion) --completionsQueued;
    return completion;
  });
  return 0;
}

void runtime::ForgetDispatchedLookup(const QueuedMessage& m) {
  if (completionsQueued.load() == 0) return;
  std::lock_guard<std::mutex> lock(lookupsMutex);
  const auto it = lookups.find(m.wParam);
  if (it == lookups.end() || it->second->wnd != m.wnd || it->second->msg != m.msg) return;
  lookups.erase(it);
  --completionsQueued;
}
