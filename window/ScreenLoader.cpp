/*
 * Opens the screen display only when DISPLAY is non-empty. It loads the screen library with dlopen
 * from two paths and calls the entry point that dlsym finds. A failure to load or look up is
 * reported on standard error and yields no display.
 */
#include "window/ScreenLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "window/ScreenLibrary.h"

namespace {

constexpr char ScreenLibrary[] = "libskarvel-screen.so";

void ReportNoWindow(const std::string& reason) { std::fprintf(stderr, "skarvel: no window: %s\n", reason.c_str()); }

// Beside the program (the build, a copied program), then where an install puts it.
void* LoadScreenLibrary() {
  std::string failures;
  for (const std::string& path : {ExeDir() + ScreenLibrary, ExeDir() + "../lib/skarvel/" + ScreenLibrary}) {
    if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    // Joins each path's dlerror text with "; ", so the single report lists why both paths failed.
    failures += failures.empty() ? "" : "; ";
    failures += dlerror();
  }
  ReportNoWindow(failures);
  return nullptr;
}

}  // namespace

std::unique_ptr<TDisplayBackend> OpenScreenDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return nullptr;
  void* library = LoadScreenLibrary();
  if (library == nullptr) return nullptr;
  const auto open = reinterpret_cast<OpenScreenDisplayFunction>(dlsym(library, OpenScreenDisplayName));
  if (open == nullptr) {
    ReportNoWindow(dlerror());
    return nullptr;
  }
  // The library's raw pointer is adopted by unique_ptr; a null one, when no X connection opens,
  // passes on as an empty pointer.
  return std::unique_ptr<TDisplayBackend>(open());
}
