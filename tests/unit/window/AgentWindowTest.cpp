// The agent's window: its layout, its texts in both languages, and two windows side by side.
#include "window/AgentWindow.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/System.h"

#include "tests/unit/window/WindowFixture.h"

namespace {

// The exact text of the box shown for a language number beyond the table. Its two lines are split
// by a lone carriage return.
const std::string LanguageBox = "Value must not be higher than\rnumber of available languages.";

class AgentWindowTest : public WindowFixture {
 protected:
  // Every test starts from a window that has finished loading, in its default language.
  AgentWindowTest() { window.AfterLoad(); }

  // The captions of the popup menu's items, in menu order.
  std::vector<std::string> MenuCaptions() const {
    std::vector<std::string> captions;
    for (const TMenuItem* item : window.PopupMenu1->Items()) captions.push_back(item->Caption);
    return captions;
  }

  // Checks each English text both on the object and as the display shows it, so a caption set but
  // never passed to the display fails.
  void ExpectEnglish(const TAgentWindow& w) {
    EXPECT_EQ(w.Caption(), "FTP Transfer agent...");
    EXPECT_EQ(display.Window(w).caption, "FTP Transfer agent...");
    EXPECT_EQ(w.Label1->Caption(), "Host:");
    EXPECT_EQ(w.Label2->Caption(), "File transferred:");
    EXPECT_EQ(w.Label3->Caption(), "Progress:");
    EXPECT_EQ(w.Button1->Caption(), "Cancel");
    EXPECT_EQ(display.Text(*w.Button1), "Cancel");
    ExpectEnglishTrayAndMenu(w);
  }

  // The tray tip and the menu captions stay English in every language, so this check is shared
  // with the Icelandic test.
  void ExpectEnglishTrayAndMenu(const TAgentWindow& w) {
    EXPECT_EQ(display.Tray(*w.TrayIcon1).tip, "FTP Background transfer agent...");
    EXPECT_EQ(w.Togglevisibility1->Caption, "Toggle visibility");
    EXPECT_EQ(w.N1->Caption, "-");
    EXPECT_EQ(w.CancelandClose1->Caption, "Cancel and Close");
  }

  TAgentWindow window;
};

TEST_F(AgentWindowTest, ControlsAreLaidOutAsTheWindowShowsThem) {
  EXPECT_EQ((std::array<int, 4>{window.Left(), window.Top(), window.Width(), window.Height()}),
            (std::array<int, 4>{208, 196, 336, 87}));
  EXPECT_TRUE(window.ToolWindow);
  struct Place {
    const TControl* control;
    std::array<int, 4> bounds;
  };
  // Bounds are left, top, width and height, as the window shows them.
  for (const Place& p : {Place{window.TileFill1, {0, 0, 336, 68}}, Place{window.Label1, {50, 9, 25, 13}},
                         Place{window.Label2, {3, 29, 72, 13}}, Place{window.Label3, {31, 48, 44, 13}},
                         Place{window.Edit1, {81, 5, 167, 21}}, Place{window.Edit2, {81, 27, 167, 21}},
                         Place{window.prBar, {81, 48, 167, 19}}, Place{window.Button1, {256, 43, 75, 22}},
                         Place{window.Panel1, {277, 0, 38, 39}}, Place{window.Animate1, {3, 4, 32, 32}},
                         Place{window.sBar, {0, 68, 336, 19}}}) {
    // The control's name is printed so that a mismatch says which control it was.
    EXPECT_EQ((std::array<int, 4>{p.control->Left, p.control->Top, p.control->Width, p.control->Height}), p.bounds)
        << p.control->Name;
  }
  // Animate1 sits in Panel1, so its bounds are relative to the panel.
  EXPECT_EQ(window.Animate1->Parent, window.Panel1);
  EXPECT_EQ(window.Label1->Alignment, taRightJustify);
}

TEST_F(AgentWindowTest, LoadsInEnglishWithTheTrayIconAndMenu) {
  ExpectEnglish(window);
  THeadlessBackend::TrayRecord tray = display.Tray(*window.TrayIcon1);
  EXPECT_TRUE(tray.present);
  // The tray shows the static icon until it is animated. Animation cycles the eight frames in
  // Icons at the given Interval.
  EXPECT_EQ(tray.icon, StaticIconFile);
  EXPECT_EQ(window.TrayIcon1->Icons.size(), 8u);
  EXPECT_EQ(window.TrayIcon1->Interval, 150u);
  EXPECT_EQ(window.PopupMenu1->DefaultItem(), window.Togglevisibility1);
  EXPECT_EQ(MenuCaptions(), (std::vector<std::string>{"Toggle visibility", "-", "Cancel and Close"}));
  EXPECT_EQ(window.FormPlacement1->IniPath(), PlacementFile());
}

TEST_F(AgentWindowTest, LanguageOneShowsIcelandicTextsButKeepsTrayAndMenuEnglish) {
  window.sBar->SetSimpleText("Log: connected");
  // Language 1 is the second entry of the table. Setting it changes the window's texts both on the
  // model and on the display.
  window.LangTable1->SetActiveLanguage(1);
  EXPECT_EQ(window.LangTable1->ActiveLanguage(), 1);
  EXPECT_EQ(window.Caption(), "FTP Skrárflutningur");
  EXPECT_EQ(display.Window(window).caption, "FTP Skrárflutningur");
  EXPECT_EQ(window.Label1->Caption(), "FTP Þjónn:");
  EXPECT_EQ(window.Label2->Caption(), "Flutt skrá:");
  EXPECT_EQ(window.Label3->Caption(), "Staða flutninga:");
  EXPECT_EQ(window.Button1->Caption(), "Hætta við");
  EXPECT_EQ(display.Text(*window.Label1), "FTP Þjónn:");
  ExpectEnglishTrayAndMenu(window);
  EXPECT_EQ(window.Font.Name, "MS Sans Serif");
  EXPECT_EQ(window.Font.Charset, 1);
  EXPECT_EQ(display.Text(*window.sBar), "Log: connected");  // the status line is left alone
  // A language inside the table shows no box.
  EXPECT_TRUE(display.Boxes().empty());
}

TEST_F(AgentWindowTest, LanguageBeyondTheTableShowsTheBoxAndKeepsEnglish) {
  // 2 lies just past the table and 25 far beyond it. Each resets the language to 0, keeps the
  // English texts and shows one box, so two boxes in all.
  for (int language : {2, 25}) {
    SCOPED_TRACE(language);
    window.LangTable1->SetActiveLanguage(language);
    EXPECT_EQ(window.LangTable1->ActiveLanguage(), 0);
    ExpectEnglish(window);
  }
  std::vector<THeadlessBackend::BoxRecord> boxes = display.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const THeadlessBackend::BoxRecord& box : boxes) {
    EXPECT_EQ(box.text, LanguageBox);
    // The box offers only Cancel and carries the information icon.
    EXPECT_EQ(box.flags & MB_TYPEMASK, MB_CANCELONLY);
    EXPECT_TRUE(box.flags & MB_ICONINFORMATION);
  }
}

// Changes one window's language, position, visibility, animation, progress, repaints and tray
// animation. The other window must keep its defaults in each of them.
TEST_F(AgentWindowTest, TwoWindowsNeverChangeEachOthersState) {
  TAgentWindow other;
  other.AfterLoad();
  other.SetBounds(400, 300, 336, 87);

  window.LangTable1->SetActiveLanguage(1);
  window.SetLeft(ParkedLeft);
  window.Show();
  window.Animate1->SetActive(true);
  window.prBar->SetPosition(40);
  window.prBar->Repaint();
  // An Interval of 1 makes the tray change its icon fast enough for two changes well within the 10
  // seconds allowed.
  window.TrayIcon1->Interval = 1;
  window.TrayIcon1->SetAnimated(true);
  ASSERT_TRUE(display.WaitForTrayChanges(*window.TrayIcon1, 2, std::chrono::seconds(10)));

  ExpectEnglish(other);
  EXPECT_EQ((std::array<int, 2>{other.Left(), other.Top()}), (std::array<int, 2>{400, 300}));
  EXPECT_FALSE(display.Window(other).visible);
  EXPECT_FALSE(display.AnimationActive(*other.Animate1));
  EXPECT_EQ(other.prBar->Position(), 0);
  EXPECT_EQ(display.Bar(*other.prBar).repaints, 0);
  EXPECT_FALSE(other.TrayIcon1->Animated());
  EXPECT_EQ(display.Tray(*other.TrayIcon1).icon, StaticIconFile);
  EXPECT_EQ(display.Tray(*other.TrayIcon1).iconChanges, 0);
  // Stopping the animation keeps its timer from running on after the test.
  window.TrayIcon1->SetAnimated(false);
}

TEST_F(AgentWindowTest, PercentBarPaintsItsPercentageWhenRepainted) {
  TPercentBar& bar = *window.prBar;
  bar.SetPosition(25);
  // SetPosition only marks the bar as changed. The painted position, text and repaint count update
  // on Repaint, which also clears changed.
  EXPECT_TRUE(display.Bar(bar).changed);
  EXPECT_EQ(display.Bar(bar).repaints, 0);
  bar.Repaint();
  THeadlessBackend::BarRecord painted = display.Bar(bar);
  EXPECT_EQ(painted.position, 25);
  EXPECT_EQ(painted.text, "25%");
  EXPECT_EQ(painted.repaints, 1);
  EXPECT_FALSE(painted.changed);

  struct Case {
    int min, max, position, percent;
  };
  // Percent is the position's share of min..max: 100 in 50..150 gives 50, and 200 in 0..200 gives
  // 100. An empty range of 0..0 gives 0.
  for (const Case& c : {Case{0, 100, 99, 99}, Case{50, 150, 100, 50}, Case{0, 0, 5, 0}, Case{0, 200, 200, 100}}) {
    bar.SetMinValue(c.min);
    bar.SetMaxValue(c.max);
    bar.SetPosition(c.position);
    EXPECT_EQ(bar.Percent(), c.percent) << c.min << ".." << c.max << " at " << c.position;
  }
}

}  // namespace
