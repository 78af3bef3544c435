/*
 * Counts a time-out down in seconds: Start arms a 1000 ms timer, and each Tick decrements
 * Remaining until TimedOut is set.
 */
#include "dialup/TimeCounter.h"

TTimeCounter::TTimeCounter() : CountTimer(std::make_unique<TTimer>()) {
  CountTimer->SetInterval(1000);
  CountTimer->SetEnabled(false);
  CountTimer->SetOnTimer([this](TObject* sender) { Tick(sender); });
}

void TTimeCounter::Start() {
  // Start does not clear TimedOut, so the caller must reset it before each wait.
  Remaining = TimeOut;
  CountTimer->SetEnabled(true);
}

void TTimeCounter::Stop() { CountTimer->SetEnabled(false); }

void TTimeCounter::Tick(TObject*) {
  --Remaining;
  if (Remaining <= 0) TimedOut = true;
}
