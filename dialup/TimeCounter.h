// TTimeCounter: a count-down of seconds on a one-second window timer, the dial time-out.
// Its timer events are messages of the GUI thread, so it counts only while they are
// dispatched; TimedOut is set at the TimeOut-th event after Start.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/Timer.h"

class TTimeCounter : public TObject {
 public:
  TTimeCounter();

  // Remaining := TimeOut and the timer runs; TimedOut is left to the owner to clear.
  void Start();
  void Stop();

  std::unique_ptr<TTimer> CountTimer;
  int32_t Remaining = 0;
  int32_t TimeOut = 60;
  bool TimedOut = false;

 private:
  // One timer event: one second less. The count goes on below zero until Stop.
  void Tick(TObject* sender);
};
