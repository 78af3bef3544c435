/*
 * Holds the provider's file name in one static, set from SKARVEL_RAS_LIBRARY, which a test may
 * replace before later loads.
 */
#include "dialup/RasLibrary.h"

namespace {
std::string& LibraryName() {
  static std::string name = SKARVEL_RAS_LIBRARY;
  return name;
}
}  // namespace

const std::string& RasLibraryName() { return LibraryName(); }

void SetRasLibraryNameForTesting(std::string name) { LibraryName() = std::move(name); }
