// TScreenWatch: tells a screen that answers from one that does not, on a thread of its own
// with an X connection of its own, so that a silent X server (stopped, or a listener that
// never speaks) never holds up the run.
//
//   Open:  connect + one round trip on the watch's thread; the GUI thread waits at most
//          OpenBound (less at a termination signal), else the run goes on without a screen
//   Watch: a round trip every second; one unanswered for LostAfter (or 1 s after a
//          termination signal) shuts the toolkit's connection down, which the display
//          then takes for a lost screen; the GUI thread, held up in the toolkit's wait
//          for the server, comes back at once
//
// A thread still blocked in a connect to a silent server is left to the end of the
// process; nothing of the GUI thread's waits on it.
#pragma once
#include <chrono>
#include <memory>
#include <thread>

class TScreenWatch {
 public:
  static constexpr std::chrono::milliseconds OpenBound{3000};
  static constexpr std::chrono::milliseconds LostAfter{3000};
  static constexpr std::chrono::milliseconds LostAfterSignal{1000};

  // A watch whose connection opened and answered in time, or nothing. terminationNotice:
  // a descriptor that turns readable at a termination signal (it ends the wait).
  static std::unique_ptr<TScreenWatch> Open(int terminationNotice);
  ~TScreenWatch();
  TScreenWatch(const TScreenWatch&) = delete;
  TScreenWatch& operator=(const TScreenWatch&) = delete;

  // From now on a silent server shuts down the toolkit's connection (its descriptor).
  void Watch(int toolkitConnection);

  struct TState;

 private:
  explicit TScreenWatch(std::shared_ptr<TState> state, std::thread thread);
  std::shared_ptr<TState> state_;
  std::thread thread_;
};
