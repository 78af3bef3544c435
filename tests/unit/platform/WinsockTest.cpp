// Winsock's notice rules over real loopback sockets, and the asynchronous host lookup.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Winsock.h"
#include "tests/support/PumpUntil.h"

namespace {

using namespace std::chrono;
// Message numbers that let the recorder tell socket notices from finished host lookups.
constexpr UINT kNotice = 1125;
constexpr UINT kLookupDone = 1126;

// For a socket notice, event is the low word and error the high word of lParam. For a lookup,
// event holds the request handle from wParam.
struct Notice {
  long event;
  int error;
};

// A hidden window that records every socket notice it receives.
class NoticeRecorder {
 public:
  NoticeRecorder() {
    wnd = CreateHiddenWindow("Recorder", "", [this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == kNotice) notices.push_back({LoWord(l), HiWord(l)});
      if (msg == kLookupDone) lookups.push_back({static_cast<long>(w), HiWord(l)});
      return 0;
    });
  }
  ~NoticeRecorder() { DestroyWindow(wnd); }
  // Counts the notices of one event. Last gives the newest one, or nullptr if there is none.
  int Count(long event) const {
    int n = 0;
    for (auto& x : notices) n += x.event == event;
    return n;
  }
  const Notice* Last(long event) const {
    for (auto it = notices.rbegin(); it != notices.rend(); ++it)
      if (it->event == event) return &*it;
    return nullptr;
  }
  HWND wnd;
  std::vector<Notice> notices;
  std::vector<Notice> lookups;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ws::inet_addr("127.0.0.1");
  return a;
}

// A plain POSIX listening socket on a free loopback port: the peer of the tests.
struct PosixListener {
  // Binding to port 0 lets the system choose a free port, and getsockname reads back which one it
  // chose.
  PosixListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~PosixListener() { ::close(fd); }
  int fd;
  uint16_t port;
};

uint16_t FreePortNobodyListensOn() {
  PosixListener l;
  return l.port;  // closed when l goes: connecting there is refused
}

// A connected pair: `s` is ours (selected for every notice), `peer` a plain POSIX socket.
struct ConnectedPair {
  // The socket is selected for every event before connect, so the FD_CONNECT notice cannot be
  // missed. The peer is then accepted, and pumping until FD_CONNECT arrives means each test starts
  // connected.
  explicit ConnectedPair(NoticeRecorder& rec) {
    s = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    WSAAsyncSelect(s, rec.wnd, kNotice, FD_ALL_EVENTS);
    sockaddr_in a = Loopback(listener.port);
    ws::connect(s, &a, sizeof a);
    peer = ::accept(listener.fd, nullptr, nullptr);
    PumpUntil([&] { return rec.Count(FD_CONNECT) > 0; });
  }
  // peer is closed only if a test has not closed it already and set it to -1.
  ~ConnectedPair() {
    if (peer >= 0) ::close(peer);
    ws::closesocket(s);
  }
  PosixListener listener;
  SOCKET s;
  int peer;
};

TEST(Winsock, ConnectToARefusedPortReports10061) {
  NoticeRecorder rec;
  SOCKET s = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  WSAAsyncSelect(s, rec.wnd, kNotice, FD_ALL_EVENTS);
  sockaddr_in a = Loopback(FreePortNobodyListensOn());
  // A connect on a selected socket does not block. It returns SOCKET_ERROR with WSAEWOULDBLOCK and
  // reports the outcome later as an FD_CONNECT notice carrying the error.
  EXPECT_EQ(ws::connect(s, &a, sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_CONNECT) > 0; }));
  EXPECT_EQ(rec.Last(FD_CONNECT)->error, WSAECONNREFUSED);
  // Pumping a while longer checks that the refusal is reported once and not repeated.
  PumpFor(milliseconds(20));
  EXPECT_EQ(rec.Count(FD_CONNECT), 1);
  ws::closesocket(s);
}

TEST(Winsock, ConnectToAListeningPortReportsSuccessThenWrite) {
  NoticeRecorder rec;
  ConnectedPair pair(rec);
  ASSERT_NE(rec.Last(FD_CONNECT), nullptr);
  EXPECT_EQ(rec.Last(FD_CONNECT)->error, 0);
  // After a successful connect, exactly one FD_WRITE says the socket can send.
  EXPECT_TRUE(PumpUntil([&] { return rec.Count(FD_WRITE) == 1; }));
}

TEST(Winsock, OneReadNoticeUntilRecvIsCalledAgain) {
  NoticeRecorder rec;
  ConnectedPair pair(rec);
  // The first data raises one FD_READ. Data that follows before any recv must not raise another.
  ASSERT_EQ(::send(pair.peer, "abc", 3, 0), 3);
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_READ) == 1; }));
  ASSERT_EQ(::send(pair.peer, "def", 3, 0), 3);
  PumpFor(milliseconds(30));
  EXPECT_EQ(rec.Count(FD_READ), 1);  // more data, but no recv yet
  char buf[2];
  EXPECT_EQ(ws::recv(pair.s, buf, 2, 0), 2);  // data remains: a new notice follows
  EXPECT_TRUE(PumpUntil([&] { return rec.Count(FD_READ) == 2; }));
}

TEST(Winsock, WriteNoticeAfterASendThatWouldBlockOnceThePeerReads) {
  NoticeRecorder rec;
  ConnectedPair pair(rec);
  PumpUntil([&] { return rec.Count(FD_WRITE) == 1; });
  std::vector<char> block(65536, 'x');
  int sent;
  // Sends until the socket buffers are full. The loop stops at the first failure, whose error must
  // be WSAEWOULDBLOCK.
  while ((sent = ws::send(pair.s, block.data(), static_cast<int>(block.size()), 0)) > 0) {
  }
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  PumpFor(milliseconds(20));
  EXPECT_EQ(rec.Count(FD_WRITE), 1);  // still full: no notice yet
  // Draining the peer without blocking frees room. That re-arms FD_WRITE because a send had failed
  // with would-block.
  while (::recv(pair.peer, block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  EXPECT_TRUE(PumpUntil([&] { return rec.Count(FD_WRITE) == 2; }));
}

TEST(Winsock, CloseNoticeOnceWithUnreadDataStillReadable) {
  NoticeRecorder rec;
  ConnectedPair pair(rec);
  // The peer sends and then closes cleanly, so FD_CLOSE arrives once with error 0. The four bytes
  // sent before it stay readable, and only then does recv return 0.
  ASSERT_EQ(::send(pair.peer, "tail", 4, 0), 4);
  ::close(pair.peer);
  pair.peer = -1;
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_CLOSE) == 1; }));
  PumpFor(milliseconds(30));
  EXPECT_EQ(rec.Count(FD_CLOSE), 1);
  EXPECT_EQ(rec.Last(FD_CLOSE)->error, 0);
  char buf[16];
  EXPECT_EQ(ws::recv(pair.s, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(ws::recv(pair.s, buf, sizeof buf, 0), 0);
}

TEST(Winsock, CloseIsToldAfterTheDataThatCameWithIt) {
  NoticeRecorder rec;
  ConnectedPair pair(rec);
  ASSERT_EQ(::send(pair.peer, "221 Goodbye\r\n", 13, 0), 13);
  ::close(pair.peer);
  pair.peer = -1;
  // Let data and close both arrive before anything is taken in.
  std::this_thread::sleep_for(milliseconds(20));
  // A zero timeout handles only what is pending. Data and close have both arrived, yet only
  // FD_READ is delivered: FD_CLOSE waits until recv has taken the data, so a handler sees the
  // reply before the close.
  Application.WaitAndPump(0);
  EXPECT_EQ(rec.Count(FD_READ), 1);
  EXPECT_EQ(rec.Count(FD_CLOSE), 0);
  char buf[32];
  EXPECT_EQ(ws::recv(pair.s, buf, sizeof buf, 0), 13);
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_CLOSE) == 1; }));
  EXPECT_EQ(rec.Count(FD_READ), 1);
}

TEST(Winsock, AcceptNoticeReArmedByAccept) {
  NoticeRecorder rec;
  SOCKET l = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(ws::bind(l, &a, sizeof a), 0);
  // Only FD_ACCEPT is selected, and it is selected before listen.
  WSAAsyncSelect(l, rec.wnd, kNotice, FD_ACCEPT);
  ASSERT_EQ(ws::listen(l, 4), 0);
  int len = sizeof a;
  ws::getsockname(l, &a, &len);
  // Plain connects succeed through the backlog of 4 without any accept, so two connections are
  // waiting.
  int c1 = ::socket(AF_INET, SOCK_STREAM, 0), c2 = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(c1, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::connect(c2, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_ACCEPT) == 1; }));
  PumpFor(milliseconds(20));
  EXPECT_EQ(rec.Count(FD_ACCEPT), 1);  // a second connection waits, but no accept yet
  sockaddr_in peer{};
  // len still holds the address size from getsockname. Accepting one connection re-arms FD_ACCEPT,
  // because the second one is still waiting.
  SOCKET s1 = ws::accept(l, &peer, &len);
  ASSERT_NE(s1, INVALID_SOCKET);
  EXPECT_EQ(peer.sin_addr.s_addr, ws::inet_addr("127.0.0.1"));
  EXPECT_TRUE(PumpUntil([&] { return rec.Count(FD_ACCEPT) == 2; }));
  ws::closesocket(s1);
  ws::closesocket(l);
  ::close(c1);
  ::close(c2);
}

TEST(Winsock, ClosedSocketHandleGivesNotASocket) {
  SOCKET s = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Once closesocket has run, the handle is expected to fail with WSAENOTSOCK.
  ws::closesocket(s);
  char c;
  EXPECT_EQ(ws::recv(s, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(HostLookup, LocalhostCompletes) {
  NoticeRecorder rec;
  // The buffer is aligned for HostEntry because the result is read back from it through
  // reinterpret_cast.
  alignas(HostEntry) char buf[1024];
  HANDLE h = WSAAsyncGetHostByName(rec.wnd, kLookupDone, "localhost", buf, sizeof buf);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(PumpUntil([&] { return !rec.lookups.empty(); }));
  // The completion message carries the request handle and an error of 0 for success.
  EXPECT_EQ(rec.lookups[0].event, static_cast<long>(h));
  EXPECT_EQ(rec.lookups[0].error, 0);
  auto* entry = reinterpret_cast<HostEntry*>(buf);
  ASSERT_GE(entry->count, 1u);
  EXPECT_EQ(entry->addr[0].s_addr, ws::inet_addr("127.0.0.1"));
}

TEST(HostLookup, AbandonedLookupNeverCompletesLater) {
  NoticeRecorder rec;
  // Odd rounds sleep before cancelling, so cancellation is tried both before and after the lookup
  // may have finished. Each buffer is freed right after the cancel.
  for (int i = 0; i < 20; ++i) {
    auto buf = std::make_unique<char[]>(1024);
    HANDLE h = WSAAsyncGetHostByName(rec.wnd, kLookupDone, "localhost", buf.get(), 1024);
    ASSERT_NE(h, 0u);
    if (i % 2) std::this_thread::sleep_for(milliseconds(2));  // sometimes after it finished
    WSACancelAsyncRequest(h);
    buf.reset();  // a late result must not write here
  }
  // Any completion that arrived late would show up in lookups during this pump.
  PumpFor(milliseconds(200));
  EXPECT_TRUE(rec.lookups.empty());
}

TEST(HostLookup, UnknownNameReportsAnError) {
  NoticeRecorder rec;
  alignas(HostEntry) char buf[1024];
  WSAAsyncGetHostByName(rec.wnd, kLookupDone, "no-such-host.invalid", buf, sizeof buf);
  // Failing to resolve the name is given up to 20 seconds.
  ASSERT_TRUE(PumpUntil([&] { return !rec.lookups.empty(); }, seconds(20)));
  EXPECT_NE(rec.lookups[0].error, 0);
}

}  // namespace
