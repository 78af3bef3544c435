// A watchdog for a test that runs the message loop: when the test has not ended within the
// time given, it names the test on standard error, kills the test's child processes and
// aborts, so that ctest reports a failure instead of hanging.
//
//   TEST(FtpClient, Download) {
//     Watchdog watchdog;  // first, so that it is the last to go
//     ...
//   }
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60)) : test_(CurrentTestName()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
      std::fprintf(stderr, "Watchdog: %s did not end within %lld s; aborting.\n", test_.c_str(),
                   static_cast<long long>(limit.count()));
      KillAllChildProcesses();
      std::abort();
    });
  }

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static std::string CurrentTestName() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
  }

  const std::string test_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};
