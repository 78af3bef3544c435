/*
 * Starts a top-level window refusing focus and watches its native window through an event filter.
 * The first mouse press while focus is refused lifts the refusal and requests activation. The
 * filter returns false, so the press still reaches the window.
 */
#include "window/screen/ScreenFocus.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

TFocusOnClick::TFocusOnClick(QWidget& window, std::function<void()> hintsChanged)
    : QObject(&window), window_(window), hintsChanged_(std::move(hintsChanged)) {
  window_.winId();  // the native window exists from here on
  window_.windowHandle()->installEventFilter(this);
  Refuse();
}

void TFocusOnClick::Refuse() { SetTakesFocus(false); }

void TFocusOnClick::SetTakesFocus(bool takes) {
  window_.windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, !takes);
  // A flag change rewrites the window manager hints, so the owner writes its own again after each
  // change.
  hintsChanged_();
}

bool TFocusOnClick::eventFilter(QObject* watched, QEvent* event) {
  QWindow* window = window_.windowHandle();
  if (watched == window && event->type() == QEvent::MouseButtonPress &&
      window->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
    SetTakesFocus(true);
    window->requestActivate();
  }
  return false;
}
