// TScreenInput: input from the screen reaches the model only from the runtime's dispatch,
// and input for a target that is gone meanwhile is dropped.
#include "window/screen/ScreenInput.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/PumpUntil.h"
#include "tests/support/Watchdog.h"
#include "tests/unit/window/WindowFixture.h"
#include "window/Control.h"
#include "window/Form.h"
#include "window/PopupMenu.h"
#include "window/TrayIcon.h"

namespace {

using namespace std::chrono_literals;
using Action = TScreenInput::TAction;

class ScreenInputTest : public WindowFixture {
 protected:
  ScreenInputTest() {
    button->OnClick = [this](TObject*) { seen.push_back("button"); };
    item->OnClick = [this](TObject*) { seen.push_back("item"); };
    item->Default = true;
    menu->Add(item);
    tray->PopupMenu = menu;
  }

  Watchdog watchdog;
  TForm form;
  TButton* button = new TButton(&form);
  TMenuItem* item = new TMenuItem(&form);
  TPopupMenu* menu = new TPopupMenu(&form);
  TTrayIcon* tray = new TTrayIcon(&form);
  TScreenInput input;
  std::vector<std::string> seen;
};

TEST_F(ScreenInputTest, InputRunsFromTheRuntimesDispatchNotInsideThePost) {
  input.Post(Action::Click, *button);
  input.Post(Action::Click, *item);
  input.Post(Action::DblClick, *tray);  // runs the menu's default item
  input.Post(Action::ContextMenu, *tray, -20, 700);
  EXPECT_TRUE(seen.empty());
  PumpMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"button", "item", "item"}));
  ASSERT_EQ(display.Menus().size(), 1u);
  EXPECT_EQ(display.Menus()[0].x, -20);  // a point left of the screen keeps its sign
  EXPECT_EQ(display.Menus()[0].y, 700);
}

TEST_F(ScreenInputTest, InputForAForgottenTargetIsDropped) {
  input.Post(Action::Click, *button);
  input.Post(Action::DblClick, *tray);
  input.Forget(*tray);
  input.ForgetOwnedBy(form);
  PumpFor(50ms);
  EXPECT_TRUE(seen.empty());
  input.Post(Action::Click, *button);  // known again once the display reports it again
  PumpMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"button"}));
}

}  // namespace
