/*
 * Holds the process's current display and, at each install, points the message boxes and the
 * application window's changes at it.
 */
#include "window/DisplayBackend.h"

#include "platform/Application.h"
#include "platform/System.h"
#include "window/HeadlessBackend.h"

namespace {
TDisplayBackend* current = nullptr;

TDisplayBackend& DefaultDisplay() {
  static THeadlessBackend headless;
  return headless;
}
}  // namespace

// Only a box whose type bits are MB_CANCELONLY answers IDCANCEL; any other type, such as flags 4,
// answers IDOK.
int UnattendedAnswer(int flags) { return (flags & MB_TYPEMASK) == MB_CANCELONLY ? IDCANCEL : IDOK; }

TDisplayBackend& Display() {
  // The first use with nothing installed installs the headless default.
  if (!current) SetDisplay(nullptr);
  return *current;
}

void SetDisplay(TDisplayBackend* display) {
  current = display ? display : &DefaultDisplay();
  // The pointer is captured by value, so both handlers keep reaching this display until the next
  // SetDisplay replaces them.
  TDisplayBackend* shown = current;
  SetMessageBoxHandler([shown](const std::string& text, const std::string& caption, int flags) {
    return shown->MessageBox(text, caption, flags);
  });
  Application.OnAppWindowChanged = [shown] {
    shown->AppWindowChanged(Application.AppWindowVisible(), Application.AppMinimized());
  };
}
