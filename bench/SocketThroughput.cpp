// Throughput of one SendFile to CaptureFile pair over 127.0.0.1: two socket components in
// one process, the upload running nested inside the download's wait as it does on the
// one GUI thread. The source is a sparse file in /dev/shm, so the disk takes no part.
//
//   socket_throughput [MIB [TARGET]]     defaults: 1024 MiB into /dev/null
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ftp/SocketComponent.h"
#include "platform/Application.h"
#include "platform/Files.h"

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

rusage Usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
  const std::string target = argc > 2 ? argv[2] : "/dev/null";
  const std::string source = "/dev/shm/socket_throughput." + std::to_string(getpid());
  TFileStream(source, FileMode::Create).SetSize(mib << 20);

  in_addr loopback;
  loopback.s_addr = ws::inet_addr("127.0.0.1");
  TSocketComponent sender;
  TSocketComponent receiver;
  sender.Listen(true, loopback);
  receiver.Host = "127.0.0.1";
  sockaddr_in listening{};
  int length = sizeof listening;
  ws::getsockname(sender.SocketHandle, &listening, &length);
  receiver.Port = ntohs(listening.sin_port);
  receiver.Connect();
  sender.AdoptConnection(sender.AcceptConnection(loopback));

  std::string failure;
  const HWND starter = CreateHiddenWindow("Starter", "", [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    try {
      sender.SendFile(source);
    } catch (const Exception& e) {
      failure = e.Message;
    }
    sender.RequestCloseSocket();
    return 0;
  });

  const rusage before = Usage();
  const auto start = std::chrono::steady_clock::now();
  PostMessage(starter, WM_USER, 0, 0);
  try {
    receiver.CaptureFile(target);
  } catch (const Exception& e) {
    failure = e.Message;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const rusage after = Usage();
  DestroyWindow(starter);
  DeleteFile(source);

  if (!failure.empty() || sender.SentByteCount != mib << 20) {
    std::fprintf(stderr, "socket_throughput: %s (%lld bytes sent)\n", failure.c_str(),
                 static_cast<long long>(sender.SentByteCount));
    return 1;
  }
  const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  const double system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  std::printf("%lld MiB into %s in %.3f s: %.0f MiB/s; CPU %.3f s (user %.3f, system %.3f), %.2f CPU s per GiB\n",
              static_cast<long long>(mib), target.c_str(), wall, static_cast<double>(mib) / wall, user + system, user,
              system, (user + system) * 1024.0 / static_cast<double>(mib));
  return 0;
}
