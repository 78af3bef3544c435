/*
 * Keeps two pieces of process-wide state, the platform family and the message box handler, and
 * maps the library calls onto dlopen, dlsym and dlclose.
 */
#include "platform/System.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<TOSPlatform> osPlatform{ospOther};
MessageBoxHandler messageBoxHandler;
}  // namespace

TOSPlatform GetOSPlatform() { return osPlatform; }

void SetOSPlatformForTesting(TOSPlatform platform) { osPlatform = platform; }

// RTLD_NOW resolves every symbol at load time, so a library with an unresolved symbol fails here
// instead of at a later call.
HMODULE LoadLibrary(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* GetProcAddress(HMODULE module, const char* name) { return dlsym(module, name); }

void FreeLibrary(HMODULE module) {
  if (module) dlclose(module);
}

int MessageBox(const std::string& text, const std::string& caption, int flags) {
  if (messageBoxHandler) return messageBoxHandler(text, caption, flags);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  // Every box the program shows has OK as its default button.
  return IDOK;
}

void SetMessageBoxHandler(MessageBoxHandler handler) { messageBoxHandler = std::move(handler); }
