// TSocketComponent against peers on 127.0.0.1 that run on threads of their own.
#include "ftp/SocketComponent.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Timer.h"
#include "tests/support/PeerSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace std::chrono_literals;
// Bounds each wait of a peer thread, on a gate or a socket, so a test whose client side stalls
// ends the peer instead of leaving the thread blocked.
constexpr auto kPeerTimeout = 10s;

// Keeps the address in network byte order, as inet_addr returns it, ready for comparison with
// sin_addr.
in_addr Address(const char* dotted) {
  in_addr address;
  address.s_addr = ws::inet_addr(dotted);
  return address;
}

// getsockname reports the port the system chose when the socket was bound to port 0; ntohs turns
// it to host order.
uint16_t LocalPort(SOCKET s) {
  sockaddr_in local{};
  int length = sizeof local;
  ws::getsockname(s, &local, &length);
  return ntohs(local.sin_port);
}

// The message of the exception of class E that the action raises.
template <class E, class F>
std::string ErrorText(F action) {
  // Exceptions of any other type pass through to the test. "nothing raised" tells a completed
  // action apart from an exception whose message is empty.
  try {
    action();
  } catch (const E& e) {
    return e.Message;
  }
  return "nothing raised";
}

// Pumps messages until the condition holds; the watchdog ends a test that never gets there.
template <class F>
void PumpUntil(F done) {
  while (!done()) Application.WaitAndPump(2);
}

// Runs actions from the message queue, nested inside whichever wait pumps it next.
class Deferred {
 public:
  Deferred() {
    // The message's WPARAM is the action's index in actions_, so each posted message runs exactly
    // the action posted with it, in posting order. A deque keeps earlier actions in place while an
    // action being run posts more.
    wnd_ = CreateHiddenWindow("Deferred", "", [this](HWND, UINT, WPARAM index, LPARAM) -> LRESULT {
      actions_[index]();
      return 0;
    });
  }
  ~Deferred() { DestroyWindow(wnd_); }
  // Actions are never removed, so every index stays valid for the object's whole life.
  void Post(std::function<void()> action) {
    actions_.push_back(std::move(action));
    PostMessage(wnd_, WM_USER, actions_.size() - 1, 0);
  }

 private:
  HWND wnd_;
  std::deque<std::function<void()>> actions_;
};

// A signal from the GUI thread to a peer thread; made by the fixture's NewGate.
class Gate {
 public:
  // The flag is set under the mutex before notifying, so a waiter checking the predicate cannot
  // miss the opening.
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // After kPeerTimeout the wait ends the peer's part with an exception, so it does not block for
    // ever.
    if (!opened_.wait_for(lock, kPeerTimeout, [this] { return open_; })) throw PeerTimeout("the gate never opened");
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A plain socket bound to 127.0.0.1: without listen it refuses every connection; with a
// backlog of 0 and one connection waiting, it answers no further handshake.
class RawSocket {
 public:
  // Port 0 lets the system pick a free port, read back later by Port.
  RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = LoopbackAddress("127.0.0.1", 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~RawSocket() {
    ::close(filler_);
    ::close(fd_);
  }
  uint16_t Port() const { return LocalPort(fd_); }
  // With a backlog of 0, the filler's connection, never accepted, occupies the accept queue. A
  // later client's handshake then goes unanswered, so its connect can only time out.
  void FillAcceptQueue() {
    ::listen(fd_, 0);
    sockaddr_in address = LoopbackAddress("127.0.0.1", Port());
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

 private:
  int fd_;
  // Created for every RawSocket, but connected only by FillAcceptQueue.
  int filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
};

class SocketComponentTest : public testing::Test {
 protected:
  // Raising stop first ends peers blocked in socket waits, so the join cannot hang. Then the
  // application state and the global ResumeDownloadMode go back to their defaults for the next
  // test.
  ~SocketComponentTest() override {
    stop.Raise();
    JoinPeers();
    Application.ResetForTesting();
    ResumeDownloadMode = false;
  }

  // Runs a peer's part on a thread of its own.
  void RunPeer(std::function<void()> part) {
    // PeerStopped ends a peer quietly; any other std::exception becomes a test failure reported
    // from the peer thread.
    peers_.emplace_back([part] {
      try {
        part();
      } catch (const PeerStopped&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "peer: " << e.what();
      }
    });
  }
  // Serves the next connection to `listener` with the script.
  void Serve(std::function<void(PeerSocket&)> script) {
    // The accept runs on the peer thread, so the test thread can connect meanwhile without
    // blocking itself.
    RunPeer([this, script] {
      PeerSocket peer = listener.Accept();
      script(peer);
    });
  }
  // Clearing the list lets a test join midway; the destructor then joins only peers started later.
  void JoinPeers() {
    for (std::thread& peer : peers_) peer.join();
    peers_.clear();
  }
  // A gate that outlives the peers: a peer may still be returning from its wait when the
  // test body that opened the gate has ended.
  Gate& NewGate() { return gates_.emplace_back(); }

  // A dotted address, so Connect needs no lookup, as the first test shows.
  void ConnectToPeer() {
    socket.Host = "127.0.0.1";
    socket.Port = listener.Port();
    socket.Connect();
  }

  // Makes `data` a data connection as the FTP client does: listen, let the peer connect,
  // accept and adopt the connection.
  void OpenDataConnection(TSocketComponent& data, std::function<void(PeerSocket&)> script) {
    data.Listen(true, Address("127.0.0.1"));
    // Reads back the port the listening socket got, which the peer then connects to.
    const uint16_t port = LocalPort(data.SocketHandle);
    RunPeer([this, port, script] {
      PeerSocket peer = PeerSocket::Connect(LoopbackAddress("127.0.0.1", port), "", stop, kPeerTimeout);
      script(peer);
    });
    data.AdoptConnection(data.AcceptConnection(Address("127.0.0.1")));
  }

  Watchdog watchdog;
  StopSignal stop;
  PeerListener listener{stop, kPeerTimeout};
  TempDir dir;
  // The component under test for control-connection cases; data-connection cases make their own.
  TSocketComponent socket;
  Deferred deferred;

 private:
  // Each thread must be joined before destruction, since destroying a joinable std::thread calls
  // std::terminate.
  std::vector<std::thread> peers_;
  // A deque keeps the references handed out by NewGate valid as more gates are added.
  std::deque<Gate> gates_;
};

// The exception thrown from OnConnect is dropped, so Connect still succeeds. OnHostResolved does
// not run for a dotted address, and LocalAddressText gives the local address in the comma form of
// a PORT argument.
TEST_F(SocketComponentTest, ConnectsToDottedAddressWithoutLookup) {
  Serve([](PeerSocket& peer) { peer.ReadToEnd(); });
  int resolved = 0;
  int connected = 0;
  socket.OnHostResolved = [&](TObject*) { ++resolved; };
  socket.OnConnect = [&](TObject*) {
    ++connected;
    throw Exception("dropped by the notice handling");
  };
  ConnectToPeer();
  EXPECT_TRUE(socket.Connected);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(resolved, 0);
  EXPECT_EQ(socket.LocalAddressText(), "127,0,0,1");
  // A second Connect on a connected component raises instead of reconnecting.
  EXPECT_EQ(ErrorText<ESockError>([&] { socket.Connect(); }), "Already connected");
}

TEST_F(SocketComponentTest, ConnectsToNameAfterLookup) {
  Serve([](PeerSocket& peer) { peer.ReadToEnd(); });
  int resolved = 0;
  socket.OnHostResolved = [&](TObject*) { ++resolved; };
  // "localhost" needs a lookup, which fires OnHostResolved once and leaves the resolved address in
  // SocketAddress.
  socket.Host = "localhost";
  socket.Port = listener.Port();
  socket.Timeout = 5000;
  socket.Connect();
  EXPECT_TRUE(socket.Connected);
  EXPECT_EQ(resolved, 1);
  EXPECT_EQ(socket.SocketAddress.sin_addr.s_addr, Address("127.0.0.1").s_addr);
}

TEST_F(SocketComponentTest, RefusedOrUnansweredConnectFailsAfterOnConnectionFailed) {
  struct Case {
    const char* name;
    bool unanswered;
    const char* error;
  } cases[] = {{"refused", false, "Connection Failed"}, {"unanswered", true, "Connection Timed Out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket peer;
    // In the refused case the socket is bound but not listening. In the unanswered case the
    // one-slot accept queue is full, so the connect runs into Timeout.
    if (c.unanswered) peer.FillAcceptQueue();
    int failed = 0;
    TSocketComponent client;
    client.OnConnectionFailed = [&](TObject*) { ++failed; };
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.Timeout = 300;
    // Both failures call OnConnectionFailed once before raising the ESockError.
    EXPECT_EQ(ErrorText<ESockError>([&] { client.Connect(); }), c.error);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(client.Connected);
  }
}

TEST_F(SocketComponentTest, OnInvalidHostIsAskedAtMostOnce) {
  Serve([](PeerSocket& peer) { peer.ReadToEnd(); });
  struct Case {
    const char* name;
    bool bound;
    bool handled;
    const char* newHost;  // what the handler writes into Host
    int asked;
    int lookups;
    const char* error;
  } cases[] = {
      {"unbound", false, false, nullptr, 0, 1, "Null Remote Address"},
      {"not handled", true, false, nullptr, 1, 1, "Null Remote Address"},
      {"handled, same host", true, true, nullptr, 1, 2, "Null Remote Address"},
      {"handled, new host", true, true, "127.0.0.1", 1, 2, "nothing raised"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    int lookups = 0;
    TSocketComponent client;
    // The .invalid domain is reserved and never resolves, so each lookup of this name fails.
    client.Host = "no-such-host.invalid";
    client.Port = listener.Port();
    // High enough for the "Resolve Host" status to reach OnStatus, where it is counted as a
    // lookup.
    client.ReportLevel = 8;
    client.OnStatus = [&](TObject*, const std::string& status) { lookups += status == "Resolve Host"; };
    if (c.bound)
      client.OnInvalidHost = [&](bool& handled) {
        ++asked;
        handled = c.handled;
        if (c.newHost) client.Host = c.newHost;
      };
    // A handled question leads to one more lookup, of whatever Host then holds. OnInvalidHost is
    // not asked again, so lookups stop at two, and only a new Host lets the second one succeed.
    EXPECT_EQ(ErrorText<ESockError>([&] { client.Connect(); }), c.error);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(lookups, c.lookups);
  }
}

TEST_F(SocketComponentTest, TransactionTakesReplyCodeFromLeadingDigits) {
  struct Case {
    const char* reply;
    int16_t code;
    bool rangeError;
  } cases[] = {
      {"230 Logged in\r\n", 230, false},   {"0230 Logged in\r\n", 230, false}, {"abc\r\n", 0, false},
      {"99999 big\r\n", 0, true},          {"12345678901 x\r\n", 0, true},     {"9999999999 x\r\n", 0, false},
  };
  // The peer answers each NOOP with the next case's reply, so both loops must walk the cases in
  // the same order.
  Serve([&](PeerSocket& peer) {
    for (const Case& c : cases) {
      EXPECT_EQ(peer.ReadLine(), "NOOP\r\n");
      peer.SendAll(c.reply);
    }
    peer.ReadToEnd();
  });
  ConnectToPeer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    if (c.rangeError) {
      // The reply was still read and kept in LastReply, even though its code raised.
      EXPECT_EQ(ErrorText<ERangeError>([&] { socket.Transaction("NOOP"); }), "Range check error");
      EXPECT_EQ(socket.LastReply, c.reply);
    } else {
      EXPECT_EQ(socket.Transaction("NOOP"), c.reply);
      EXPECT_EQ(socket.ReplyCode, c.code);
    }
  }
}

TEST_F(SocketComponentTest, LineArrivingInThreeBlocksIsReadOnceWhole) {
  Gate& second = NewGate();
  Gate& third = NewGate();
  Serve([&](PeerSocket& peer) {
    peer.SendAll("220 Wel");
    second.Wait();
    peer.SendAll("come");
    third.Wait();
    peer.SendAll("\r\n");
    peer.ReadToEnd();
  });
  ConnectToPeer();
  socket.ReportLevel = 8;
  socket.OnStatus = [&](TObject*, const std::string& status) {
    if (status == "ReadLn") third.Open();  // the last piece comes while ReadLine waits
  };
  // The first 7 bytes, "220 Wel", are buffered by message pumping alone, without any read call.
  PumpUntil([&] { return socket.IncomingSize() == 7; });
  second.Open();
  // 7 + 4 = 11 bytes, still without a line end. The "\r\n" is sent only once ReadLine reports
  // "ReadLn", so the line is completed inside ReadLine's wait.
  PumpUntil([&] { return socket.IncomingSize() == 11; });
  EXPECT_EQ(socket.ReadLine(), "220 Welcome\r\n");
  EXPECT_EQ(socket.IncomingSize(), 0u);
}

TEST_F(SocketComponentTest, LinesOfOneBlockComeFromSeparateCalls) {
  static constexpr std::string_view block = "220-a\r\n220 b\r\ndef";  // outlives the peer thread
  Serve([&](PeerSocket& peer) {
    EXPECT_EQ(peer.ReadLine(), "go\r\n");  // nothing comes before the empty read below
    peer.SendAll(block);
    peer.ReadToEnd();
  });
  ConnectToPeer();
  // Read(0) returns whatever is buffered, here nothing, since the peer sends only after "go".
  EXPECT_EQ(socket.Read(0), "");
  socket.WriteLine("go");
  PumpUntil([&] { return socket.IncomingSize() == block.size(); });
  // One line per call out of the 17-byte block; the trailing "def", having no line end, is left
  // for Read.
  EXPECT_EQ(socket.ReadLine(), "220-a\r\n");
  EXPECT_EQ(socket.ReadLine(), "220 b\r\n");
  EXPECT_EQ(socket.Read(0), "def");
  EXPECT_EQ(socket.Read(0), "");
}

TEST_F(SocketComponentTest, ReadLineAfterCloseGivesUnterminatedRestThen421) {
  Serve([](PeerSocket& peer) { peer.SendAll("220 no line end"); });
  ConnectToPeer();
  // The peer closes right after sending, so Connected turns false while the unterminated text is
  // still buffered.
  PumpUntil([&] { return !socket.Connected; });
  EXPECT_EQ(socket.ReadLine(), "220 no line end");
  // Once the buffer is empty on a closed connection, ReadLine yields this fixed line, whose code
  // reads as 421 in the next test.
  EXPECT_EQ(socket.ReadLine(), "421 Disconnected");
}

TEST_F(SocketComponentTest, TransactionAnsweredByCloseGives421) {
  Serve([](PeerSocket& peer) { EXPECT_EQ(peer.ReadLine(), "QUIT\r\n"); });
  ConnectToPeer();
  EXPECT_EQ(socket.Transaction("QUIT"), "421 Disconnected");
  EXPECT_EQ(socket.ReplyCode, 421);
}

TEST_F(SocketComponentTest, WriteSendsAtMost16384CharactersUpToNul) {
  std::string received;
  // The peer stops after 16386 bytes, the expected total of the two writes.
  Serve([&](PeerSocket& peer) { received = peer.ReadToEnd(16384 + 2); });
  ConnectToPeer();
  // The first write is cut to 16384 bytes, and the second stops at the NUL, so only "ab" follows.
  socket.Write(std::string(16384, 'x') + "cut off");
  socket.Write(std::string("ab\0cd", 5));
  JoinPeers();
  EXPECT_TRUE(received == std::string(16384, 'x') + "ab") << received.size() << " bytes";
}

TEST_F(SocketComponentTest, SendFileOfEmptyFileSendsNothing) {
  std::string received;
  Serve([&](PeerSocket& peer) { received = peer.ReadToEnd(3); });
  ConnectToPeer();
  WriteFileBytes(dir.File("empty"), "");
  socket.SendFile(dir.File("empty"));
  // SentByteCount stays 0, and the "end" written next arrives alone, so the empty file put nothing
  // on the wire.
  EXPECT_EQ(socket.SentByteCount, 0);
  socket.Write("end");
  JoinPeers();
  EXPECT_EQ(received, "end");
}

TEST_F(SocketComponentTest, CaptureFileWritesEarlyBytesFirstAndAppendsOnResume) {
  struct Case {
    bool resume;
    const char* before;
    const char* after;
  } cases[] = {{false, "old content", "earlylate"}, {true, "0123", "0123earlylate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resume ? "resume" : "new");
    const std::string path = dir.File("capture");
    WriteFileBytes(path, c.before);
    ResumeDownloadMode = c.resume;
    TSocketComponent data;
    Gate& late = NewGate();
    OpenDataConnection(data, [&](PeerSocket& peer) {
      peer.SendAll("early");
      late.Wait();
      peer.SendAll("late");
    });
    // The 5 early bytes are buffered before CaptureFile begins, so they must go from the buffer
    // into the file ahead of the later data.
    PumpUntil([&] { return data.IncomingSize() == 5; });
    late.Open();  // "late" arrives while CaptureFile waits
    data.CaptureFile(path);
    // Without resume the old content is dropped; with ResumeDownloadMode the capture appends after
    // "0123".
    EXPECT_EQ(ReadFileBytes(path), c.after);
    EXPECT_GE(data.ReceivedByteCount, 5);
    EXPECT_EQ(data.IncomingSize(), 0u);
    JoinPeers();
  }
}

TEST_F(SocketComponentTest, SendFileToCaptureFileKeepsEveryByte) {
  // 64 MiB from a linear congruential sequence seeded with 12345, each byte taken from the top of
  // the 32-bit state, so lost, repeated or reordered blocks show in the comparison.
  std::string bytes(64 << 20, '\0');
  uint32_t state = 12345;
  for (char& b : bytes) b = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  WriteFileBytes(dir.File("source"), bytes);

  TSocketComponent sender;
  TSocketComponent receiver;
  // The sender listens, the receiver connects to it, and the sender adopts the accepted
  // connection; both components run on this one thread.
  sender.Listen(true, Address("127.0.0.1"));
  receiver.Host = "127.0.0.1";
  receiver.Port = LocalPort(sender.SocketHandle);
  receiver.Connect();
  sender.AdoptConnection(sender.AcceptConnection(Address("127.0.0.1")));
  int packets = 0;
  receiver.OnPacketRecvd = [&](TObject*) { ++packets; };
  std::string sendError;
  // The upload runs nested inside the download's wait, as on one GUI thread.
  deferred.Post([&] {
    try {
      sender.SendFile(dir.File("source"));
    } catch (const Exception& e) {
      sendError = e.Message;
    }
    // The close after the send is what lets the receiver's capture end.
    sender.RequestCloseSocket();
  });
  receiver.CaptureFile(dir.File("target"));
  EXPECT_EQ(sendError, "");
  EXPECT_EQ(sender.SentByteCount, static_cast<int64_t>(bytes.size()));
  // TransferSize matches the file size because the file did not change during the send.
  EXPECT_EQ(sender.TransferSize, static_cast<int64_t>(bytes.size()));
  EXPECT_GT(packets, 0);
  EXPECT_TRUE(ReadFileBytes(dir.File("target")) == bytes);
}

// A file that changes while it goes out is sent as it was when its send began: what is added
// meanwhile stays behind, and a file cut short ends the send early, without a failure, the
// counts telling what went.
TEST_F(SocketComponentTest, SendFileSendsTheFileAsItWasWhenItsSendBegan) {
  // 40 full blocks plus 100 bytes, each byte depending on its position, so a misplaced block
  // shows.
  constexpr int64_t block = TSocketComponent::BlockSize;
  std::string bytes(40 * block + 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  const std::string path = dir.File("changing");
  const std::string added(50000, 'a');
  const struct {
    const char* name;
    std::function<void()> change;  // at the first block's event
    std::function<void(const std::string& received)> check;
  } cases[] = {
      {"grows",
       [&] {
         TFileStream file(path, FileMode::OpenWrite);
         file.Seek(0, SeekOrigin::End);
         file.WriteBuffer(added.data(), static_cast<int64_t>(added.size()));
       },
       [&](const std::string& received) { EXPECT_TRUE(received == bytes); }},
      {"cut short", [&] { TFileStream(path, FileMode::OpenWrite).SetSize(block); },
       [&](const std::string& received) {
         // At least the block sent before the cut arrives, and whatever arrives matches the start
         // of the original file.
         EXPECT_GE(received.size(), static_cast<size_t>(block));
         EXPECT_LT(received.size(), bytes.size());
         EXPECT_TRUE(received == bytes.substr(0, received.size()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, bytes);
    TSocketComponent data;
    std::string received;
    OpenDataConnection(data, [&](PeerSocket& peer) { received = peer.ReadToEnd(); });
    int events = 0;
    // Only the first event changes the file; later events are just counted.
    data.OnPacketSent = [&](TObject*) {
      if (++events == 1) c.change();
    };
    data.SendFile(path);
    data.RequestCloseSocket();
    JoinPeers();
    c.check(received);
    // Both counts report what actually went, which in the cut case is less than the file size when
    // the send began.
    EXPECT_EQ(data.SentByteCount, static_cast<int64_t>(received.size()));
    EXPECT_EQ(data.TransferSize, static_cast<int64_t>(received.size()));
  }
}

// A progress handler may let the application process its messages: the next block must
// not be among them, or it would find the send still running and be dropped for good. A
// handler that throws must not end the send either: the rest still goes.
TEST_F(SocketComponentTest, AProgressHandlerThatProcessesMessagesOrThrowsDoesNotStallTheSend) {
  // Ten full blocks and 5 bytes make 11 blocks, hence at least 11 events below.
  const std::string bytes(10 * TSocketComponent::BlockSize + 5, 'x');
  WriteFileBytes(dir.File("out"), bytes);
  const struct {
    const char* name;
    std::function<void()> handler;
  } cases[] = {
      {"processes messages", [] { PumpMessages(); }},
      {"throws", [] { throw Exception("handler failed"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSocketComponent data;
    std::string received;
    OpenDataConnection(data, [&](PeerSocket& peer) { received = peer.ReadToEnd(); });
    int events = 0;
    data.OnPacketSent = [&](TObject*) {
      ++events;
      // The handler runs inside the send, once per block sent.
      c.handler();
    };
    data.SendFile(dir.File("out"));
    data.RequestCloseSocket();
    JoinPeers();
    EXPECT_TRUE(received == bytes);
    EXPECT_GE(events, 11);
  }
}

TEST_F(SocketComponentTest, CancelEndsTransferWaitsWithAbortError) {
  Serve([](PeerSocket& peer) { peer.ReadToEnd(); });
  ConnectToPeer();
  WriteFileBytes(dir.File("out"), "some bytes");
  const struct {
    const char* wait;
    std::function<void()> operation;
  } cases[] = {
      {"SendBuffer", [&] { socket.Write("NOOP"); }},
      {"Read", [&] { socket.Read(5); }},
      {"SendFile", [&] { socket.SendFile(dir.File("out")); }},
      {"CaptureFile", [&] { socket.CaptureFile(dir.File("in")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    // The posted Cancel runs inside the wait that each operation starts on a connection whose peer
    // sends nothing.
    deferred.Post([&] { socket.Cancel(); });
    EXPECT_EQ(ErrorText<EAbortError>(c.operation), "Socket send aborted");
    // Canceled reads false after the abort, so each case starts with it cleared.
    EXPECT_FALSE(socket.Canceled);
  }
  deferred.Post([&] { socket.Cancel(); });
  // ReadLine takes a cancel differently: it returns an empty string and leaves Canceled set.
  EXPECT_EQ(socket.ReadLine(), "");
  EXPECT_TRUE(socket.Canceled);
}

TEST_F(SocketComponentTest, CancelOrTerminationEndsLookupConnectAndAccept) {
  Serve([](PeerSocket& peer) { peer.ReadToEnd(); });
  {
    TSocketComponent client;
    client.Host = "localhost";
    deferred.Post([&] { client.Cancel(); });
    // "localhost" must be looked up, so the cancel lands during the lookup.
    EXPECT_EQ(ErrorText<ESockError>([&] { client.Connect(); }), "Host Lookup Canceled");
  }
  {
    int failed = 0;
    TSocketComponent client;
    client.OnConnectionFailed = [&](TObject*) { ++failed; };
    client.Host = "127.0.0.1";
    client.Port = listener.Port();
    // The cancel lands during a connect to a live listener and still fires OnConnectionFailed
    // once.
    deferred.Post([&] { client.Cancel(); });
    EXPECT_EQ(ErrorText<ESockError>([&] { client.Connect(); }), "Connection Canceled");
    EXPECT_EQ(failed, 1);
  }
  {
    TSocketComponent data;
    data.Listen(true, Address("127.0.0.1"));
    deferred.Post([&] { data.Cancel(); });
    EXPECT_EQ(ErrorText<ESockError>([&] { data.AcceptConnection(); }), "Accepting Canceled");
    EXPECT_TRUE(data.Canceled);
  }
  {
    TSocketComponent data;
    data.Listen(true, Address("127.0.0.1"));
    // A termination request made before the accept has the same effect as a cancel, including
    // setting Canceled.
    Application.Terminate();
    EXPECT_EQ(ErrorText<ESockError>([&] { data.AcceptConnection(); }), "Accepting Canceled");
    EXPECT_TRUE(data.Canceled);
  }
}

// A connect abandoned by its time-out leaves its socket behind it: the next connect
// starts on a fresh one instead of joining the one still under way.
TEST_F(SocketComponentTest, ConnectAfterATimedOutOneStartsAfresh) {
  Serve([](PeerSocket& peer) { peer.ReadToEnd(); });
  // The filled accept queue leaves the first connect unanswered until its 200 ms time-out.
  RawSocket unanswered;
  unanswered.FillAcceptQueue();
  socket.Host = "127.0.0.1";
  socket.Port = unanswered.Port();
  socket.Timeout = 200;
  EXPECT_EQ(ErrorText<ESockError>([&] { socket.Connect(); }), "Connection Timed Out");
  EXPECT_FALSE(socket.Connected);
  // Only the port changes between the two attempts.
  socket.Port = listener.Port();
  EXPECT_EQ(ErrorText<ESockError>([&] { socket.Connect(); }), "nothing raised");
  EXPECT_TRUE(socket.Connected);
}

// However the lookup's wait is left, the lookup is cancelled: its completion never
// arrives later (into a buffer that may be gone by then).
TEST_F(SocketComponentTest, LookupLeftByAnyExceptionNeverCompletesLater) {
  std::string hooked;
  // Catches exceptions that reach the application's handler, so the first case can check which
  // message got there.
  Application.OnException = [&](const Exception& e) { hooked = e.Message; };
  struct Case {
    const char* name;
    std::function<void()> handler;  // runs inside the lookup's wait
    const char* escapes;            // what Connect raises
  } cases[] = {
      {"a library's exception goes to the hook", [] { throw std::runtime_error("from a library"); }, "none"},
      {"anything else leaves the wait", [] { throw 42; }, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve([](PeerSocket& peer) { peer.ReadToEnd(); });
    hooked.clear();
    TSocketComponent client;
    client.Host = "localhost";
    client.Port = listener.Port();
    // The handler runs from the message queue while Connect waits for the lookup.
    deferred.Post(c.handler);
    std::string escaped = "none";
    try {
      client.Connect();
    } catch (...) {
      escaped = "other";
    }
    EXPECT_EQ(escaped, c.escapes);
    // A std::exception thrown from a handler goes to the hook, and the wait continues to a
    // connection. A thrown int leaves Connect.
    if (escaped == "none") {
      EXPECT_EQ(hooked, "from a library");
      EXPECT_TRUE(client.Connected);
    } else {
      // Pumps for 200 ms, giving a late completion of the abandoned lookup time to arrive and set
      // AsyncDone.
      const auto until = std::chrono::steady_clock::now() + 200ms;
      PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
      EXPECT_FALSE(client.AsyncDone) << "the abandoned lookup completed";
    }
  }
  // Cleared so that later tests do not call this test's lambda, whose captures are gone by then.
  Application.OnException = nullptr;
}

// A peer that never ends its line: the connection fails once the line passes the bound,
// and neither side keeps more than a few blocks of it.
TEST_F(SocketComponentTest, EndlessLineFailsTheConnectionAfterTheBound) {
  // 256 MiB on offer; the bound below requires the client to stop reading before an eighth of it.
  constexpr size_t kOffered = 256 << 20;
  size_t sent = 0;
  Serve([&](PeerSocket& peer) {
    // The peer sends 64 KiB pieces until all is sent or a send fails once the connection is
    // dropped.
    const std::string piece(64 * 1024, 'x');
    while (sent < kOffered && peer.SendAll(piece)) sent += piece.size();
  });
  ConnectToPeer();
  // The bound is named in the message. After the failure the connection is closed and the buffer
  // emptied.
  EXPECT_EQ(ErrorText<ESockError>([&] { socket.ReadLine(); }), "Received line longer than 65536 bytes");
  EXPECT_FALSE(socket.Connected);
  EXPECT_EQ(socket.IncomingSize(), 0u);
  JoinPeers();
  EXPECT_LT(sent, kOffered / 8) << "the client stopped reading";
}

// Lines that come faster than they are taken wait in the socket, not in memory; none is
// lost or cut.
TEST_F(SocketComponentTest, LinesFasterThanTheReaderWaitInTheSocket) {
  // 1000 bytes per line with its CR LF, so 20,000 lines make 20 MB.
  const std::string line = std::string(998, 'y') + "\r\n";
  constexpr int kLines = 20'000;
  Serve([&](PeerSocket& peer) {
    for (int i = 0; i < kLines && peer.SendAll(line); ++i) {
    }
    peer.ReadToEnd();
  });
  ConnectToPeer();
  size_t mostBuffered = 0;
  int whole = 0;
  for (int i = 0; i < kLines; ++i) {
    whole += socket.ReadLine() == line;
    mostBuffered = std::max(mostBuffered, socket.IncomingSize());
  }
  EXPECT_EQ(whole, kLines);
  // However far ahead the peer runs, the buffer holds at most one maximum line plus one block; the
  // rest stays in the socket.
  EXPECT_LE(mostBuffered, TSocketComponent::MaxLineLength + TSocketComponent::BlockSize);
}

// A data connection that never runs dry keeps one read chain going; a termination request
// still ends the capture at once.
TEST_F(SocketComponentTest, TerminationEndsACaptureOfEndlessData) {
  TSocketComponent data;
  OpenDataConnection(data, [](PeerSocket& peer) {
    const std::string piece(1 << 20, 'z');
    // 1 MiB pieces until a send fails, so the data never runs dry.
    while (peer.SendAll(piece)) {
    }
  });
  // The close comes once data has arrived, however long the peer takes to send it.
  TTimer stop;
  stop.SetInterval(50);
  // The timer fires from the messages that CaptureFile pumps while it waits, so the termination
  // arrives inside the capture.
  stop.SetOnTimer([&](TObject*) {
    if (data.ReceivedByteCount > 0) Application.Terminate();
  });
  // A termination ends the capture with the same abort error as Cancel.
  EXPECT_EQ(ErrorText<EAbortError>([&] { data.CaptureFile("/dev/null"); }), "Socket send aborted");
  EXPECT_GT(data.ReceivedByteCount, 0);
  // After this close the peer's sends fail and its loop ends.
  data.RequestCloseSocket();
}

// A peer that takes nothing more: the send fails after the time-out and the connection goes.
TEST_F(SocketComponentTest, SendFileToAPeerThatStopsReadingTimesOut) {
  TSocketComponent data;
  data.Timeout = 200;
  Gate& done = NewGate();
  // The peer never reads; it holds the connection until the gate opens.
  OpenDataConnection(data, [&](PeerSocket&) { done.Wait(); });
  // 256 MiB, far more than the socket can take without a reader, so the send blocks and runs into
  // the 200 ms time-out.
  TFileStream(dir.File("big"), FileMode::Create).SetSize(256 << 20);
  EXPECT_EQ(ErrorText<ESockError>([&] { data.SendFile(dir.File("big")); }), "Connection Timed Out");
  // TimeoutExpired tells this failure apart from the others, and the connection is gone.
  EXPECT_TRUE(data.TimeoutExpired);
  EXPECT_FALSE(data.Connected);
  done.Open();
  JoinPeers();  // the peer leaves the gate before the gate goes
}

TEST_F(SocketComponentTest, SendFileFailsWhenPeerGoesAway) {
  TSocketComponent data;
  OpenDataConnection(data, [](PeerSocket& peer) {
    // The peer reads 64 KiB and then resets, so the reset arrives while the send is still running.
    peer.ReadToEnd(64 * 1024);
    peer.Close(PeerEnd::Reset);
  });
  TFileStream(dir.File("big"), FileMode::Create).SetSize(256 << 20);
  EXPECT_EQ(ErrorText<ESockError>([&] { data.SendFile(dir.File("big")); }), "Connection Closed");
  EXPECT_FALSE(data.Connected);
}

TEST_F(SocketComponentTest, CaptureIntoFullDiskFailsWithTheWriteError) {
  TSocketComponent data;
  OpenDataConnection(data, [](PeerSocket& peer) {
    peer.SendAll(std::string(1 << 20, 'x'));
    peer.ReadToEnd();
  });
  // /dev/full fails every write for lack of space, which the capture raises as EInOutError.
  // Neither Canceled nor FileTransferActive stays set.
  EXPECT_EQ(ErrorText<EInOutError>([&] { data.CaptureFile("/dev/full"); }), "Disk full");
  EXPECT_FALSE(data.Canceled);
  EXPECT_FALSE(data.FileTransferActive);
}

TEST_F(SocketComponentTest, DataConnectionFromForeignAddressIsTurnedAway) {
  TSocketComponent data;
  data.Listen(true, Address("127.0.0.1"));
  const sockaddr_in target = LoopbackAddress("127.0.0.1", LocalPort(data.SocketHandle));
  std::string foreignGot = "not closed";
  RunPeer([&] {
    PeerSocket foreign = PeerSocket::Connect(target, "127.0.0.2", stop, kPeerTimeout);
    PeerSocket server = PeerSocket::Connect(target, "", stop, kPeerTimeout);
    foreignGot = foreign.ReadToEnd();
    server.SendAll("data");
    server.ReadToEnd();
  });
  data.AdoptConnection(data.AcceptConnection(Address("127.0.0.1")));
  EXPECT_EQ(AddressText(data.SocketAddress), "127.0.0.1");
  PumpUntil([&] { return data.IncomingSize() == 4; });
  EXPECT_EQ(data.Read(0), "data");
  // An empty read shows the foreign connection was closed without data.
  EXPECT_EQ(foreignGot, "");
}

TEST_F(SocketComponentTest, ListeningSocketNamesItsPort) {
  TSocketComponent data;
  data.Listen(true, Address("127.0.0.1"));
  // LocalPortText gives the port in PORT form, a comma then the high and low byte.
  EXPECT_EQ(data.LocalPortText(), PortNumberText(LocalPort(data.SocketHandle)));
  TSocketComponent busy;
  busy.Port = LocalPort(data.SocketHandle);
  // Listening on a port that is already taken fails with this ESockError.
  EXPECT_EQ(ErrorText<ESockError>([&] { busy.Listen(true, Address("127.0.0.1")); }),
            "Error creating Data Connection");
  busy.Port = 65536;
  // 65536 does not fit a 16-bit port and raises ERangeError instead.
  EXPECT_THROW(busy.Listen(true, Address("127.0.0.1")), ERangeError);
}

TEST(PortArgumentText, SplitsPortAndJoinsAddressWithCommas) {
  // 5001 = 19 × 256 + 137, so the high byte is 19 and the low byte 137.
  EXPECT_EQ(PortNumberText(5001), ",19,137");
  EXPECT_EQ(PortNumberText(255), ",0,255");
  EXPECT_EQ(PortNumberText(256), ",1,0");
  // Dotted form turned to commas, without the leading comma that PortNumberText puts first.
  EXPECT_EQ(PortAddressText(Address("10.0.0.1")), "10,0,0,1");
}

TEST(SocketComponent, WinsockIsStartedByFirstUserAndDescribedOnlyThere) {
  // WinsockUsers counts live components, so no component from an earlier test may still be alive.
  ASSERT_EQ(WinsockUsers, 0);
  {
    auto first = std::make_unique<TSocketComponent>();
    TSocketComponent second;
    // Only the component that starts Winsock fills WinsockInfo: six lines, the first giving the
    // version.
    ASSERT_EQ(first->WinsockInfo.size(), 6u);
    EXPECT_EQ(first->WinsockInfo[0], "Version= 1.1");
    EXPECT_TRUE(second.WinsockInfo.empty());
    EXPECT_EQ(WinsockUsers, 2);
    first.reset();
    EXPECT_EQ(WinsockUsers, 1);
  }
  EXPECT_EQ(WinsockUsers, 0);
}

// Statuses whose level is no higher than ReportLevel pass. LastStatus holds the last one passed,
// and an exception from the handler is dropped.
TEST(SocketComponent, ReportStatusPassesLevelsUpToReportLevel) {
  const struct {
    int32_t reportLevel;
    std::vector<std::string> passed;
  } cases[] = {{0, {}}, {1, {"one"}}, {16, {"one", "four", "eight", "sixteen"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reportLevel);
    std::vector<std::string> passed;
    TSocketComponent component;
    component.ReportLevel = c.reportLevel;
    component.OnStatus = [&](TObject*, const std::string& status) {
      passed.push_back(status);
      throw Exception("dropped by ReportStatus");
    };
    component.ReportStatus(1, "one");
    component.ReportStatus(4, "four");
    component.ReportStatus(8, "eight");
    component.ReportStatus(16, "sixteen");
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(component.LastStatus, c.passed.empty() ? "" : c.passed.back());
  }
}

TEST(SocketComponent, CheckSocketErrorJudgesTheLastError) {
  const struct {
    int error;
    int reported;  // OnError calls
    const char* text;
    bool raises;
  } cases[] = {{WSAEWOULDBLOCK, 0, "", false}, {WSAENOTSOCK, 1, "", false}, {10054, 1, "Unknown Error No. 10054", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    int reported = 0;
    std::string text;
    TSocketComponent component;
    component.OnError = [&](TObject*, uint16_t error, const std::string& message) {
      ++reported;
      EXPECT_EQ(error, c.error);
      text = message;
    };
    WSASetLastError(c.error);
    EXPECT_EQ(ErrorText<ESockError>([&] { component.CheckSocketError(WSAEWOULDBLOCK); }),
              c.raises ? c.text : "nothing raised");
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(text, c.text);
  }
}

TEST(SocketComponent, EveryCloseFiresOnDisconnectAndLeavesFreshSocket) {
  int disconnects = 0;
  TSocketComponent component;
  component.OnDisconnect = [&](TObject*) { ++disconnects; };
  // Closing an unconnected component still fires OnDisconnect, once per call, and leaves a new
  // socket handle for the next use.
  component.RequestCloseSocket();
  component.RequestCloseSocket();
  EXPECT_EQ(disconnects, 2);
  EXPECT_NE(component.SocketHandle, INVALID_SOCKET);
}

}  // namespace
