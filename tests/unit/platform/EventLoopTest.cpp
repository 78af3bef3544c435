// The message pump, window timers, cross-thread posts and the cost of an idle wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Application.h"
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
