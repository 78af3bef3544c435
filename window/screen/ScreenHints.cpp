/*
 * Writes window manager hints straight onto a widget's X window through the toolkit's xcb
 * connection: the skip-taskbar state, the ICCCM icon name and the Motif function hints. Atoms are
 * interned with a blocking round trip and cached in statics on first use. Each write is flushed at
 * once so it reaches the server without waiting for the toolkit's next flush.
 */
#include "window/screen/ScreenHints.h"

#include <xcb/xcb.h>

#include <QString>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "window/screen/ScreenToolkit.h"

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  // A failed intern gives no reply, and the atom becomes XCB_ATOM_NONE.
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

struct TSkipAtoms {
  xcb_atom_t state, skipTaskbar, skipPager;
};

TSkipAtoms SkipAtoms(xcb_connection_t* c) {
  // Interned once per process with the first connection passed; later calls reuse these atoms
  // whatever connection they pass.
  static const TSkipAtoms atoms{Atom(c, "_NET_WM_STATE"), Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                Atom(c, "_NET_WM_STATE_SKIP_PAGER")};
  return atoms;
}

// A mapped window asks the window manager to change its state.
void RequestSkipState(xcb_connection_t* c, xcb_window_t window, bool skip) {
  const TSkipAtoms atoms = SkipAtoms(c);
  const xcb_setup_t* setup = xcb_get_setup(c);
  // EWMH state requests go to the root window of the first screen with the substructure masks,
  // where the window manager listens.
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atoms.state;
  event.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  event.data.data32[1] = atoms.skipTaskbar;
  event.data.data32[2] = atoms.skipPager;
  event.data.data32[3] = 1;  // from a normal application
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

// An unmapped window carries its state as a property, which the window manager reads when
// the window is mapped; the toolkit adds its own states to the ones set here.
void WriteSkipState(xcb_connection_t* c, xcb_window_t window, bool skip) {
  const TSkipAtoms atoms = SkipAtoms(c);
  std::vector<xcb_atom_t> states;
  if (xcb_get_property_reply_t* reply =
          xcb_get_property_reply(c, xcb_get_property(c, 0, window, atoms.state, XCB_ATOM_ATOM, 0, 64), nullptr)) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The value length is in bytes, so 12 bytes of format 32 are 3 atoms.
    if (reply->format == 32) states.assign(data, data + xcb_get_property_value_length(reply) / 4);
    free(reply);
  }
  // Both skip atoms are removed before they are added, so setting skip twice still leaves one copy
  // of each, and clearing it keeps the toolkit's other states.
  std::erase_if(states, [&](xcb_atom_t a) { return a == atoms.skipTaskbar || a == atoms.skipPager; });
  if (skip) states.insert(states.end(), {atoms.skipTaskbar, atoms.skipPager});
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms.state, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
  xcb_flush(c);
}

// The Motif window manager hints: flags, functions, decorations, input mode, status.
enum : uint32_t { MotifFunctions = 1, MotifDecorations = 2 };
enum : uint32_t { MotifMove = 4, MotifClose = 32 };
enum : uint32_t { MotifBorder = 2, MotifTitle = 8, MotifMenu = 16 };

}  // namespace

void SetSkipTaskbarState(QWidget& window, bool skip) {
  xcb_connection_t* c = ToolkitConnection();
  if (!c) return;
  // winId creates the native window if it does not exist yet, so an unmapped window still has an
  // id to write on.
  const auto id = static_cast<xcb_window_t>(window.winId());
  if (window.isVisible())
    RequestSkipState(c, id, skip);
  else
    WriteSkipState(c, id, skip);
}

void SetIconName(QWidget& window, const QString& name) {
  xcb_connection_t* c = ToolkitConnection();
  if (!c) return;
  // The property holds 8-bit items, and its length is the byte count of the Latin-1 text.
  const QByteArray latin1 = name.toLatin1();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), XCB_ATOM_WM_ICON_NAME,
                      XCB_ATOM_STRING, 8, static_cast<uint32_t>(latin1.size()), latin1.constData());
  xcb_flush(c);
}

void OfferMoveAndCloseOnly(QWidget& window) {
  xcb_connection_t* c = ToolkitConnection();
  if (!c) return;
  static const xcb_atom_t hints = Atom(c, "_MOTIF_WM_HINTS");
  // Five 32-bit values in the order listed above: the functions and decorations fields are valid,
  // the functions are move and close, the decorations are border, title and menu, and input mode
  // and status are zero.
  const uint32_t values[] = {MotifFunctions | MotifDecorations, MotifMove | MotifClose,
                             MotifBorder | MotifTitle | MotifMenu, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), hints, hints, 32, 5,
                      values);
  xcb_flush(c);
}
