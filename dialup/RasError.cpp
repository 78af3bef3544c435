#include "dialup/RasError.h"

#include <cstring>

#include "dialup/RasLibrary.h"

namespace {
// The provider's text for the number, from a load of the provider of its own.
std::string RasErrorText(int32_t errorNumber) {
  TRasLibrary library;
  auto* getErrorString = RAS_ENTRY_POINT(library, RasGetErrorStringA);
  if (!getErrorString) return {};
  char buffer[256] = {};
  if (getErrorString(static_cast<uint32_t>(errorNumber), buffer, sizeof buffer) != 0)
    return "RAS error no " + std::to_string(errorNumber);
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}
}  // namespace

ERASError::ERASError(int32_t errorNumber) : Exception(RasErrorText(errorNumber)), ErrorNumber(errorNumber) {}
