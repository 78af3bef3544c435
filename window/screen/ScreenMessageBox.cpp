/*
 * Shows message boxes as non-modal QMessageBox windows and keeps each one until it is closed. Each
 * Show first deletes boxes that are hidden or already gone, then adds the new one. A QPointer
 * notices boxes that the toolkit deleted along with their owner.
 */
#include "window/screen/ScreenMessageBox.h"

#include "platform/System.h"
#include "window/DisplayBackend.h"
#include "window/screen/ScreenFocus.h"
#include "window/screen/ScreenHints.h"
#include "window/screen/ScreenText.h"

namespace {

QMessageBox::Icon IconOf(int flags) {
  // When both bits are set, the error icon wins.
  if (flags & MB_ICONERROR) return QMessageBox::Critical;
  if (flags & MB_ICONINFORMATION) return QMessageBox::Information;
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(int flags) {
  // Any type other than OK/Cancel and Cancel-only gets a single OK button.
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_CANCELONLY:
      return QMessageBox::Cancel;
    default:
      return QMessageBox::Ok;
  }
}

}  // namespace

void CentreOn(QWidget& window, const QWidget& owner) {
  // Shifts the window by the difference of the centres: with the owner's centre at (500,400), the
  // box's at (200,100) and its position at (150,80), the box moves to (450,380).
  window.move(window.pos() + owner.geometry().center() - window.geometry().center());
}

TScreenMessageBoxes::~TScreenMessageBoxes() {
  for (QMessageBox* box : boxes_) delete box;
}

void TScreenMessageBoxes::DeleteClosed() {
  std::erase_if(boxes_, [](const QPointer<QMessageBox>& box) {
    if (box && box->isVisible()) return false;
    delete box;
    return true;
  });
}

void TScreenMessageBoxes::Show(const std::string& text, const std::string& caption, int flags, QWidget* owner) {
  DeleteClosed();
  QString shown = FromUtf8(text);
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));  // the system's boxes break lines at CR
  auto* box = new QMessageBox(IconOf(flags), FromUtf8(caption), shown, ButtonsOf(flags), owner);
  box->setWindowModality(Qt::NonModal);
  new TFocusOnClick(*box);  // keys typed elsewhere never press its button
  if (owner) SetSkipTaskbarState(*box, true);
  box->show();
  // The toolkit centres the box on an estimate of the frames; the owner's place is known.
  if (owner && owner->isVisible()) CentreOn(*box, *owner);
  boxes_.push_back(box);
}
