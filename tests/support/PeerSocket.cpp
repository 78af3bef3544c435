/*
 * Provides non-blocking IPv4 TCP sockets for tests whose every wait polls the socket together with
 * a shared StopSignal pipe, so another thread can end any blocked connect, accept, read or write
 * by raising it. PeerSocket keeps a receive buffer that ReadLine and ReadToEnd take from, and Fill
 * adds one recv at a time. PeerListener hands out PeerSockets that share its stop signal and
 * time-out, and ReservedPort holds a bound loopback port. Waits throw PeerTimeout when the
 * deadline passes and PeerStopped when the stop pipe becomes readable.
 */
#include "tests/support/PeerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

int NewSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw SystemError("socket");
  return fd;
}

void Bind(int fd, const sockaddr_in& address) {
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw SystemError("bind to " + AddressText(address) + ":" + std::to_string(ntohs(address.sin_port)));
  }
}

sockaddr_in SocketName(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // A failing call is not checked, so the result is then a zeroed address with port 0.
  if (peer)
    getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  else
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

// The largest time point means no deadline; WaitOn then polls with -1, which waits until something
// happens.
constexpr PeerClock::time_point kNoDeadline = PeerClock::time_point::max();

PeerClock::time_point DeadlineAfter(std::chrono::milliseconds timeout, bool unbounded = false) {
  return unbounded ? kNoDeadline : PeerClock::now() + timeout;
}

// These errors mean the other side reset or closed the connection; callers treat them as the end
// of data rather than throwing.
bool PeerGone(int error) { return error == ECONNRESET || error == EPIPE || error == ECONNABORTED; }

// Waits until fd shows one of the events; throws PeerStopped or PeerTimeout instead.
void WaitOn(int fd, short events, const StopSignal& stop, PeerClock::time_point deadline,
            std::chrono::milliseconds timeout) {
  for (;;) {
    int waitMs = -1;
    if (deadline != kNoDeadline) {
      // The time left is rounded up to whole milliseconds, so 0.3 ms becomes 1 ms rather than a
      // zero-wait poll. The message reports the configured time-out, not the time left.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PeerClock::now());
      if (left.count() <= 0) throw PeerTimeout("nothing happened within " + std::to_string(timeout.count()) + " ms");
      waitMs = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{fd, events, 0}, {stop.Fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno != EINTR) throw SystemError("poll");
    // After an interrupted poll or one that timed out, the loop returns to the deadline check at
    // the top, which throws PeerTimeout once time is up.
    if (ready <= 0) continue;
    // The stop pipe is checked before the socket, so a raised stop wins even when the socket is
    // also ready.
    if (fds[1].revents != 0) throw PeerStopped();
    if (fds[0].revents != 0) return;
  }
}

}  // namespace

StopSignal::StopSignal() {
  // Both ends are non-blocking, so Raise never blocks; if the pipe were full, the failed write
  // would still leave it readable.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe");
}

StopSignal::~StopSignal() {
  close(fds_[0]);
  close(fds_[1]);
}

// The byte is never read, so the pipe stays readable: every later wait ends at once too.
void StopSignal::Raise() { (void)!write(fds_[1], "x", 1); }

std::optional<sockaddr_in> ParsePortArgument(std::string_view argument) {
  int numbers[6];
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (at >= argument.size() || argument[at] != ',') return std::nullopt;
      ++at;
    }
    const size_t start = at;
    int value = 0;
    // Takes at most three digits, so in "1000" the fourth digit is left where a comma or the end
    // must follow, and parsing fails.
    while (at < argument.size() && at - start < 3 && argument[at] >= '0' && argument[at] <= '9')
      value = value * 10 + (argument[at++] - '0');
    if (at == start || value > 255) return std::nullopt;
    numbers[i] = value;
  }
  if (at != argument.size()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr =
      htonl(static_cast<uint32_t>(numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3]));
  address.sin_port = htons(static_cast<uint16_t>(numbers[4] << 8 | numbers[5]));
  return address;
}

sockaddr_in LoopbackAddress(const std::string& address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + address);
  return result;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  // INET_ADDRSTRLEN is large enough for the longest dotted quad and its terminator.
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

PeerSocket::PeerSocket(int fd, const StopSignal& stop, std::chrono::milliseconds timeout)
    : fd_(fd), stop_(&stop), timeout_(timeout) {}

// The moved-from socket gets -1, so its Close and destructor do nothing. The StopSignal is only
// pointed to, so it must outlive every socket that uses it.
PeerSocket::PeerSocket(PeerSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      stop_(other.stop_),
      timeout_(other.timeout_),
      buffer_(std::move(other.buffer_)),
      reset_(other.reset_) {}

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
  if (this != &other) {
    // Closes this socket's own descriptor before taking over the other one.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    stop_ = other.stop_;
    timeout_ = other.timeout_;
    buffer_ = std::move(other.buffer_);
    reset_ = other.reset_;
  }
  return *this;
}

PeerSocket::~PeerSocket() { Close(); }

PeerSocket PeerSocket::Connect(const sockaddr_in& to, const std::string& from, const StopSignal& stop,
                                 std::chrono::milliseconds timeout) {
  PeerSocket socket(NewSocket(), stop, timeout);
  // A source address given is bound with port 0, so the kernel picks the port.
  if (!from.empty()) Bind(socket.fd_, LoopbackAddress(from, 0));
  const std::string target = AddressText(to) + ":" + std::to_string(ntohs(to.sin_port));
  if (connect(socket.fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) throw SystemError("connect to " + target);
    // A non-blocking connect usually reports EINPROGRESS. Writability then means the attempt has
    // finished, and SO_ERROR tells whether it succeeded.
    socket.WaitFor(POLLOUT, DeadlineAfter(timeout));
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(socket.fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    // The pending error is put into errno so that SystemError names the reason the connect failed.
    errno = error;
    if (error != 0) throw SystemError("connect to " + target);
  }
  return socket;
}

sockaddr_in PeerSocket::LocalAddress() const { return SocketName(fd_, false); }
sockaddr_in PeerSocket::PeerAddress() const { return SocketName(fd_, true); }

void PeerSocket::WaitFor(short events, PeerClock::time_point deadline) const {
  WaitOn(fd_, events, *stop_, deadline, timeout_);
}

bool PeerSocket::Fill(PeerClock::time_point deadline) {
  // One successful recv is enough: Fill returns as soon as anything has been appended, at most
  // 65536 bytes per call.
  char block[65536];
  for (;;) {
    const ssize_t got = recv(fd_, block, sizeof block, 0);
    if (got > 0) {
      buffer_.append(block, static_cast<size_t>(got));
      return true;
    }
    // Zero bytes is an orderly close by the peer. A reset also ends the data and differs from a
    // close only by reset_ being set.
    if (got == 0) return false;
    if (PeerGone(errno)) {
      reset_ = true;
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      WaitFor(POLLIN, deadline);
    else if (errno != EINTR)
      throw SystemError("recv");
  }
}

// With `unbounded` there is no deadline, so only data, the end of the stream or the stop signal
// ends the wait.
std::optional<std::string> PeerSocket::ReadLine(bool unbounded) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      return line;
    }
    // Each Fill gets a fresh deadline, so the time-out is measured from the last bytes received,
    // not from the call.
    if (!Fill(DeadlineAfter(timeout_, unbounded))) break;
  }
  // At the end of the stream, a final line without '\n' is returned as it is. Example: "220 ok"
  // then a close gives "220 ok", and the next call gives nothing.
  if (buffer_.empty()) return std::nullopt;
  return std::exchange(buffer_, {});
}

// The time-out counts from the last bytes that came, so a long transfer is no time-out.
std::string PeerSocket::ReadToEnd(size_t limit) {
  // Stops at the limit or at the end of the stream. Bytes that Fill read past the limit stay
  // buffered for later reads.
  while (buffer_.size() < limit && Fill(DeadlineAfter(timeout_))) {
  }
  const size_t taken = std::min(limit, buffer_.size());
  std::string result = buffer_.substr(0, taken);
  buffer_.erase(0, taken);
  return result;
}

bool PeerSocket::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE, and PeerGone turns
    // that into a false return.
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && PeerGone(errno)) {
      return false;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitFor(POLLOUT, DeadlineAfter(timeout_));
    } else if (sent < 0 && errno != EINTR) {
      throw SystemError("send");
    }
  }
  return true;
}

void PeerSocket::Close(PeerEnd end) {
  if (fd_ < 0) return;
  if (end == PeerEnd::Reset) {
    // Lingering on with a zero time makes close discard unsent data and send a reset, so the peer
    // sees ECONNRESET rather than an orderly end.
    const linger abortive{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  close(std::exchange(fd_, -1));
  // Buffered data goes with the descriptor; reset_ keeps its value.
  buffer_.clear();
}

PeerListener::PeerListener(const StopSignal& stop, std::chrono::milliseconds timeout, const std::string& address,
                             uint16_t port)
    : fd_(NewSocket()), stop_(stop), timeout_(timeout) {
  try {
    Bind(fd_, LoopbackAddress(address, port));
    // A constructor that throws runs no destructor, so the descriptor is closed here before the
    // exception is passed on.
    if (listen(fd_, 16) != 0) throw SystemError("listen");
  } catch (...) {
    close(fd_);
    throw;
  }
  // With port 0 the kernel chose the port, and reading the bound name back gives the real one.
  port_ = ntohs(SocketName(fd_, false).sin_port);
}

PeerListener::~PeerListener() { close(fd_); }

PeerSocket PeerListener::Accept(bool unbounded) {
  const PeerClock::time_point deadline = DeadlineAfter(timeout_, unbounded);
  for (;;) {
    // The deadline is fixed once before the loop, so retries after EINTR, or after a connection
    // aborted before it was accepted, do not extend it.
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return PeerSocket(fd, stop_, timeout_);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      WaitOn(fd_, POLLIN, stop_, deadline, timeout_);
    else if (errno != EINTR && errno != ECONNABORTED)
      throw SystemError("accept");
  }
}

ReservedPort::ReservedPort() : fd_(NewSocket()) {
  try {
    const int on = 1;
    // Set before bind, the only call it affects. Binding to port 0 lets the kernel choose a free
    // port, which this socket, never listening, holds until the destructor closes it.
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw SystemError("SO_REUSEADDR");
    Bind(fd_, LoopbackAddress("127.0.0.1", 0));
  } catch (...) {
    close(fd_);
    throw;
  }
  port_ = ntohs(SocketName(fd_, false).sin_port);
}

ReservedPort::~ReservedPort() { close(fd_); }
