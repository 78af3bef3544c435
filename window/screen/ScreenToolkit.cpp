#include "window/screen/ScreenToolkit.h"

#include <xcb/xcb.h>

#include <QApplication>

namespace {
int argumentCount = 3;
char* arguments[] = {const_cast<char*>("skarvel"), const_cast<char*>("-platform"), const_cast<char*>("xcb"), nullptr};
}  // namespace

// Opening the connection first keeps a run without a screen silent: the toolkit would
// complain on standard error and abort.
bool ScreenAvailable() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool opens = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return opens;
}

std::unique_ptr<QCoreApplication> StartToolkit() { return std::make_unique<QApplication>(argumentCount, arguments); }
