#include "window/screen/ScreenToolkit.h"

#include <glib.h>
#include <poll.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <string>
// After the toolkit's headers, whose names Xlib's macros would change.
#include <X11/Xlib.h>

namespace {

int argumentCount = 3;
char* arguments[] = {const_cast<char*>("skarvel"), const_cast<char*>("-platform"), const_cast<char*>("xcb"), nullptr};

QNativeInterface::QX11Application* X11() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); }

// Xlib's handlers of a broken connection end the process. The display notices the broken
// connection itself and goes on without the screen, so these only let Xlib return.
int IgnoreIOError(Display*) { return 0; }
void IgnoreIOErrorExit(Display*, void*) {}

// The toolkit ends the process when it takes X events from a broken connection. The
// display looks at the connection before it lets the toolkit run (ScreenLost), but the
// server may go while other sources of the same dispatch run; so the toolkit's X event
// source itself looks again, at the last moment, and takes nothing once it is lost.
const GSourceFuncs* toolkitXEvents = nullptr;
GSourceFuncs guardedXEvents;

gboolean TakeXEventsUnlessLost(GSource* source, GSourceFunc callback, gpointer data) {
  return ScreenLost() ? G_SOURCE_CONTINUE : toolkitXEvents->dispatch(source, callback, data);
}

void GuardXEvents() {
  GMainContext* context = g_main_context_default();
  GSource* probe = g_idle_source_new();
  const guint last = g_source_attach(probe, context);  // ids are given in order
  g_source_destroy(probe);
  g_source_unref(probe);
  for (guint id = 1; id < last; ++id) {
    GSource* source = g_main_context_find_source_by_id(context, id);
    if (source == nullptr || g_strcmp0(g_source_get_name(source), "[Qt] XcbEventSource") != 0) continue;
    toolkitXEvents = source->source_funcs;
    guardedXEvents = *toolkitXEvents;
    guardedXEvents.dispatch = TakeXEventsUnlessLost;
    source->source_funcs = &guardedXEvents;
  }
}

// Without a session bus address (a run from cron), the D-Bus library would start a session
// bus for the X display on the user's behalf, which outlives the program. The toolkit then
// goes without one: the tray icon is an XEmbed one. A user's bus in the runtime folder,
// which the library finds by itself, is still used.
void StartNoSessionBus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  struct stat bus {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode)) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
}

// The toolkit looks into the user's runtime folder for a sandbox's mark at every start and
// warns when XDG_RUNTIME_DIR is not set, as in a run from cron: normal for this program, so
// that one line is dropped and standard error stays silent.
QtMessageHandler toolkitMessages = nullptr;

void DropNoRuntimeFolderWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  toolkitMessages(type, context, text);
}

}  // namespace

std::unique_ptr<QCoreApplication> StartToolkit() {
  StartNoSessionBus();
  toolkitMessages = qInstallMessageHandler(DropNoRuntimeFolderWarning);
  auto app = std::make_unique<QApplication>(argumentCount, arguments);
  if (auto* x11 = X11(); x11 && x11->display()) {
    XSetIOErrorHandler(IgnoreIOError);
    XSetIOErrorExitHandler(x11->display(), IgnoreIOErrorExit, nullptr);
  }
  GuardXEvents();
  return app;
}

xcb_connection_t* ToolkitConnection() {
  auto* x11 = X11();
  return x11 ? x11->connection() : nullptr;
}

// The server's end of the socket closes when the server goes: that shows at once, before
// the connection has tried to read or write.
bool ScreenLost() {
  xcb_connection_t* c = ToolkitConnection();
  if (c == nullptr) return false;
  if (xcb_connection_has_error(c) != 0) return true;
  pollfd socket{xcb_get_file_descriptor(c), POLLRDHUP, 0};
  return poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
