// GLib's default main context run inside the runtime's wait: its sources fire during any
// wait, its dispatch is never entered twice, and an idle wait stays idle.
#include "window/screen/GlibPollSource.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "platform/Application.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace std::chrono;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class GlibPollSourceTest : public testing::Test {
 protected:
  GlibPollSourceTest() { SetPollSource(&glib_); }
  ~GlibPollSourceTest() override { SetPollSource(nullptr); }

  Watchdog watchdog_;
  TGlibPollSource glib_;
};

TEST_F(GlibPollSourceTest, ATimeoutAndAWakeUpFromAnotherThreadFireDuringTheWait) {
  int fired = 0;
  g_timeout_add(
      20, [](gpointer count) -> gboolean { return ++*static_cast<int*>(count), G_SOURCE_REMOVE; }, &fired);
  EXPECT_TRUE(PumpUntil([&] { return fired == 1; }));

  // An idle source added by another thread wakes the context, which ends the runtime's wait.
  std::thread adder([&] {
    g_main_context_invoke(
        nullptr, [](gpointer count) -> gboolean { return ++*static_cast<int*>(count), G_SOURCE_REMOVE; }, &fired);
  });
  adder.join();
  Application.WaitAndPump(60000);  // the watchdog fails the test when this waits a minute
  EXPECT_EQ(fired, 2);
}

TEST_F(GlibPollSourceTest, AWaitInsideADispatchedSourceLeavesTheContextAlone) {
  struct Order {
    bool insideFirst = false;
    bool secondInsideFirst = false;
    int first = 0, second = 0;
  } order;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& o = *static_cast<Order*>(data);
        o.insideFirst = true;
        ++o.first;
        Application.WaitAndPump(0);  // a wait inside the toolkit's dispatch
        o.insideFirst = false;
        return G_SOURCE_REMOVE;
      },
      &order);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& o = *static_cast<Order*>(data);
        ++o.second;
        o.secondInsideFirst = o.insideFirst;
        return G_SOURCE_REMOVE;
      },
      &order);
  EXPECT_TRUE(PumpUntil([&] { return order.first == 1 && order.second == 1; }));
  EXPECT_FALSE(order.secondInsideFirst);
}

TEST_F(GlibPollSourceTest, AnIdleWaitCostsNoCpu) {
  double before = CpuSeconds();
  const auto until = steady_clock::now() + seconds(1);
  while (steady_clock::now() < until) Application.WaitAndPump();
  EXPECT_LT(CpuSeconds() - before, 0.05);
}

}  // namespace
