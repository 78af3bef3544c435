// TScreenWindow on the toolkit's offscreen platform: what a form's controls show.
#include "window/screen/ScreenWindow.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tests/unit/screen/OffscreenToolkit.h"
#include "tests/unit/window/WindowFixture.h"
#include "window/Control.h"
#include "window/Form.h"
#include "window/screen/ScreenInput.h"

namespace {

class ScreenWindowTest : public WindowFixture {
 protected:
  ScreenWindowTest() {
    edit->SetBounds(81, 27, 167, 21);
    form.SetBounds(208, 196, 336, 87);
    window.Place();
    form.Show();
    window.Follow(false);
  }

  QImage Shown(const std::string& text) {
    window.ShowText(*edit, text);
    return window.grab(QRect(edit->Left, edit->Top, edit->Width, edit->Height)).toImage();
  }

  bool toolkit = (StartOffscreenToolkit(), true);  // before every widget
  TForm form;
  TEdit* edit = new TEdit(&form);
  TScreenInput input;
  TScreenWindow window{form, input};
};

// Digits are all of one width: two paths that differ only in a number near their start
// show alike when the field shows their ends only.
TEST_F(ScreenWindowTest, ATextTooLongForItsFieldShowsItsEnd) {
  const QImage report = Shown("/srv/archive/1111/accounts/quarterly/2026-12/report.pdf");
  EXPECT_EQ(Shown("/srv/archive/2222/accounts/quarterly/2026-12/report.pdf"), report);
  EXPECT_NE(Shown("/srv/archive/1111/accounts/quarterly/2026-12/summary.pdf"), report);
}

}  // namespace
