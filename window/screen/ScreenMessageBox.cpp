#include "window/screen/ScreenMessageBox.h"

#include "platform/System.h"
#include "window/DisplayBackend.h"
#include "window/screen/ScreenText.h"

namespace {

QMessageBox::Icon IconOf(int flags) {
  if (flags & MB_ICONERROR) return QMessageBox::Critical;
  if (flags & MB_ICONINFORMATION) return QMessageBox::Information;
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(int flags) {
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

void TScreenMessageBoxes::Show(const std::string& text, const std::string& caption, int flags) {
  std::erase_if(boxes_, [](const std::unique_ptr<QMessageBox>& box) { return !box->isVisible(); });
  QString shown = FromUtf8(text);
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));  // the system's boxes break lines at CR
  auto box = std::make_unique<QMessageBox>(IconOf(flags), FromUtf8(caption), shown, ButtonsOf(flags));
  box->setWindowModality(Qt::NonModal);
  box->show();
  boxes_.push_back(std::move(box));
}
