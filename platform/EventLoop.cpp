// The GUI thread's event loop: one message queue, windows with procedures, window timers,
// socket readiness turned into Winsock notices, and signals turned into close requests.
//
//   other threads ──PostMessage──┐           ┌── poll(): wake fd, signal pipe, sockets
//                                v           v
//   GUI thread:  WaitAndPump ─> Collect ─> queue ─> Dispatch ─> window procedure
//                                ^                      │
//                                └── every few ms ──────┘  (PumpMessages keeps taking in
//                                                          notices, timers and signals)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Application.h"
#include "platform/EventLoop.h"
#include "platform/PollSource.h"
#include "platform/System.h"

TApplication Application;

namespace {

using Clock = std::chrono::steady_clock;
using runtime::QueuedMessage;
using runtime::SocketState;

struct WindowRecord {
  std::string className;
  std::string title;
  std::shared_ptr<WindowProc> proc;
};

struct TimerRecord {
  uint32_t interval;
  Clock::time_point due;
  bool pending;  // a WM_TIMER of this timer waits in the queue
};

struct SocketWatch {
  SocketState state = SocketState::Fresh;
  HWND wnd = 0;
  UINT msg = 0;
  long events = 0;
  bool readArmed = false;
  bool writeArmed = false;
  bool acceptArmed = false;
  bool closeSent = false;
  bool readQueued = false;  // an FD_READ waits in the queue
  bool dead = false;         // closed and drained: nothing more to report
  int connectError = 0;      // a connect that failed at once
};

class EventLoop {
 public:
  EventLoop() : wake_(runtime::OpenWakeDescriptors()) { guiThread_ = std::this_thread::get_id(); }

  // ---- queue (thread-safe) ----
  void Post(const QueuedMessage& m) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      queue_.push_back(m);
    }
    // The GUI thread cannot be asleep in poll while it posts; other threads must wake it.
    if (std::this_thread::get_id() != guiThread_) Wake();
  }
  bool Pop(QueuedMessage& m) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (queue_.empty()) return false;
    m = queue_.front();
    queue_.pop_front();
    return true;
  }
  bool QueueEmpty() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.empty();
  }
  size_t QueueSize() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.size();
  }
  void RemoveQueued(const std::function<bool(const QueuedMessage&)>& pick) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    std::erase_if(queue_, pick);
  }
  void Wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_.wakeFd, &one, sizeof one);
    (void)n;
  }
  int SignalWriteFd() const { return wake_.signalPipe[1]; }
  int SignalNoticeFd() const { return wake_.signalNotice; }

  // ---- windows (GUI thread) ----
  HWND Create(const std::string& className, const std::string& title, WindowProc proc) {
    HWND h = ++lastWindow_;
    windows_[h] = WindowRecord{className, title, std::make_shared<WindowProc>(std::move(proc))};
    return h;
  }
  bool Destroy(HWND wnd) {
    if (windows_.erase(wnd) == 0) return false;
    std::erase_if(timers_, [wnd](const auto& t) { return t.first.first == wnd; });
    RemoveQueued([wnd](const QueuedMessage& m) { return m.wnd == wnd; });
    return true;
  }
  WindowRecord* Find(HWND wnd) {
    auto it = windows_.find(wnd);
    return it == windows_.end() ? nullptr : &it->second;
  }
  HWND FindByClass(const std::string& className, const std::string& title) {
    for (auto& [h, w] : windows_)
      if (w.className == className && (title.empty() || w.title == title)) return h;
    return 0;
  }

  // ---- timers (GUI thread) ----
  bool SetTimer(HWND wnd, uintptr_t id, uint32_t interval) {
    if (!Find(wnd)) return false;
    DropQueuedTimer(wnd, id);  // a restarted timer counts its interval afresh
    timers_[{wnd, id}] = TimerRecord{interval, Clock::now() + std::chrono::milliseconds(interval), false};
    return true;
  }
  bool KillTimer(HWND wnd, uintptr_t id) {
    DropQueuedTimer(wnd, id);  // a stopped timer fires no more
    return timers_.erase({wnd, id}) > 0;
  }

  // ---- sockets (GUI thread) ----
  std::unordered_map<SOCKET, SocketWatch> sockets;

  // Takes in what is ready: waits at most timeoutMs (less when a timer is due sooner),
  // then posts socket notices, due timers and close requests from signals.
  void Collect(int timeoutMs) {
    Clock::time_point now = Clock::now();
    if (timeoutMs > 0) {
      if (!QueueEmpty() || HasImmediateNotice()) timeoutMs = 0;
      for (auto& [key, t] : timers_) {
        if (t.pending) continue;
        // Rounded up: a wait of 0 ms before a timer that is not yet due would spin.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count();
        if (left < timeoutMs) timeoutMs = left < 0 ? 0 : static_cast<int>(left);
      }
    }
    PollOnce(timeoutMs);
    PostDueTimers();
  }

  void SetPollSource(TPollSource* source) { pollSource_ = source; }

  void OnTimerDispatched(HWND wnd, uintptr_t id) {
    auto it = timers_.find({wnd, id});
    if (it == timers_.end()) return;
    it->second.pending = false;
    it->second.due = Clock::now() + std::chrono::milliseconds(it->second.interval);
  }

 private:
  void DropQueuedTimer(HWND wnd, uintptr_t id) {
    RemoveQueued([wnd, id](const QueuedMessage& m) { return m.wnd == wnd && m.msg == WM_TIMER && m.wParam == id; });
  }

  bool HasImmediateNotice() const {
    for (auto& [s, w] : sockets)
      if (w.state == SocketState::Failed && w.connectError != 0) return true;
    return false;
  }

  void PostDueTimers() {
    Clock::time_point now = Clock::now();
    for (auto& [key, t] : timers_) {
      if (t.pending || t.due > now) continue;
      t.pending = true;
      Post({key.first, WM_TIMER, key.second, 0});
    }
  }

  void Notify(SOCKET s, SocketWatch& w, long event, int error) {
    if (w.wnd == 0 || !(w.events & event)) return;
    Post({w.wnd, w.msg, static_cast<WPARAM>(s), MakeLong(static_cast<uint16_t>(event), static_cast<uint16_t>(error))});
  }

  static int SocketError(SOCKET s) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
  }

  void PollOnce(int timeoutMs) {
    // Kept between calls: a wait of 2 ms runs this hundreds of times a second.
    std::vector<pollfd>& fds = pollFds_;
    std::vector<SOCKET>& owners = pollOwners_;
    fds.clear();
    owners.clear();
    fds.push_back({wake_.wakeFd, POLLIN, 0});
    fds.push_back({wake_.signalPipe[0], POLLIN, 0});
    for (auto& [s, w] : sockets) {
      if (w.state == SocketState::Failed && w.connectError != 0) {
        int err = w.connectError;
        w.connectError = 0;
        Notify(s, w, FD_CONNECT, err);
        continue;
      }
      short ev = 0;
      switch (w.state) {
        case SocketState::Connecting:
          ev = POLLOUT;
          break;
        case SocketState::Listening:
          if (w.acceptArmed && w.wnd) ev = POLLIN;
          break;
        case SocketState::Connected:
          if (w.dead || w.wnd == 0) break;
          if (w.readArmed && (w.events & FD_READ)) ev |= POLLIN;
          if (!w.closeSent && (w.events & FD_CLOSE)) ev |= POLLRDHUP;  // never POLLIN unarmed: it would spin
          if (w.writeArmed && (w.events & FD_WRITE) && !w.closeSent) ev |= POLLOUT;
          break;
        default:
          break;
      }
      if (ev == 0) continue;
      fds.push_back({s, ev, 0});
      owners.push_back(s);
    }
    const size_t ownFds = fds.size();
    if (pollSource_) pollSource_->BeforePoll(fds, timeoutMs);
    int n;
    do {
      n = poll(fds.data(), fds.size(), timeoutMs);
    } while (n < 0 && errno == EINTR && timeoutMs == 0);
    if (n < 0)
      for (pollfd& fd : fds) fd.revents = 0;
    if (pollSource_) pollSource_->AfterPoll(fds.data() + ownFds, fds.size() - ownFds);
    if (n <= 0) return;
    if (fds[0].revents) {
      uint64_t v;
      ssize_t r = read(wake_.wakeFd, &v, sizeof v);
      (void)r;
    }
    if (fds[1].revents) TakeSignals();
    for (size_t i = 2; i < ownFds; ++i) {
      if (fds[i].revents == 0) continue;
      SOCKET s = owners[i - 2];
      auto it = sockets.find(s);
      if (it == sockets.end()) continue;
      Report(s, it->second, fds[i].revents);
    }
  }

  void Report(SOCKET s, SocketWatch& w, short revents) {
    switch (w.state) {
      case SocketState::Connecting: {
        int err = SocketError(s);
        if (err == 0 && (revents & (POLLERR | POLLHUP))) err = ECONNREFUSED;
        if (err != 0) {
          w.state = SocketState::Failed;
          Notify(s, w, FD_CONNECT, WinsockErrorFromErrno(err));
        } else {
          w.state = SocketState::Connected;
          w.writeArmed = true;  // FD_WRITE follows a completed connect
          w.readArmed = true;
          Notify(s, w, FD_CONNECT, 0);
        }
        return;
      }
      case SocketState::Listening:
        w.acceptArmed = false;
        Notify(s, w, FD_ACCEPT, 0);
        return;
      case SocketState::Connected:
        break;
      default:
        return;
    }
    if (revents & POLLOUT) {
      w.writeArmed = false;
      Notify(s, w, FD_WRITE, 0);
    }
    if (!(revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) return;
    const bool peerGone = revents & (POLLRDHUP | POLLHUP | POLLERR);
    char probe;
    ssize_t peek = recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peek > 0) {
      if (w.readArmed && (w.events & FD_READ)) {
        // The close is told once the data is read, so a reply that came with the
        // server's close is taken before the close itself.
        w.readArmed = false;
        w.readQueued = true;
        Notify(s, w, FD_READ, 0);
      } else if (peerGone && !w.readQueued && !w.closeSent) {
        // Nobody is reading what is left: report the close all the same, once.
        w.closeSent = true;
        Notify(s, w, FD_CLOSE, WinsockErrorFromErrno(SocketError(s)));
      }
      return;
    }
    if (peek < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !peerGone) return;  // spurious
    // End of stream or an error: the close notice, once; then nothing more to watch.
    int err = peek < 0 ? errno : SocketError(s);
    if (!w.closeSent) {
      w.closeSent = true;
      Notify(s, w, FD_CLOSE, err == ECONNRESET || err == EPIPE ? WSAECONNRESET : (err ? WinsockErrorFromErrno(err) : 0));
    }
    w.dead = true;
  }

 public:
  // A read notice reached its window: from now on an unread rest can be reported closed.
  void OnSocketNoticeDispatched(const QueuedMessage& m) {
    if (LoWord(m.lParam) != FD_READ || sockets.empty()) return;
    auto it = sockets.find(static_cast<SOCKET>(m.wParam));
    if (it != sockets.end() && it->second.wnd == m.wnd && it->second.msg == m.msg) it->second.readQueued = false;
  }

 private:
  void TakeSignals() {
    char buf[64];
    bool any = false;
    while (read(wake_.signalPipe[0], buf, sizeof buf) > 0) any = true;
    if (!any) return;
    if (Application.MainWindow && Find(Application.MainWindow))
      Post({Application.MainWindow, WM_CLOSE, 0, 0});
    else
      Application.Terminate();
  }

  std::vector<pollfd> pollFds_;
  std::vector<SOCKET> pollOwners_;
  TPollSource* pollSource_ = nullptr;
  std::mutex queueMutex_;
  std::deque<QueuedMessage> queue_;
  runtime::WakeDescriptors wake_;
  std::thread::id guiThread_;
  HWND lastWindow_ = 0;
  std::unordered_map<HWND, WindowRecord> windows_;
  std::map<std::pair<HWND, uintptr_t>, TimerRecord> timers_;
};

EventLoop& Loop() {
  static EventLoop loop;
  return loop;
}

void Dispatch(const QueuedMessage& m) {
  WindowRecord* w = Loop().Find(m.wnd);
  if (!w) return;
  if (m.msg == WM_TIMER) Loop().OnTimerDispatched(m.wnd, m.wParam);
  Loop().OnSocketNoticeDispatched(m);
  runtime::ForgetDispatchedLookup(m);
  // The procedure may destroy its own window: keep it alive for the call.
  std::shared_ptr<WindowProc> proc = w->proc;
  try {
    (*proc)(m.wnd, m.msg, m.wParam, m.lParam);
  } catch (const Exception& e) {
    Application.HandleException(e);
  } catch (const std::exception& e) {
    // A library's exception goes the same way as ours, with its own text.
    Application.HandleException(Exception(e.what()));
  }
}

// Runs inside whatever the thread was doing: it must leave errno as it found it.
void OnSignal(int sig) {
  const int savedErrno = errno;
  char c = static_cast<char>(sig);
  ssize_t n = write(Loop().SignalWriteFd(), &c, 1);
  const uint64_t one = 1;
  n = write(Loop().SignalNoticeFd(), &one, sizeof one);
  (void)n;
  errno = savedErrno;
}

}  // namespace

// ---- runtime internals ----
namespace runtime {

WakeDescriptors OpenWakeDescriptors() {
  WakeDescriptors d;
  d.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d.wakeFd < 0) throw Exception(std::string("Cannot create the message queue's wake-up event: ") + std::strerror(errno));
  if (pipe2(d.signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int error = errno;
    close(d.wakeFd);
    throw Exception(std::string("Cannot create the signal pipe: ") + std::strerror(error));
  }
  d.signalNotice = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d.signalNotice < 0) {
    const int error = errno;
    for (int fd : {d.wakeFd, d.signalPipe[0], d.signalPipe[1]}) close(fd);
    throw Exception(std::string("Cannot create the signal notice: ") + std::strerror(error));
  }
  return d;
}

void RemoveQueued(const std::function<bool(const QueuedMessage&)>& pick) { Loop().RemoveQueued(pick); }

void WatchSocket(SOCKET s, SocketState state) {
  SocketWatch w;
  w.state = state;
  Loop().sockets[s] = w;
}

void SetSocketState(SOCKET s, SocketState state) {
  auto it = Loop().sockets.find(s);
  if (it == Loop().sockets.end()) return;
  it->second.state = state;
  if (state == SocketState::Listening) it->second.acceptArmed = true;
}

void FailConnect(SOCKET s, int winsockError) {
  auto it = Loop().sockets.find(s);
  if (it == Loop().sockets.end()) return;
  it->second.state = SocketState::Failed;
  it->second.connectError = winsockError;
}

void SelectSocket(SOCKET s, HWND wnd, UINT msg, long events) {
  auto it = Loop().sockets.find(s);
  if (it == Loop().sockets.end()) return;
  SocketWatch& w = it->second;
  w.wnd = events ? wnd : 0;
  w.msg = msg;
  w.events = events;
  // A new selection reports again what holds now, as Winsock does.
  w.readArmed = true;
  w.acceptArmed = true;
  w.writeArmed = w.state == SocketState::Connected;
  w.closeSent = false;
  w.readQueued = false;
  w.dead = false;
}

void RearmSocket(SOCKET s, long event) {
  auto it = Loop().sockets.find(s);
  if (it == Loop().sockets.end()) return;
  if (event == FD_READ) it->second.readArmed = true;
  if (event == FD_WRITE) it->second.writeArmed = true;
  if (event == FD_ACCEPT) it->second.acceptArmed = true;
}

void ForgetSocket(SOCKET s) {
  auto it = Loop().sockets.find(s);
  if (it == Loop().sockets.end()) return;
  HWND wnd = it->second.wnd;
  UINT msg = it->second.msg;
  Loop().sockets.erase(it);
  if (wnd)
    Loop().RemoveQueued([&](const QueuedMessage& m) {
      return m.wnd == wnd && m.msg == msg && m.wParam == static_cast<WPARAM>(s);
    });
}

void WatchAccepted(SOCKET listening, SOCKET accepted) {
  SocketWatch w;
  w.state = SocketState::Connected;
  auto it = Loop().sockets.find(listening);
  if (it != Loop().sockets.end()) {
    w.wnd = it->second.wnd;
    w.msg = it->second.msg;
    w.events = it->second.events;
  }
  w.readArmed = true;
  w.writeArmed = true;
  Loop().sockets[accepted] = w;
}

}  // namespace runtime

// ---- windows and messages ----
HWND CreateHiddenWindow(const std::string& className, const std::string& title, WindowProc proc) {
  return Loop().Create(className, title, std::move(proc));
}
bool DestroyWindow(HWND wnd) { return Loop().Destroy(wnd); }
bool IsWindow(HWND wnd) { return Loop().Find(wnd) != nullptr; }
WindowProc GetWindowProc(HWND wnd) {
  WindowRecord* w = Loop().Find(wnd);
  return w ? *w->proc : WindowProc();
}
void SetWindowProc(HWND wnd, WindowProc proc) {
  if (WindowRecord* w = Loop().Find(wnd)) w->proc = std::make_shared<WindowProc>(std::move(proc));
}
LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
HWND FindWindow(const std::string& className, const std::string& title) {
  return Loop().FindByClass(className, title);
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (wnd == 0) return false;
  Loop().Post({wnd, msg, wParam, lParam});
  return true;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = Loop().Find(wnd);
  if (!w) return 0;
  std::shared_ptr<WindowProc> proc = w->proc;
  return (*proc)(wnd, msg, wParam, lParam);
}

UINT RegisterWindowMessage(const std::string& name) {
  static std::mutex m;
  static std::map<std::string, UINT> registered;
  std::lock_guard<std::mutex> lock(m);
  auto it = registered.find(name);
  if (it != registered.end()) return it->second;
  UINT id = 0xC000 + static_cast<UINT>(registered.size());
  registered[name] = id;
  return id;
}

void SetPollSource(TPollSource* source) { Loop().SetPollSource(source); }

bool SetTimer(HWND wnd, uintptr_t id, uint32_t intervalMs) { return Loop().SetTimer(wnd, id, intervalMs); }
bool KillTimer(HWND wnd, uintptr_t id) { return Loop().KillTimer(wnd, id); }

// ---- the application object ----
namespace {

// Dispatches until the queue is empty, taking in notices, timers and signals again every
// few milliseconds meanwhile. Once the application is asked to terminate, it dispatches
// only what is queued at that moment and returns: a chain of self-posted messages then
// no longer keeps the waits from seeing the request, while the notices taken in before
// it (a reply that arrived with the request) are still handled.
void DispatchPending() {
  EventLoop& loop = Loop();
  Clock::time_point lastCollect = Clock::now();
  std::optional<size_t> left;  // messages still to dispatch once termination is requested
  if (Application.TerminateRequested()) left = loop.QueueSize();
  QueuedMessage m;
  while (left != 0u && loop.Pop(m)) {
    if (left) --*left;
    Dispatch(m);
    if (!left && Application.TerminateRequested()) left = loop.QueueSize();
    // A chain of self-posted messages can keep the queue full for a whole transfer;
    // keep taking in notices, timers and signals so nothing starves meanwhile.
    Clock::time_point now = Clock::now();
    if (now - lastCollect >= std::chrono::milliseconds(2)) {
      loop.Collect(0);
      lastCollect = now;
    }
  }
}

}  // namespace

void TApplication::PumpMessages() {
  Loop().Collect(0);
  DispatchPending();
}

void TApplication::WaitAndPump(int maxMs) {
  Loop().Collect(maxMs < 0 ? 0 : maxMs);
  DispatchPending();
}

void TApplication::Run() {
  while (!terminated_ && MainWindow && IsWindow(MainWindow)) WaitAndPump(1000);
}

void TApplication::InstallSignalHandlers() {
  Loop();  // the pipe exists before the first signal
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int TApplication::TerminationNotice() { return Loop().SignalNoticeFd(); }

void TApplication::HandleException(const Exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  if (OnException) {
    OnException(e);
    return;
  }
  ::MessageBox(e.Message, Title, MB_OK | MB_ICONERROR);
}

void TApplication::ShowAppWindow(int cmd) {
  switch (cmd) {
    case SW_HIDE:
      appVisible_ = false;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      appMinimized_ = true;
      break;
    case SW_RESTORE:
      appVisible_ = true;
      appMinimized_ = false;
      break;
    default:
      appVisible_ = true;
      break;
  }
  if (OnAppWindowChanged) OnAppWindowChanged();
}

void TApplication::ResetForTesting() {
  terminated_ = false;
  appVisible_ = true;
  appMinimized_ = false;
  MainWindow = 0;
  OnException = nullptr;
  OnAppWindowChanged = nullptr;
}
