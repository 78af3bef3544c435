// The failures of the dial-up component.
#pragma once
#include <cstdint>

#include "platform/Exceptions.h"

// A RAS error: the provider's text for the number, "RAS error no " and the number when it
// has none, or empty when the provider or its RasGetErrorStringA is missing.
class ERASError : public Exception {
 public:
  explicit ERASError(int32_t errorNumber);
  int32_t ErrorNumber;
};

// The dial wait was cancelled.
class ECanceledError : public Exception {
 public:
  ECanceledError() : Exception("Dialing canceled !") {}
};

// The dial did not connect within its time-out.
class ETimedOutError : public Exception {
 public:
  ETimedOutError() : Exception("Dialing timed out !") {}
};
