// TNoTask: the taskbar button follows HideForm, at every showing of the form too; and the
// agent window's visibility states built from it and the placement.
#include "agent/NoTask.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/Ini.h"
#include "platform/System.h"
#include "tests/unit/window/WindowFixture.h"
#include "window/AgentWindow.h"

namespace {

bool ButtonShown() { return Application.AppWindowVisible(); }

using NoTaskTest = WindowFixture;

TEST_F(NoTaskTest, EveryShowingOfTheFormAppliesHideFormAgain) {
  TForm form;
  int closes = 0;
  form.OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  TNoTask* noTask = new TNoTask(&form);
  noTask->SetHideForm(true);
  EXPECT_FALSE(ButtonShown());
  EXPECT_FALSE(display.AppWindowVisible());

  Application.ShowAppWindow(SW_RESTORE);  // something brings the button back
  form.Show();
  EXPECT_FALSE(ButtonShown());

  noTask->SetHideForm(false);
  EXPECT_TRUE(ButtonShown());
  EXPECT_FALSE(Application.AppMinimized());

  SendMessage(form.Handle(), WM_CLOSE, 0, 0);  // the form's own handling still runs
  EXPECT_EQ(closes, 1);

  delete noTask;  // unhooks: showing no longer touches the button
  Application.ShowAppWindow(SW_HIDE);
  form.Show();
  EXPECT_FALSE(ButtonShown());
  SendMessage(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 2);
}

TEST_F(NoTaskTest, AfterLoadAppliesHideFormUnlessDesigning) {
  for (bool designing : {false, true}) {
    SCOPED_TRACE(designing);
    TForm form;
    form.DesignMode = designing;
    TNoTask noTask(&form);
    EXPECT_FALSE(noTask.HideForm());
    Application.ShowAppWindow(SW_HIDE);
    form.AfterLoad();
    EXPECT_EQ(ButtonShown(), !designing);
  }
  EXPECT_TRUE(TNoTask::DefaultHideForm);
}

TEST_F(NoTaskTest, DesignerRefusesANonFormOwnerAndASecondNoTask) {
  TComponent notAForm;
  notAForm.DesignMode = true;
  try {
    TNoTask noTask(&notAForm);
    FAIL() << "no exception";
  } catch (const TFormNotOwner& e) {
    EXPECT_EQ(e.Message, "The owner is not a Form");
  }
  EXPECT_TRUE(notAForm.Components().empty());

  TForm designed;
  designed.DesignMode = true;
  new TNoTask(&designed);
  try {
    TNoTask second(&designed);
    FAIL() << "no exception";
  } catch (const TDuplicateComponent& e) {
    EXPECT_EQ(e.Message, "There is already a No-Show on this Form");
  }
  EXPECT_EQ(designed.Components().size(), 1u);

  TComponent plain;  // outside the designer neither is checked
  TForm running;
  EXPECT_NO_THROW(new TNoTask(&plain));
  EXPECT_NO_THROW((new TNoTask(&running), new TNoTask(&running)));
}

// The agent window with its NoTask1, and the agent's steps that move between the
// visibility states, so that the states can be checked on the model.
class VisibilityTest : public WindowFixture {
 protected:
  VisibilityTest() {
    noTask->Name = "NoTask1";
    noTask->SetHideForm(false);  // the stored form data
    window.AfterLoad();
    window.SetBounds(100, 60, 336, 87);  // the position stored by an earlier run
    window.FormPlacement1->PlacementSave();
    window.SetBounds(208, 196, 336, 87);
  }
  ~VisibilityTest() override { SetOSPlatformForTesting(ospOther); }

  // "Toggle visibility".
  void Toggle() {
    if (GetOSPlatform() != ospWinNT) noTask->SetHideForm(!noTask->HideForm());
    if (noTask->HideForm()) {
      window.FormPlacement1->PlacementSave();
      window.SetLeft(ParkedLeft);
    } else {
      window.FormPlacement1->PlacementRestore();
    }
  }
  // The first showing of a job that asks to start hidden, and the job's settings read.
  void ShowHidden() {
    window.OnShow = [this](TObject*) {
      window.FormPlacement1->PlacementSave();
      window.SetLeft(ParkedLeft);
      Application.Minimize();
      if (GetOSPlatform() != ospWinNT) noTask->SetHideForm(true);
    };
    window.Show();
    window.Hide();
    window.FormPlacement1->Active = false;
  }

  std::pair<int, int> Position() const { return {window.Left(), window.Top()}; }
  std::pair<int, int> Stored() const {
    TIniFile ini(PlacementFile());
    return {ini.ReadInteger("Agent", "Left", -1), ini.ReadInteger("Agent", "Top", -1)};
  }

  TAgentWindow window;
  TNoTask* noTask = new TNoTask(&window);
};

TEST_F(VisibilityTest, NormalShowsAtTheStoredPositionAndStoresItAtTheClose) {
  window.Show();
  EXPECT_EQ(Position(), std::make_pair(100, 60));
  EXPECT_TRUE(display.Window(window).visible);
  EXPECT_TRUE(ButtonShown());
  window.SetBounds(130, 70, 336, 87);
  window.Close();
  EXPECT_EQ(Stored(), std::make_pair(130, 70));
}

TEST_F(VisibilityTest, ParkedHidesTheButtonAndKeepsTheOnScreenPosition) {
  window.Show();
  window.SetBounds(130, 70, 336, 87);
  Toggle();
  EXPECT_EQ(window.Left(), ParkedLeft);
  EXPECT_TRUE(window.Visible());
  EXPECT_FALSE(ButtonShown());
  EXPECT_EQ(Stored(), std::make_pair(130, 70));
  window.Close();
  EXPECT_EQ(Stored(), std::make_pair(130, 70));  // the parked position is never stored
}

TEST_F(VisibilityTest, ToggleTwiceComesBackWhereItWas) {
  window.Show();
  window.SetBounds(130, 70, 336, 87);
  Toggle();
  Toggle();
  EXPECT_EQ(Position(), std::make_pair(130, 70));
  EXPECT_TRUE(ButtonShown());
}

TEST_F(VisibilityTest, OnWinNTToggleOnlyRestoresTheStoredPosition) {
  SetOSPlatformForTesting(ospWinNT);
  window.Show();
  window.SetBounds(130, 70, 336, 87);
  Toggle();
  EXPECT_EQ(Position(), std::make_pair(100, 60));
  EXPECT_TRUE(ButtonShown());
  EXPECT_TRUE(window.Visible());
}

TEST_F(VisibilityTest, HiddenStartParksHidesAndMinimisesAndStoresNothingAtTheClose) {
  struct Case {
    TOSPlatform platform;
    bool buttonShown;
  };
  for (const Case& c : {Case{ospOther, false}, Case{ospWinNT, true}}) {
    SCOPED_TRACE(c.platform);
    SetOSPlatformForTesting(c.platform);
    Application.ShowAppWindow(SW_RESTORE);
    window.FormPlacement1->Active = true;
    noTask->SetHideForm(false);
    window.SetBounds(208, 196, 336, 87);

    ShowHidden();
    EXPECT_EQ(Position(), std::make_pair(ParkedLeft, 60));
    EXPECT_FALSE(window.Visible());
    EXPECT_FALSE(display.Window(window).visible);
    EXPECT_TRUE(Application.AppMinimized());
    EXPECT_EQ(ButtonShown(), c.buttonShown);
    EXPECT_EQ(display.AppWindowVisible(), c.buttonShown);
    EXPECT_EQ(Stored(), std::make_pair(100, 60));
    EXPECT_TRUE(display.Tray(*window.TrayIcon1).present);  // the tray icon is there in every state

    window.SetBounds(130, 70, 336, 87);  // a toggle after the hidden start
    window.Close();
    EXPECT_EQ(Stored(), std::make_pair(100, 60));
  }
}

}  // namespace
