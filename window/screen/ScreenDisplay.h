// TScreenDisplay: the display on an X11 screen (also an X server of a Wayland session),
// through Qt Widgets on the xcb platform. It shows each form as a window, each tray icon
// in the notification area, popup menus and message boxes, and reports the user's input
// to the model through the runtime's queue (TScreenInput).
//
// Qt's events run through GLib's default main context, which every wait of the runtime
// serves (TGlibPollSource): one GUI thread, one loop. Calls come from the GUI thread,
// except TrayIconChanged (see TScreenTray).
//
// It lives in the screen library, whose one entry point is looked up by name when the
// program loads it (see window/ScreenLoader.h).
#pragma once

class TDisplayBackend;

// The screen's display when an X display connection opens (DISPLAY), else nullptr. The
// caller owns it.
extern "C" TDisplayBackend* SkarvelOpenScreenDisplay();
using OpenScreenDisplayFunction = TDisplayBackend* (*)();
inline constexpr char OpenScreenDisplayName[] = "SkarvelOpenScreenDisplay";
