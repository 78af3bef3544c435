// TForm: the create, show and close sequence, its hooks and its subclassable window.
#include "window/Form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Watchdog.h"
#include "tests/unit/window/WindowFixture.h"

namespace {

using Log = std::vector<std::string>;

// A component that writes what happens to it into the test's log.
class LoggingComponent : public TComponent, public TFormWatcher {
 public:
  LoggingComponent(TComponent* owner, const std::string& name, Log& log) : TComponent(owner), log_(log) {
    Name = name;
  }
  void AfterLoad() override { log_.push_back(Name + " loaded"); }
  void FormShowing() override { log_.push_back(Name + " showing"); }
  void FormClosed() override { log_.push_back(Name + " closed"); }

 private:
  Log& log_;
};

class FormTest : public WindowFixture {
 protected:
  // Subclasses the form's window the way a hook does, logging WM_SHOWWINDOW.
  void HookShowWindow(TForm& form) {
    WindowProc saved = GetWindowProc(form.Handle());
    SetWindowProc(form.Handle(), [this, saved](HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
      if (msg == WM_SHOWWINDOW) log.push_back("WM_SHOWWINDOW " + std::to_string(wParam));
      return saved(wnd, msg, wParam, lParam);
    });
  }

  Log log;
};

TEST_F(FormTest, AfterLoadLoadsComponentsInOrderThenRunsOnCreate) {
  TForm form;
  new LoggingComponent(&form, "first", log);
  new LoggingComponent(&form, "second", log);
  form.OnCreate = [this](TObject*) { log.push_back("OnCreate"); };
  form.AfterLoad();
  EXPECT_EQ(log, (Log{"first loaded", "second loaded", "OnCreate"}));
  EXPECT_EQ(form.FindComponent("SECOND")->Name, "second");
  EXPECT_EQ(form.FindComponent("third"), nullptr);
}

TEST_F(FormTest, ShowingRunsWatchersThenTheWindowHookThenOnShowBeforeItIsVisible) {
  TForm form;
  new LoggingComponent(&form, "placement", log);
  HookShowWindow(form);
  form.OnShow = [&](TObject*) { log.push_back(form.Visible() ? "OnShow visible" : "OnShow"); };

  form.Show();
  form.Show();  // already shown: nothing again
  EXPECT_TRUE(form.Visible());
  EXPECT_TRUE(display.Window(form).visible);
  form.Hide();
  EXPECT_FALSE(display.Window(form).visible);
  form.Show();
  EXPECT_EQ(log, (Log{"placement showing", "WM_SHOWWINDOW 1", "OnShow", "WM_SHOWWINDOW 0", "placement showing",
                      "WM_SHOWWINDOW 1", "OnShow"}));
}

TEST_F(FormTest, CloseCanBeRefusedOrCancelled) {
  struct Case {
    const char* name;
    bool canClose;
    TCloseAction action;
    bool closes;
  };
  for (const Case& c : {Case{"refused", false, caHide, false}, Case{"cancelled", true, caNone, false},
                        Case{"accepted", true, caHide, true}}) {
    SCOPED_TRACE(c.name);
    log.clear();
    TForm form;
    new LoggingComponent(&form, "placement", log);
    form.OnCloseQuery = [&](TObject*, bool& canClose) { canClose = c.canClose; };
    form.OnClose = [&](TObject*, TCloseAction& action) {
      log.push_back("OnClose");
      action = c.action;
    };
    form.Show();
    log.clear();
    EXPECT_EQ(form.Close(), c.closes);
    EXPECT_EQ(form.Visible(), !c.closes);
    Log expected;
    if (c.canClose) expected.push_back("OnClose");
    if (c.closes) expected.push_back("placement closed");
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(IsWindow(form.Handle()));  // not the main window: only hidden
  }
}

TEST_F(FormTest, ClosingTheMainWindowEndsTheMessageLoop) {
  Watchdog watchdog;
  TForm form;
  form.SetCaption("Main");
  form.SetBounds(10, 20, 300, 80);
  Application.MainWindow = form.Handle();
  form.Show();
  PostMessage(form.Handle(), WM_CLOSE, 0, 0);
  Application.Run();
  EXPECT_FALSE(IsWindow(form.Handle()));
  THeadlessBackend::WindowRecord shown = display.Window(form);
  EXPECT_FALSE(shown.exists);
  EXPECT_FALSE(shown.visible);
  EXPECT_EQ(shown.caption, "Main");
  EXPECT_EQ(std::vector<int>({shown.left, shown.top, shown.width, shown.height}), std::vector<int>({10, 20, 300, 80}));
}

// The screen reports where the user dragged the window: the form takes the place (signed,
// a window may stand partly left of the screen) and does not move the window back.
TEST_F(FormTest, AWindowMovedOnTheScreenGivesTheFormItsPlace) {
  TForm form;
  form.SetBounds(208, 196, 336, 87);
  SendMessage(form.Handle(), WM_MOVE, 0, MakeLong(static_cast<uint16_t>(-40), 460));
  EXPECT_EQ(form.Left(), -40);
  EXPECT_EQ(form.Top(), 460);
  EXPECT_EQ(form.Width(), 336);
  EXPECT_EQ(display.Window(form).left, 208);  // the display was not told to move it
}

}  // namespace
