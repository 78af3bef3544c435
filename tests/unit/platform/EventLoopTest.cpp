// The message pump, window timers, cross-thread posts and the cost of an idle wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/EventLoop.h"
#include "platform/Messages.h"
#include "platform/PollSource.h"
#include "platform/Timer.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace std::chrono;

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kNested = WM_USER + 2;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);  // this thread alone: other threads may be busy
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(EventLoop, NestedPumpDispatchesMessagesPostedDuringIt) {
  std::vector<UINT> seen;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND w, UINT msg, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(msg);
    if (msg == kNested) {
      PostMessage(w, kPing, 0, 0);
      PumpMessages();  // a handler that waits: the ping arrives inside it
      seen.push_back(0);
    }
    return 0;
  });
  PostMessage(wnd, kNested, 0, 0);
  PumpMessages();
  EXPECT_EQ(seen, (std::vector<UINT>{kNested, kPing, 0}));
  DestroyWindow(wnd);
}

TEST(EventLoop, MessagesPostedWhileDispatchingAreHandledInTheSameCall) {
  int count = 0;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND w, UINT, WPARAM, LPARAM) -> LRESULT {
    if (++count < 100) PostMessage(w, kPing, 0, 0);
    return 0;
  });
  PostMessage(wnd, kPing, 0, 0);
  PumpMessages();
  EXPECT_EQ(count, 100);
  DestroyWindow(wnd);
}

TEST(EventLoop, MessageForADestroyedWindowIsDropped) {
  int count = 0;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++count; });
  PostMessage(wnd, kPing, 0, 0);
  DestroyWindow(wnd);
  PumpMessages();
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(IsWindow(wnd));
}

TEST(EventLoop, PostFromAnotherThreadWakesAWaitingLoopAtOnce) {
  bool got = false;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    got = true;
    return 0;
  });
  std::thread poster([wnd] {
    std::this_thread::sleep_for(milliseconds(50));
    PostMessage(wnd, kPing, 0, 0);
  });
  auto start = steady_clock::now();
  Application.WaitAndPump(5000);  // one long wait: only the post can end it early
  auto waited = steady_clock::now() - start;
  poster.join();
  EXPECT_TRUE(got);
  EXPECT_LT(waited, milliseconds(1000));
  DestroyWindow(wnd);
}

TEST(EventLoop, TimerFiresRepeatedlyAndStopsWhenKilled) {
  int ticks = 0;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND, UINT msg, WPARAM id, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && id == 7) ++ticks;
    return 0;
  });
  ASSERT_TRUE(SetTimer(wnd, 7, 10));
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  KillTimer(wnd, 7);
  int atKill = ticks;
  PumpFor(milliseconds(60));
  EXPECT_EQ(ticks, atKill);
  DestroyWindow(wnd);
}

TEST(EventLoop, AtMostOneTimerMessageWaitsAtATime) {
  int ticks = 0;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    ++ticks;
    return 0;
  });
  SetTimer(wnd, 1, 1);
  std::this_thread::sleep_for(milliseconds(30));  // many periods pass while nothing pumps
  PumpMessages();
  EXPECT_EQ(ticks, 1);
  DestroyWindow(wnd);
}

TEST(EventLoop, TimerHandlerExceptionGoesToTheHook) {
  std::string caught;
  Application.OnException = [&](const Exception& e) { caught = e.Message; };
  TTimer timer;
  timer.SetInterval(5);
  timer.SetOnTimer([&](TObject*) { throw Exception("boom"); });
  EXPECT_TRUE(PumpUntil([&] { return !caught.empty(); }));
  EXPECT_EQ(caught, "boom");
  Application.OnException = nullptr;
}

TEST(EventLoop, AbortNeverReachesTheHook) {
  bool called = false;
  Application.OnException = [&](const Exception&) { called = true; };
  Application.HandleException(EAbort());
  EXPECT_FALSE(called);
  Application.OnException = nullptr;
}

TEST(EventLoop, TimerRunsOnlyWithHandlerIntervalAndEnabled) {
  int ticks = 0;
  TTimer timer;
  timer.SetEnabled(false);
  timer.SetInterval(5);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  PumpFor(milliseconds(40));
  EXPECT_EQ(ticks, 0);
  timer.SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return ticks > 0; }));
}

TEST(EventLoop, StoppedOrRestartedTimerDropsItsQueuedMessage) {
  const struct {
    const char* name;
    std::function<void(HWND)> change;
  } cases[] = {
      {"killed", [](HWND w) { KillTimer(w, 1); }},
      {"restarted", [](HWND w) { SetTimer(w, 1, 60'000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ticks = 0;
    HWND wnd = CreateHiddenWindow("Test", "", [&](HWND w, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_TIMER) ++ticks;
      if (msg == kPing) c.change(w);
      return 0;
    });
    SetTimer(wnd, 1, 1);
    PostMessage(wnd, kPing, 0, 0);
    std::this_thread::sleep_for(milliseconds(10));
    PumpMessages();  // the due timer's message is queued behind the ping that changes it
    EXPECT_EQ(ticks, 0);
    DestroyWindow(wnd);
  }
}

TEST(EventLoop, ForeignExceptionOfAHandlerGoesToTheHook) {
  std::string caught;
  Application.OnException = [&](const Exception& e) { caught = e.Message; };
  HWND wnd = CreateHiddenWindow("Test", "", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    throw std::runtime_error("from a library");
  });
  PostMessage(wnd, kPing, 0, 0);
  EXPECT_NO_THROW(PumpMessages());
  EXPECT_EQ(caught, "from a library");
  DestroyWindow(wnd);
  Application.OnException = nullptr;
}

// A window that keeps posting to itself, as a read chain on a busy connection does.
class EndlessChain {
 public:
  EndlessChain() {
    wnd_ = CreateHiddenWindow("Chain", "", [this](HWND w, UINT, WPARAM, LPARAM) -> LRESULT {
      ++links;
      PostMessage(w, kPing, 0, 0);
      return 0;
    });
    PostMessage(wnd_, kPing, 0, 0);
  }
  ~EndlessChain() { DestroyWindow(wnd_); }
  long links = 0;

 private:
  HWND wnd_;
};

TEST(EventLoop, TerminationEndsAPumpThatAChainKeepsBusy) {
  Watchdog watchdog(seconds(20));
  EndlessChain chain;
  TTimer stop;
  stop.SetInterval(20);
  stop.SetOnTimer([](TObject*) { Application.Terminate(); });
  while (!TerminateRequested()) Application.WaitAndPump();  // without the fix: one pump for ever
  EXPECT_GT(chain.links, 0);
  // Pumps after the request stay short too: each dispatches what is queued when it starts.
  const long before = chain.links;
  PumpMessages();
  EXPECT_EQ(chain.links, before + 1);
  Application.ResetForTesting();
}

TEST(EventLoop, MessagesQueuedWhenTerminationComesAreStillDispatched) {
  std::vector<std::string> seen;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND w, UINT msg, WPARAM id, LPARAM) -> LRESULT {
    seen.push_back(std::to_string(id));
    if (id == 1) Application.Terminate();
    if (id == 2) PostMessage(w, msg, 3, 0);
    return 0;
  });
  PostMessage(wnd, kPing, 1, 0);
  PostMessage(wnd, kPing, 2, 0);
  PumpMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  PumpMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
  DestroyWindow(wnd);
  Application.ResetForTesting();
}

TEST(EventLoop, SignalHandlerLeavesErrnoAsItWas) {
  Application.InstallSignalHandlers();
  // A full signal pipe makes the handler's write fail, which sets errno inside it.
  for (int i = 0; i < 70'000; ++i) raise(SIGHUP);
  errno = EDOM;
  raise(SIGHUP);
  EXPECT_EQ(errno, EDOM);
  PumpMessages();  // takes the signals in: with no main window, a termination request
  EXPECT_TRUE(TerminateRequested());
  Application.ResetForTesting();
}

// Lowers the limit of open descriptors so that only `spare` more can be opened.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int next = dup(0);  // the lowest free descriptor number
    close(next);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(next + spare);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(EventLoop, WakeDescriptorsThatCannotBeMadeAreReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
#endif
  const struct {
    int spare;
    const char* message;
  } cases[] = {
      {0, "Cannot create the message queue's wake-up event: Too many open files"},
      {1, "Cannot create the signal pipe: Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spare);
    const int next = dup(0);
    close(next);
    std::string message = "nothing raised";
    {
      DescriptorLimit limit(c.spare);
      try {
        runtime::OpenWakeDescriptors();
      } catch (const Exception& e) {
        message = e.Message;
      }
    }
    EXPECT_EQ(message, c.message);
    const int after = dup(0);
    close(after);
    EXPECT_EQ(after, next) << "nothing opened stays open";
  }
}

TEST(EventLoop, IdleWaitCostsNoCpu) {
  double before = CpuSeconds();
  const auto until = steady_clock::now() + seconds(1);
  while (steady_clock::now() < until) Application.WaitAndPump();
  EXPECT_LT(CpuSeconds() - before, 0.05);
}


// An outside source (a toolkit's loop) served by every wait: its descriptor ends a wait,
// its results come back after each poll, nested waits included, and it may shorten the wait.
class PipeSource : public TPollSource {
 public:
  PipeSource() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~PipeSource() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void BeforePoll(std::vector<pollfd>& fds, int& timeoutMs) override {
    fds.push_back({fds_[0], POLLIN, 0});
    if (timeoutMs > maxTimeoutMs) timeoutMs = maxTimeoutMs;
    ++depth;
  }
  void AfterPoll(const pollfd* fds, size_t count) override {
    --depth;
    ASSERT_EQ(count, 1u);
    if (!(fds[0].revents & POLLIN)) return;
    char c;
    while (read(fds_[0], &c, 1) == 1) ++bytesRead;
    if (onReady) onReady();
  }
  void Signal() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }

  int maxTimeoutMs = 1 << 30;
  int depth = 0;
  int bytesRead = 0;
  std::function<void()> onReady;

 private:
  int fds_[2];
};

TEST(EventLoop, AnOutsideSourceIsServedByEveryWaitNestedOnesIncluded) {
  Watchdog watchdog;
  PipeSource source;
  SetPollSource(&source);
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    source.Signal();
  });
  Application.WaitAndPump(60000);  // ends when the descriptor is ready, not after a minute
  writer.join();
  EXPECT_EQ(source.bytesRead, 1);

  // A handler that waits: the source is served inside the handler's wait.
  bool nestedSawIt = false;
  HWND wnd = CreateHiddenWindow("Test", "", [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kNested) {
      source.Signal();
      nestedSawIt = PumpUntil([&] { return source.bytesRead == 2; });
    }
    return 0;
  });
  PostMessage(wnd, kNested, 0, 0);
  PumpMessages();
  EXPECT_TRUE(nestedSawIt);
  EXPECT_EQ(source.depth, 0);  // every poll was followed by its AfterPoll
  DestroyWindow(wnd);
  SetPollSource(nullptr);
}

TEST(EventLoop, AnOutsideSourceShortensTheWait) {
  Watchdog watchdog(seconds(10));  // a wait of a minute fails the test
  PipeSource source;
  source.maxTimeoutMs = 0;
  SetPollSource(&source);
  for (int i = 0; i < 3; ++i) Application.WaitAndPump(60000);
  SetPollSource(nullptr);
}

}  // namespace
