// The loopback limit: how fast a plain, well-written program copies a file to another file
// over one TCP connection on 127.0.0.1, the work every transfer of the benchmark does at
// least. The sending thread hands the file to its socket with sendfile, as vsftpd serves a
// download; the receiving thread moves up to 1 MiB at a time from its socket into the
// target file by splice through a pipe, so the bytes are copied once, not through a buffer
// of its own. Both ends keep the kernel's self-tuned socket buffers, which came out fastest
// here against fixed ones of 4 MiB.
//
//   socket_throughput SOURCE TARGET
//
// Prints "N MiB into TARGET in S s: R MiB/s; CPU C s ..." with the receiving thread's CPU
// time, the side a download's client plays.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr int ReceiveSize = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "socket_throughput: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A connected pair of sockets on 127.0.0.1: {sending end, receiving end}.
std::pair<int, int> LoopbackPair() {
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listening < 0 || bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listening, 1) != 0 || getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    Fail("listen");
  const int receiving = socket(AF_INET, SOCK_STREAM, 0);
  if (receiving < 0 || connect(receiving, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
  const int sending = accept(listening, nullptr, nullptr);
  if (sending < 0) Fail("accept");
  close(listening);
  return {sending, receiving};
}

void SendWhole(int socket, int file, off_t size) {
  off_t offset = 0;
  while (offset < size)
    if (sendfile(socket, file, &offset, static_cast<size_t>(size - offset)) <= 0) Fail("sendfile");
  close(socket);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: socket_throughput SOURCE TARGET\n");
    return 2;
  }
  const int source = open(argv[1], O_RDONLY);
  struct stat info {};
  if (source < 0 || fstat(source, &info) != 0) Fail(argv[1]);
  const int target = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (target < 0) Fail(argv[2]);
  const auto [sending, receiving] = LoopbackPair();

  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = ThreadCpuSeconds();
  std::thread sender(SendWhole, sending, source, info.st_size);
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) Fail("pipe");
  fcntl(pipeEnds[1], F_SETPIPE_SZ, ReceiveSize);
  int64_t copied = 0;
  ssize_t received;
  while ((received = splice(receiving, nullptr, pipeEnds[1], nullptr, ReceiveSize, SPLICE_F_MOVE)) > 0) {
    for (ssize_t left = received; left > 0;) {
      const ssize_t n = splice(pipeEnds[0], nullptr, target, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
      if (n <= 0) Fail(argv[2]);
      left -= n;
    }
    copied += received;
  }
  if (received < 0) Fail("splice");
  if (close(target) != 0) Fail(argv[2]);
  const double cpu = ThreadCpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sender.join();
  if (copied != info.st_size) {
    std::fprintf(stderr, "socket_throughput: %lld of %lld bytes arrived\n", static_cast<long long>(copied),
                 static_cast<long long>(info.st_size));
    return 1;
  }
  const double mib = static_cast<double>(copied) / (1 << 20);
  std::printf("%.0f MiB into %s in %.3f s: %.0f MiB/s; CPU %.3f s of the receiving thread, %.2f CPU s per GiB\n", mib,
              argv[2], wall, mib / wall, cpu, cpu * 1024.0 / mib);
  return 0;
}
