// TAppException: error log entries and the message box, as its settings say.
#include "agent/AppException.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/System.h"
#include "tests/support/TempDir.h"
#include "tests/unit/window/WindowFixture.h"

namespace {

// A fixed clock, 5 March 2024 at 14:07:09, so the stamp in each log entry can be predicted
// exactly.
TDateTime FixedNow() {
  TDateTime date, time;
  TryEncodeDate(2024, 3, 5, date);
  TryEncodeTime(14, 7, 9, 0, time);
  return date + time;
}

class AppExceptionTest : public WindowFixture {
 protected:
  AppExceptionTest() {
    SetNowFunction(FixedNow);
    Application.Title = "Nightly upload";
  }
  // Clears the clock set in the constructor, so later tests do not see the fixed time.
  ~AppExceptionTest() override { SetNowFunction(nullptr); }

  std::string Stamp() const { return DateTimeText(FixedNow()); }

  // The folder is declared before the handler, so the handler is destroyed first while the folder
  // still exists.
  TempDir folder;
  TAppException handler;
};

TEST_F(AppExceptionTest, EachExceptionAppendsOneEntryToTheErrorLog) {
  struct Case {
    const char* name;
    std::string userName;
    std::string firstLine;
  };
  for (const Case& c : {Case{"no user name", "", ""}, Case{"user name", "anna", "User: anna\r\n"}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own log file, so the second case's expected text does not include the
    // first case's two entries.
    std::string log = folder.File(std::string("errors-") + (c.userName.empty() ? "plain" : "user") + ".log");
    handler.ErrorLog = log;
    handler.UserName = c.userName;
    handler.ShowExcep = false;
    handler.HandleAppException(nullptr, Exception("Range check error"));
    handler.HandleAppException(nullptr, EConvertError("'x' is not a valid integer value"));
    // One entry is an optional "User:" line, the stamp, the message and a blank line, each ending
    // in CR LF.
    std::string entry = c.firstLine + Stamp() + "\r\n";
    EXPECT_EQ(ReadFileBytes(log), entry + "Range check error\r\n\r\n" + entry + "'x' is not a valid integer value\r\n\r\n");
  }
  EXPECT_TRUE(display.Boxes().empty());
}

TEST_F(AppExceptionTest, BoxAloneWhenNoErrorLogIsNamed) {
  std::filesystem::path oldFolder = std::filesystem::current_path();
  // The current folder is moved into the temp folder so that a log named only by blanks would show
  // up here, and is_empty can catch it.
  std::filesystem::current_path(folder.Path());  // a log named by blanks would land here
  for (const char* errorLog : {"", "   ", " \t "}) {
    handler.ErrorLog = errorLog;
    handler.HandleAppException(nullptr, Exception("Socket closed... "));
  }
  std::filesystem::current_path(oldFolder);
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));

  std::vector<THeadlessBackend::BoxRecord> boxes = display.Boxes();
  // Each of the three blank names gives one box, so none of them counted as a log name.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Socket closed... ");
  EXPECT_EQ(boxes[0].caption, "Nightly upload");
  EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONERROR);
}

TEST_F(AppExceptionTest, AsTheMainWindowSetsItAnEscapedExceptionLeavesNoTrace) {
  handler.ShowExcep = false;
  Application.OnException = [this](const Exception& e) { handler.HandleAppException(nullptr, e); };
  Application.HandleException(Exception("Connect error"));
  handler.ShowExcep = true;
  // With ShowExcep on, a box would appear if EAbort reached the handler; the empty box list shows
  // it did not.
  Application.HandleException(EAbort());  // the silent abort never reaches the handler
  EXPECT_TRUE(display.Boxes().empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(AppExceptionTest, AnErrorLogThatCannotBeWrittenRaisesBeforeAnyBox) {
  // The "missing" subfolder does not exist, so opening the log fails.
  handler.ErrorLog = folder.File("missing/errors.log");
  EXPECT_THROW(handler.HandleAppException(nullptr, Exception("boom")), EInOutError);
  EXPECT_TRUE(display.Boxes().empty());
}

}  // namespace
