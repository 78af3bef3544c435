// Runs the message loop until a condition holds, with a limit so that a fault fails the
// test instead of hanging it.
#pragma once
#include <chrono>

#include "platform/Application.h"

template <class Condition>
bool PumpUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Application.WaitAndPump();
  }
  return true;
}

// Runs the message loop for a while: to show that something does not happen.
inline void PumpFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) Application.WaitAndPump();
}
