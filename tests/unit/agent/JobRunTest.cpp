// A whole job run inside the test process against a real server, watched through the
// display: the tray icon animates exactly while data moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "agent/SkarvelMain.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"
#include "tests/unit/window/WindowFixture.h"

namespace {

// Records, in order, every log line (through the status bar) and every tray icon shown.
class EventDisplay : public THeadlessBackend {
 public:
  void TextChanged(const TControl& control, const std::string& text) override {
    THeadlessBackend::TextChanged(control, text);
    if (control.Name == "sBar" && text.starts_with("Log: ")) Add("log " + text.substr(5));
  }
  void TrayIconChanged(const TTrayIcon& tray, const std::string& icon) override {
    THeadlessBackend::TrayIconChanged(tray, icon);
    Add("tray " + icon);  // from the animation thread too
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class JobRunTest : public WindowFixture {
 protected:
  JobRunTest() { SetDisplay(&events); }
  EventDisplay events;
};

size_t IndexOfLogEnding(const std::vector<std::string>& events, const std::string& end) {
  const auto it = std::find_if(events.begin(), events.end(),
                               [&](const std::string& e) { return e.starts_with("log ") && e.ends_with(end); });
  return static_cast<size_t>(it - events.begin());
}

TEST_F(JobRunTest, TrayAnimatesBetweenTransactionStartAndEnd) {
  Watchdog watchdog;
  TempDir remote, local;
  WriteFileBytes(remote.File("big.bin"), std::string(32 << 20, 'x'));
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);
  const std::string job = local.File("job.ini");
  WriteFileBytes(job, "[FTP]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\nUserID=" + kTestUser +
                          "\nPassword=" + kTestPassword + "\n[Files]\nType=0\nNum=1\nFile1=big.bin\nDest1=" +
                          local.Path() + "\n");

  auto form = std::make_unique<TSkarvelMain>(std::vector<std::string>{job});
  Application.MainWindow = form->Handle();
  form->AfterLoad();
  form->Show();
  Application.Run();
  form.reset();

  const std::vector<std::string> ev = events.Events();
  const size_t download = IndexOfLogEnding(ev, "Download [TRANSFER]: big.bin -> " + local.File("big.bin") + " (33554432 bytes)");
  ASSERT_LT(download, ev.size()) << "the file was not transferred";
  const size_t start = IndexOfLogEnding(std::vector<std::string>(ev.begin() + download, ev.end()), "Transaction starts...") + download;
  const size_t end = IndexOfLogEnding(std::vector<std::string>(ev.begin() + download, ev.end()), "Transaction ends...") + download;
  ASSERT_LT(start, end);
  ASSERT_LT(end, ev.size());
  // The plan's listing is a transaction too; from the download's own start (the animation
  // thread shows its first frame as the start's log line is written) the frames run until
  // after its end, and then the static icon is back.
  const auto isFrame = [](const std::string& e) { return e.starts_with("tray tray-"); };
  const auto firstFrame = std::find_if(ev.begin() + download, ev.end(), isFrame);
  ASSERT_NE(firstFrame, ev.end()) << "the tray icon never animated";
  EXPECT_GE(static_cast<size_t>(firstFrame - ev.begin()), start - 1);
  const auto staticIcon = std::find(ev.begin() + end, ev.end(), "tray tray.png");
  ASSERT_NE(staticIcon, ev.end());
  EXPECT_EQ(std::find_if(staticIcon, ev.end(), isFrame), ev.end());
}

}  // namespace
