// The screen library's entry point, as the program looks it up when it loads the library
// (window/ScreenLoader.h) and as the library defines it (window/screen/).
#pragma once

class TDisplayBackend;

// The screen's display when an X display connection opens (DISPLAY), else nullptr. The
// caller owns it.
extern "C" TDisplayBackend* SkarvelOpenScreenDisplay();
using OpenScreenDisplayFunction = TDisplayBackend* (*)();
inline constexpr char OpenScreenDisplayName[] = "SkarvelOpenScreenDisplay";
