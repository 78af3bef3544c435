/*
 * Runs one simulated dial at a time: Start stops any earlier dial's thread, then starts a new
 * thread. Run posts each notice after a pause until stopping_ is set.
 */
#include "dialup/testprovider/DialSimulation.h"

#include <chrono>

void TDialSimulation::Start(HRASCONN handle, const RASNOTIFYWINDOW& notifier, std::vector<TNotice> notices,
                            uint32_t delayMs) {
  // Stop leaves stopping_ true after the join, so it is reset here or the new thread would exit at
  // once.
  Stop();
  stopping_ = false;
  handle_ = handle;
  thread_ = std::thread(&TDialSimulation::Run, this, notifier, std::move(notices), delayMs);
}

void TDialSimulation::HangUp(HRASCONN handle) {
  if (thread_.joinable() && handle == handle_) Stop();
}

void TDialSimulation::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  handle_ = -1;
}

void TDialSimulation::Run(RASNOTIFYWINDOW notifier, std::vector<TNotice> notices, uint32_t delayMs) {
  for (const TNotice& notice : notices) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate returns true only when stopped, ending the dial early; a timeout posts the
    // next notice.
    if (wake_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping_; })) return;
    notifier.lpfnPostMessage(notifier.hwnd, notifier.uDialEventMsg, notice.State, notice.Error);
  }
}
