// Blocking TCP sockets for test peers (scripted servers, probe clients), on 127.0.0.x only.
//
// Every wait is bounded: it ends when the socket is ready, when its time-out passes
// (PeerTimeout) or when the owner raises the stop signal (PeerStopped). A peer thread
// therefore never outlives the test that owns it, and a fault in the code under test
// turns into a recorded failure instead of a hang.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

using PeerClock = std::chrono::steady_clock;

struct PeerTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct PeerStopped {};

// A wake-up pipe: raising it ends every wait that watches it, now and later.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  int Fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// How a connection ends: a normal close, or an abortive one that sends a reset.
enum class PeerEnd { Close, Reset };

// The IPv4 address and port of a "PORT h1,h2,h3,h4,p1,p2" argument; nothing when malformed.
std::optional<sockaddr_in> ParsePortArgument(std::string_view argument);
sockaddr_in LoopbackAddress(const std::string& address, uint16_t port);
std::string AddressText(const sockaddr_in& address);  // "127.0.0.1"

class PeerSocket {
 public:
  PeerSocket() = default;
  PeerSocket(int fd, const StopSignal& stop, std::chrono::milliseconds timeout);
  PeerSocket(PeerSocket&& other) noexcept;
  PeerSocket& operator=(PeerSocket&& other) noexcept;
  ~PeerSocket();

  // Connects to the address, first binding to the local address `from` when it is not empty.
  static PeerSocket Connect(const sockaddr_in& to, const std::string& from, const StopSignal& stop,
                             std::chrono::milliseconds timeout);

  bool IsOpen() const { return fd_ >= 0; }
  sockaddr_in LocalAddress() const;
  sockaddr_in PeerAddress() const;

  // One line with its line end; the rest of the bytes at the peer's close, when they end no
  // line; nothing once the peer has closed. `unbounded` waits without the time-out.
  std::optional<std::string> ReadLine(bool unbounded = false);
  // Bytes until the peer closes or resets the connection, or until `limit` bytes have come.
  std::string ReadToEnd(size_t limit = SIZE_MAX);
  bool WasReset() const { return reset_; }  // the peer has reset the connection
  // False when the peer has closed or reset the connection before all bytes went.
  bool SendAll(std::string_view bytes);
  void Close(PeerEnd end = PeerEnd::Close);

 private:
  void WaitFor(short events, PeerClock::time_point deadline) const;
  // Reads once into the buffer; false at the peer's close or reset.
  bool Fill(PeerClock::time_point deadline);

  int fd_ = -1;
  const StopSignal* stop_ = nullptr;
  std::chrono::milliseconds timeout_{0};
  std::string buffer_;
  bool reset_ = false;
};

// A listening socket on a loopback address, port chosen by the system unless given.
class PeerListener {
 public:
  PeerListener(const StopSignal& stop, std::chrono::milliseconds timeout, const std::string& address = "127.0.0.1",
                uint16_t port = 0);
  ~PeerListener();
  PeerListener(const PeerListener&) = delete;
  PeerListener& operator=(const PeerListener&) = delete;

  uint16_t Port() const { return port_; }
  // The next connection; `unbounded` waits without the time-out.
  PeerSocket Accept(bool unbounded = false);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  const StopSignal& stop_;
  std::chrono::milliseconds timeout_;
};

// A port on 127.0.0.1 held for a program that must be told its port. While this lives a
// socket stays bound to the port (with SO_REUSEADDR, not listening): no other bind to port 0
// and no outgoing connection is given the port, while a server that sets SO_REUSEADDR (as
// the test servers do) can still listen on it.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
