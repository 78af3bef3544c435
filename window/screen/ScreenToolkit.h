// Starting the toolkit on the screen. Kept apart from the display's declarations: the
// toolkit's X11 header names a type Display, as the model names its display function.
#pragma once
#include <QCoreApplication>
#include <memory>

// An X display connection opens (DISPLAY names a screen that answers).
bool ScreenAvailable();
// The toolkit's application object on the xcb platform, also in a Wayland session, so
// that the window can be placed and parked off the screen.
std::unique_ptr<QCoreApplication> StartToolkit();
