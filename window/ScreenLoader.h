// Opens the display on an X11 screen from the screen library (libskarvel-screen.so),
// loaded only when DISPLAY names a screen: a run without one never loads the toolkit,
// which would cost every run the start-up of some forty libraries.
#pragma once
#include <memory>

#include "window/DisplayBackend.h"

// The screen's display when DISPLAY is set, the library is there and an X display
// connection opens; else nothing. A screen library that cannot be loaded is reported on
// standard error once, and the run goes on without a window. The caller installs the
// display with SetDisplay and keeps it until the model's windows are gone.
std::unique_ptr<TDisplayBackend> OpenScreenDisplay();
