// The dial-up provider library (see RasProvider.h), loaded under its build-time name.
#pragma once
#include <string>

#include "dialup/RasProvider.h"
#include "platform/System.h"

// The provider's file name: SKARVEL_RAS_LIBRARY unless a test has named another.
const std::string& RasLibraryName();
void SetRasLibraryNameForTesting(std::string name);

// One load of the provider, freed with the object; a provider that cannot be loaded
// leaves it empty. Entry points are looked up by name at each use.
class TRasLibrary {
 public:
  TRasLibrary() : module_(LoadLibrary(RasLibraryName())) {}
  ~TRasLibrary() { FreeLibrary(module_); }
  TRasLibrary(const TRasLibrary&) = delete;
  TRasLibrary& operator=(const TRasLibrary&) = delete;

  // The entry point of that name, nullptr without it or without the library.
  template <class F>
  F* Entry(const char* name) const {
    return module_ ? reinterpret_cast<F*>(GetProcAddress(module_, name)) : nullptr;
  }

 private:
  HMODULE module_;
};

// The entry point `name` of RasProvider.h, typed as declared there.
#define RAS_ENTRY_POINT(library, name) (library).Entry<decltype(name)>(#name)
