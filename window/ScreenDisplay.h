// TScreenDisplay: the display on an X11 screen (also an X server of a Wayland session),
// through Qt Widgets on the xcb platform. It shows each form as a window, each tray icon
// in the notification area, popup menus and message boxes, and reports the user's input
// to the model through the runtime's queue (TScreenInput).
//
// Qt's events run through GLib's default main context, which every wait of the runtime
// serves (TGlibPollSource): one GUI thread, one loop. Calls come from the GUI thread,
// except TrayIconChanged (see TScreenTray).
#pragma once
#include <memory>

#include "window/DisplayBackend.h"

// The screen's display when an X display connection opens (DISPLAY), else nothing; the
// caller installs it with SetDisplay and keeps it until the model's windows are gone.
std::unique_ptr<TDisplayBackend> OpenScreenDisplay();
