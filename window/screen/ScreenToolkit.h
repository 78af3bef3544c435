// Starting the toolkit on the screen. Kept apart from the display's declarations: the
// toolkit's X11 header names a type Display, as the model names its display function.
#pragma once
#include <QCoreApplication>
#include <memory>

struct xcb_connection_t;

// The toolkit's application object on the xcb platform, also in a Wayland session, so
// that the window can be placed where the model puts it.
std::unique_ptr<QCoreApplication> StartToolkit();
// The toolkit's connection to the X server; nullptr on a platform without one.
xcb_connection_t* ToolkitConnection();
// The toolkit's connection has broken (the X server has gone). Asks nothing of the server.
bool ScreenLost();
