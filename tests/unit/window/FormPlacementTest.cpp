// TFormPlacement: where the position is kept, save and restore, and when they happen.
#include "window/FormPlacement.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Ini.h"
#include "tests/unit/window/WindowFixture.h"

namespace {

class FormPlacementTest : public WindowFixture {
 protected:
  // The fixture's form starts at (208, 196), 336 x 87, the same bounds the agent window gives
  // itself; the tests compare against these numbers to see whether a restore moved the form.
  FormPlacementTest() {
    placement->IniFileName = "Varnook.ini";
    placement->IniSection = "Agent";
    form.SetBounds(208, 196, 336, 87);
  }

  // The stored position, or (-1, -1) when none is stored.
  std::pair<int, int> Stored() const {
    // Reads the file under the folder that WindowFixture put in XDG_CONFIG_HOME, so each test sees
    // only what it stored itself.
    TIniFile ini(PlacementFile());
    return {ini.ReadInteger("Agent", "Left", -1), ini.ReadInteger("Agent", "Top", -1)};
  }
  // The form is moved first because PlacementSave writes the form's current Left and Top; width
  // and height are left unchanged.
  void Store(int left, int top) {
    form.SetBounds(left, top, form.Width(), form.Height());
    placement->PlacementSave();
  }
  std::pair<int, int> Position() const { return {form.Left(), form.Top()}; }

  TForm form;
  // Declared after form, and members are made in declaration order, so the form exists when it is
  // passed in here.
  TFormPlacement* placement = new TFormPlacement(&form);
};

TEST_F(FormPlacementTest, FileLivesInTheUsersConfigurationFolder) {
  EXPECT_EQ(placement->IniPath(), config.Path() + "/skarvel/Varnook.ini");
  TempDir home;
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.Path().c_str(), 1);
  // Two rounds: XDG_CONFIG_HOME set to an empty string, then removed; both must fall back to
  // HOME/.config.
  for (const char* unset : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    if (unset)
      setenv("XDG_CONFIG_HOME", unset, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(placement->IniPath(), home.Path() + "/.config/skarvel/Varnook.ini");
  }
  // Only HOME is put back here; the fixture's destructor restores XDG_CONFIG_HOME.
  setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(FormPlacementTest, SaveCreatesTheFileAndRestoreMovesTheFormOnly) {
  placement->PlacementRestore();  // nothing stored yet: the first position stays
  EXPECT_EQ(Position(), std::make_pair(208, 196));

  Store(120, 75);
  EXPECT_EQ(Stored(), std::make_pair(120, 75));
  // Only the position differs from the stored one, so the checks below show that a restore changes
  // Left and Top and leaves size and visibility alone.
  form.SetBounds(5, 6, 336, 87);
  placement->PlacementRestore();
  EXPECT_EQ(Position(), std::make_pair(120, 75));
  EXPECT_EQ(form.Width(), 336);
  EXPECT_EQ(form.Height(), 87);
  EXPECT_FALSE(form.Visible());  // a restore never shows the window
  EXPECT_EQ(display.Window(form).left, 120);
}

TEST_F(FormPlacementTest, EveryShowingRestoresBeforeTheShowHandler) {
  Store(120, 75);
  form.SetBounds(1, 2, 336, 87);
  std::vector<std::pair<int, int>> seenByOnShow;
  form.OnShow = [&](TObject*) { seenByOnShow.push_back(Position()); };
  form.Show();
  form.Hide();
  // The form is moved again while hidden, yet the second Show still hands OnShow (120, 75), so the
  // restore happens at every showing and not just the first.
  form.SetBounds(3, 4, 336, 87);
  form.Show();
  EXPECT_EQ(seenByOnShow, (std::vector<std::pair<int, int>>{{120, 75}, {120, 75}}));

  placement->Active = false;
  form.Hide();
  form.SetBounds(3, 4, 336, 87);
  form.Show();
  EXPECT_EQ(Position(), std::make_pair(3, 4));
}

TEST_F(FormPlacementTest, CloseSavesWhileActiveButNeverAParkedPosition) {
  struct Case {
    const char* name;
    bool active;
    int leftAtClose;
    std::pair<int, int> stored;
  };
  // Three cases: on the screen, (300, 90) is saved; parked at ParkedLeft, the (120, 75) from Store
  // stays; with the placement inactive, (120, 75) stays even though the form is on the screen.
  for (const Case& c : {Case{"on the screen", true, 300, {300, 90}}, Case{"parked", true, ParkedLeft, {120, 75}},
                        Case{"inactive (hidden start)", false, 300, {120, 75}}}) {
    SCOPED_TRACE(c.name);
    // Active is set back each round, before Store and Show, so that the save and the restore at
    // the start work after the inactive case too.
    placement->Active = true;
    Store(120, 75);
    form.Show();
    placement->Active = c.active;
    form.SetBounds(c.leftAtClose, 90, 336, 87);
    ASSERT_TRUE(form.Close());
    EXPECT_EQ(Stored(), c.stored);
  }
}

}  // namespace
