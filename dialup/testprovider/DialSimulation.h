// A simulated dial: a helper thread posts the scenario's notices through the dialer's
// notifier, one after each pause, until they are all out or the dial is hung up.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dialup/testprovider/Scenario.h"

class TDialSimulation {
 public:
  TDialSimulation() = default;
  ~TDialSimulation() { Stop(); }  // the library is unloaded: its thread must be gone
  TDialSimulation(const TDialSimulation&) = delete;
  TDialSimulation& operator=(const TDialSimulation&) = delete;

  // Replaces a dial still running.
  void Start(HRASCONN handle, const RASNOTIFYWINDOW& notifier, std::vector<TNotice> notices, uint32_t delayMs);
  // Ends the running dial when it has this handle.
  void HangUp(HRASCONN handle);

 private:
  void Stop();
  void Run(RASNOTIFYWINDOW notifier, std::vector<TNotice> notices, uint32_t delayMs);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  HRASCONN handle_ = -1;
  std::thread thread_;
};
