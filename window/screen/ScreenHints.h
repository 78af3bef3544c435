// What a top-level window tells the window manager, written on its X window: the states
// that take its taskbar button away (EWMH) and the functions the window manager offers
// on it (Motif hints). Without an X connection (the toolkit's offscreen platform) each
// does nothing.
#pragma once

class QString;
class QWidget;

// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER: on a mapped window asked of
// the window manager, on an unmapped one written for it to read when it maps the window.
void SetSkipTaskbarState(QWidget& window, bool skip);
// The name the window manager shows for the window where it is small (ICCCM's WM_ICON_NAME;
// the toolkit writes only the EWMH one). Latin-1, as the property's type says.
void SetIconName(QWidget& window, const QString& name);
// A window of a fixed size: moving and closing only (no resize, maximize, full screen or
// minimize). The toolkit writes its own hints whenever the window's flags change, so
// this follows each change.
void OfferMoveAndCloseOnly(QWidget& window);
