// A Windows Sockets 1.1 interface over non-blocking POSIX sockets (IPv4, TCP).
//
// Calls fail with SOCKET_ERROR (or INVALID_SOCKET) and leave a Winsock error number for
// WSAGetLastError. WSAAsyncSelect delivers notices as messages to a window, with the socket
// in wParam and MakeLong(event, error) in lParam, under Winsock's rules:
//  - FD_READ once, then not again until recv is called (recv re-enables it);
//  - FD_WRITE after a connect completes and after a send that would block, once space is free;
//  - FD_CONNECT once, with the connect's error number (0 on success);
//  - FD_CLOSE once, when the peer closes; unread data stays readable;
//  - FD_ACCEPT when a connection waits; accept re-enables it.
// Readiness is taken in by the application's pump (Application.PumpMessages / WaitAndPump).
#pragma once
#include <arpa/inet.h>  // htons, ntohs
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/Messages.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;
constexpr long FD_ALL_EVENTS = 63;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_DATA = 11004;

struct WSAData {
  uint16_t wVersion = 0;
  uint16_t wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  uint16_t iMaxSockets = 0;
  uint16_t iMaxUdpDg = 0;
  char* lpVendorInfo = nullptr;
};

// The host entry an asynchronous lookup writes into the caller's buffer.
struct HostEntry {
  int16_t h_addrtype;
  int16_t h_length;
  uint32_t count;     // number of addresses that follow
  in_addr addr[1];    // count addresses, network byte order
};

int WSAStartup(uint16_t versionRequested, WSAData* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
int WinsockErrorFromErrno(int err);

namespace ws {
SOCKET socket(int af, int type, int protocol);
int connect(SOCKET s, const sockaddr_in* addr, int len);
int bind(SOCKET s, const sockaddr_in* addr, int len);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr_in* addr, int* len);
int recv(SOCKET s, void* buf, int len, int flags);
// recv into a file: up to len bytes go from the socket straight to the file's current
// position, without a copy in the caller's memory. A failure to write the file raises
// EInOutError (the bytes of that call are lost with it). The file must take splice(2):
// a regular file does.
int recvfile(SOCKET s, int file, int len);
int send(SOCKET s, const void* buf, int len, int flags);
int closesocket(SOCKET s);
int getsockname(SOCKET s, sockaddr_in* addr, int* len);
int getpeername(SOCKET s, sockaddr_in* addr, int* len);
// setsockopt(SOL_SOCKET, SO_LINGER, {onoff, seconds}).
int setlinger(SOCKET s, uint16_t onoff, uint16_t seconds);
// setsockopt(SOL_SOCKET, SO_RCVBUF, bytes) where the system allows a buffer that large;
// elsewhere the buffer stays with TCP's own tuning, which a smaller fixed one would cap.
// Set before listen, it passes to the accepted connections.
void growrcvbuf(SOCKET s, int bytes);
// The dotted address as a number in network byte order; INADDR_NONE when it is none.
uint32_t inet_addr(const char* text);
std::string inet_ntoa(in_addr addr);
}  // namespace ws

// Selects the notices of `events` for the socket, to `msg` of `wnd`; 0 withdraws them all.
int WSAAsyncSelect(SOCKET s, HWND wnd, UINT msg, long events);

using HANDLE = uintptr_t;
// Looks the name up on a helper thread; on completion writes a HostEntry into buf and
// posts msg to wnd with the handle in wParam and MakeLong(bytes, error) in lParam.
// Returns 0 and sets the last error when the lookup cannot be started.
HANDLE WSAAsyncGetHostByName(HWND wnd, UINT msg, const char* name, char* buf, int buflen);
// Abandons a lookup: its result is neither written nor posted afterwards.
int WSACancelAsyncRequest(HANDLE request);
