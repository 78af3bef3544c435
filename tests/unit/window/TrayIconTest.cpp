// TTrayIcon: the tip, adding and removing, clicks and the animation thread.
#include "window/TrayIcon.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/unit/window/WindowFixture.h"
#include "window/Form.h"
#include "window/PopupMenu.h"

namespace {

using namespace std::chrono_literals;

// Keeps every icon the tray showed, in order, besides what the headless display records.
class IconHistoryDisplay : public THeadlessBackend {
 public:
  // The tray's animation thread makes this call, so the history is guarded by mutex_; the lock is
  // released before the base display records the change.
  void TrayIconChanged(const TTrayIcon& tray, const std::string& icon) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      history_.push_back(icon);
    }
    THeadlessBackend::TrayIconChanged(tray, icon);
  }
  // Returns a copy made under the lock, so the test can read it while the animation thread keeps
  // adding.
  std::vector<std::string> History() {
    std::lock_guard<std::mutex> lock(mutex_);
    return history_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> history_;
};

class TrayIconTest : public WindowFixture {
 protected:
  // The hint has no bar, so the whole of it is the tip; the three frames make the animation cycle
  // f1, f2, f3.
  TrayIconTest() {
    tray->SetIcon("static.png");
    tray->Icons = {"f1.png", "f2.png", "f3.png"};
    tray->SetHint("FTP Background transfer agent...");
    tray->PopupMenu = menu;
    for (TMenuItem* item : {toggle, separator, cancel}) menu->Add(item);
    toggle->Caption = "Toggle visibility";
    separator->Caption = "-";
    cancel->Caption = "Cancel and Close";
  }

  TForm form;
  TPopupMenu* menu = new TPopupMenu(&form);
  TMenuItem* toggle = new TMenuItem(&form);
  TMenuItem* separator = new TMenuItem(&form);
  TMenuItem* cancel = new TMenuItem(&form);
  TTrayIcon* tray = new TTrayIcon(&form);
};

// The limit counts characters, not bytes, and never splits a multi-byte UTF-8 character.
TEST_F(TrayIconTest, TipIsTheHintBeforeItsBarAtMost63Characters) {
  const std::string a62(62, 'a'), a63(63, 'a');
  struct Case {
    std::string hint, tip;
  };
  // Cases: the text before the first bar; a leading bar gives an empty tip; 64 ASCII characters
  // are cut to 63; a two-byte character at position 63 is kept whole (64 bytes); the same
  // character at position 64 is dropped whole.
  for (const Case& c : {Case{"Agent|Moves files", "Agent"}, Case{"|x", ""}, Case{a63 + "b", a63},
                        Case{a62 + "\xC3\xB0" "b", a62 + "\xC3\xB0"},  // "ð" is 2 bytes, one character
                        Case{a63 + "\xC3\xB0", a63}}) {
    tray->SetHint(c.hint);
    EXPECT_EQ(tray->Tip(), c.tip) << c.hint;
  }
}

TEST_F(TrayIconTest, AddedAtLoadWhileActiveAndRemovedAtRelease) {
  // A second icon, switched off before load, shows that AfterLoad adds only active icons.
  TTrayIcon* inactive = new TTrayIcon(&form);
  inactive->SetActive(false);
  // Making the icon and setting its icon and hint does not add it to the display yet.
  EXPECT_FALSE(display.Tray(*tray).present);  // not before the form's components are loaded
  form.AfterLoad();
  THeadlessBackend::TrayRecord shown = display.Tray(*tray);
  EXPECT_TRUE(shown.present);
  EXPECT_EQ(shown.icon, "static.png");
  EXPECT_EQ(shown.tip, "FTP Background transfer agent...");
  EXPECT_FALSE(display.Tray(*inactive).present);

  tray->SetHint("New tip|details");
  EXPECT_EQ(display.Tray(*tray).tip, "New tip");

  // Kept so that the display's record can still be looked up after the object is deleted.
  const TTrayIcon& released = *tray;
  delete tray;
  tray = nullptr;
  EXPECT_FALSE(display.Tray(released).present);
}

TEST_F(TrayIconTest, DoubleClickRunsTheDefaultItemElseOnDblClick) {
  struct Case {
    const char* name;
    bool isDefault, enabled;
    int itemRuns, dblClicks;
  };
  // An enabled default item runs its OnClick instead of OnDblClick; with no default item, or a
  // disabled one, OnDblClick runs. Either way exactly one handler runs.
  for (const Case& c : {Case{"enabled default item", true, true, 1, 0}, Case{"no default item", false, true, 0, 1},
                        Case{"default item disabled", true, false, 0, 1}}) {
    SCOPED_TRACE(c.name);
    int itemRuns = 0, dblClicks = 0;
    // Both handlers flip the same flag, so a double click that ran both would leave it true and
    // fail the check.
    bool visible = true;  // both handlers toggle, as the agent's do
    toggle->Default = c.isDefault;
    toggle->Enabled = c.enabled;
    toggle->OnClick = [&](TObject*) {
      ++itemRuns;
      visible = !visible;
    };
    tray->OnDblClick = [&](TObject*) {
      ++dblClicks;
      visible = !visible;
    };
    tray->DblClick();
    EXPECT_EQ(itemRuns, c.itemRuns);
    EXPECT_EQ(dblClicks, c.dblClicks);
    EXPECT_FALSE(visible);  // toggled exactly once
  }
}

TEST_F(TrayIconTest, RightClickOpensTheMenuThere) {
  int cancels = 0;
  cancel->OnClick = [&](TObject*) { ++cancels; };
  // The headless display records the menu and the point instead of showing it.
  tray->RightClick(640, 470);
  std::vector<THeadlessBackend::MenuRecord> menus = display.Menus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].menu, menu);
  EXPECT_EQ(menus[0].x, 640);
  EXPECT_EQ(menus[0].y, 470);
  EXPECT_EQ(menus[0].captions, (std::vector<std::string>{"Toggle visibility", "-", "Cancel and Close"}));
  // The display picks nothing here; the test clicks the item itself.
  cancel->Click();  // the user picks "Cancel and Close"
  EXPECT_EQ(cancels, 1);
}

TEST_F(TrayIconTest, AnimationStepsThroughTheFramesUntilStoppedThenShowsTheStaticIcon) {
  IconHistoryDisplay history;
  SetDisplay(&history);
  form.AfterLoad();
  // The smallest interval, so the frames come quickly.
  tray->Interval = 1;
  tray->SetAnimated(true);
  // Seven changes run past two rounds of the three frames, showing that the cycle wraps back to
  // f1.
  ASSERT_TRUE(history.WaitForTrayChanges(*tray, 7, 10s));
  // Made on the GUI thread while the animation thread is still reporting icons.
  tray->SetHint("changed while animating");  // the GUI thread goes on with the model meanwhile
  tray->SetAnimated(false);

  std::vector<std::string> shown = history.History();
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 7),
            (std::vector<std::string>{"f1.png", "f2.png", "f3.png", "f1.png", "f2.png", "f3.png", "f1.png"}));
  // After the stop, the last icon reported is the static one.
  EXPECT_EQ(shown.back(), "static.png");
  EXPECT_EQ(history.Tray(*tray).icon, "static.png");
  // Read after the history was copied, so a frame reported after the stop would make the count
  // larger than shown.size().
  EXPECT_EQ(history.Tray(*tray).iconChanges, static_cast<int>(shown.size()));  // nothing after the stop
  // Deleted while the history display is still installed, since the release is reported to the
  // current display.
  delete tray;  // stops a running animation too
  tray = nullptr;
  // Put back before history, a local, goes out of scope; an installed display must outlive its
  // use.
  SetDisplay(&display);
}

// Each transfer switches the animation on and off again.
TEST_F(TrayIconTest, AnAnimationStartedAgainBeginsAtTheFirstFrameAndEndsWithTheStaticIcon) {
  IconHistoryDisplay history;
  SetDisplay(&history);
  form.AfterLoad();
  tray->Interval = 1;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    // Icons from earlier runs, including the static icon each stop shows, are skipped, so each run
    // is checked from its own start.
    const size_t before = history.History().size();
    tray->SetAnimated(true);
    // Four changes are the three frames and a wrap to f1; each run must begin at f1 again, not
    // where the previous run stopped.
    ASSERT_TRUE(history.WaitForTrayChanges(*tray, static_cast<int>(before) + 4, 10s));
    tray->SetAnimated(false);
    const std::vector<std::string> shown = history.History();
    EXPECT_EQ(std::vector<std::string>(shown.begin() + static_cast<std::ptrdiff_t>(before),
                                       shown.begin() + static_cast<std::ptrdiff_t>(before) + 4),
              (std::vector<std::string>{"f1.png", "f2.png", "f3.png", "f1.png"}));
    EXPECT_EQ(shown.back(), "static.png");
    EXPECT_EQ(history.Tray(*tray).iconChanges, static_cast<int>(shown.size()));  // nothing after the stop
  }
  delete tray;
  tray = nullptr;
  SetDisplay(&display);
}

TEST_F(TrayIconTest, ReleasingAnAnimatedIconStopsItsThread) {
  form.AfterLoad();
  tray->Interval = 1;
  tray->SetAnimated(true);
  // Waits for two frames so the thread is surely running when the icon is deleted.
  ASSERT_TRUE(display.WaitForTrayChanges(*tray, 2, 10s));
  const TTrayIcon& released = *tray;
  delete tray;  // joins the thread: it never reports for a released icon
  tray = nullptr;
  EXPECT_FALSE(display.Tray(released).present);
}

}  // namespace
