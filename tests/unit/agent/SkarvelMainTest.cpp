// The main window's own behaviour, without a job run: progress, the retry wait, Cancel,
// the deferred close, visibility toggling and the language argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "agent/SkarvelMain.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Tick.h"
#include "tests/unit/window/WindowFixture.h"

namespace {

using namespace std::chrono;

class SkarvelMainTest : public WindowFixture {
 protected:
  std::unique_ptr<TSkarvelMain> Start(std::vector<std::string> args = {}) {
    auto form = std::make_unique<TSkarvelMain>(std::move(args));
    Application.MainWindow = form->Handle();
    form->AfterLoad();
    form->Show();
    return form;
  }
  ~SkarvelMainTest() override {
    SetOSPlatformForTesting(ospOther);
    SetTickCountOffset(0);
  }
};

TEST_F(SkarvelMainTest, ProgressOfAFileAndOfAResumedAttempt) {
  auto form = Start();
  form->CurrentFileSize = 200;
  form->ShowProgress(50);
  EXPECT_EQ(form->prBar->Position(), 25);
  EXPECT_EQ(form->BytesSoFar, 50);

  form->ProgressBase = 100;  // a retry continues where the last attempt stopped
  form->ShowProgress(50);
  EXPECT_EQ(form->prBar->Position(), 75);
  EXPECT_EQ(form->BytesSoFar, 150);

  form->ShowProgress(500);  // more than the file: nothing changes
  EXPECT_EQ(form->prBar->Position(), 75);
  EXPECT_EQ(form->BytesSoFar, 150);

  form->CurrentFileSize = 0;  // an empty file shows no progress
  form->ShowProgress(10);
  EXPECT_EQ(form->BytesSoFar, 150);
}

TEST_F(SkarvelMainTest, WaitSecondsLastsItsTimeAcrossAWrapOfTheTickCount) {
  auto form = Start();
  SetTickCountOffset(0);
  SetTickCountOffset(0xFFFFFFFFu - GetTickCount() - 300);  // wraps 0.3 s into the wait
  const auto start = steady_clock::now();
  form->WaitSeconds(1);
  const auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(990));
  EXPECT_LT(waited, milliseconds(3000));  // a second, and a margin for a busy machine
}

TEST_F(SkarvelMainTest, WaitSecondsEndsAtOnceWhenTheApplicationTerminates) {
  auto form = Start();
  Application.Terminate();
  const auto start = steady_clock::now();
  form->WaitSeconds(10);
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));  // not the 10 s
}

TEST_F(SkarvelMainTest, CancelLogsStopsTheJobAndStartsTheClosingTimer) {
  auto form = Start();
  form->Halta->SetEnabled(false);
  form->Button1->Click();
  EXPECT_TRUE(form->CancelFlag);
  EXPECT_TRUE(form->Halta->Enabled());
  const std::string line = "       [TRANSFER]: Transfer canceled by user !";
  EXPECT_EQ(form->sBar->SimpleText(), "Log: " + line);
  // Other tests of this program may write the same log at the same time.
  const std::vector<std::string> log = LoadLines(ExeDir() + "transfer.log");
  EXPECT_NE(std::find(log.begin(), log.end(), line), log.end());
}

TEST_F(SkarvelMainTest, CloseWhileTheJobRunsIsDeferred) {
  auto form = Start();
  form->JobRunning = true;
  EXPECT_FALSE(form->Close());
  EXPECT_TRUE(form->CancelFlag);
  EXPECT_TRUE(Application.TerminateRequested());
  EXPECT_NE(form->FTP, nullptr);  // nothing is released before the run has returned
  form->JobRunning = false;
  EXPECT_TRUE(form->Close());
  EXPECT_EQ(form->FTP, nullptr);
}

TEST_F(SkarvelMainTest, ToggleVisibilityTwiceReturnsTheWindowAndTheTaskbarButton) {
  auto form = Start();
  const int left = form->Left();
  form->Togglevisibility1->Click();
  EXPECT_EQ(form->Left(), ParkedLeft);
  EXPECT_FALSE(Application.AppWindowVisible());
  form->TrayIcon1->DblClick();  // runs the default item once
  EXPECT_EQ(form->Left(), left);
  EXPECT_TRUE(Application.AppWindowVisible());
}

TEST_F(SkarvelMainTest, OnWinNtToggleVisibilityOnlyRestoresTheStoredPosition) {
  SetOSPlatformForTesting(ospWinNT);
  auto form = Start();
  const int left = form->Left();
  form->FormPlacement1->PlacementSave();
  form->SetLeft(left + 40);
  form->Togglevisibility1->Click();
  EXPECT_EQ(form->Left(), left);
  EXPECT_TRUE(Application.AppWindowVisible());
  EXPECT_FALSE(form->NoTask1->HideForm());
}

TEST_F(SkarvelMainTest, LanguageOneShowsTheIcelandicTexts) {
  auto form = Start({"no-such-job.ini", "1"});
  EXPECT_EQ(form->Caption(), "FTP Skrárflutningur");
  EXPECT_EQ(form->Label1->Caption(), "FTP Þjónn:");
  EXPECT_EQ(form->Label2->Caption(), "Flutt skrá:");
  EXPECT_EQ(form->Label3->Caption(), "Staða flutninga:");
  EXPECT_EQ(form->Button1->Caption(), "Hætta við");
  EXPECT_EQ(form->Togglevisibility1->Caption, "Toggle visibility");
  EXPECT_EQ(form->TrayIcon1->Tip(), "FTP Background transfer agent...");
}

TEST_F(SkarvelMainTest, WithoutAJobTheClosingTimerStarts) {
  auto form = Start({"no-such-job.ini"});
  EXPECT_TRUE(form->Halta->Enabled());
  EXPECT_FALSE(form->Timer1->Enabled());
}

}  // namespace
