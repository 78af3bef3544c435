// A whole job run inside the test process against a real server, watched through the
// display: the tray icon animates exactly while data moves, and a retry's bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "agent/SkarvelMain.h"
#include "platform/Tick.h"
#include "platform/Timer.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"
#include "tests/unit/window/WindowFixture.h"

namespace {

// Records, in order, every log line (through the status bar), every tray icon shown and
// every position of the percentage bar. The 10-second wait before a retry passes at once:
// a timer moves the tick count on once the wait has begun.
class EventDisplay : public THeadlessBackend {
 public:
  EventDisplay() {
    skipWait_.SetEnabled(false);
    skipWait_.SetInterval(10);
    skipWait_.SetOnTimer([this](TObject*) {
      skipWait_.SetEnabled(false);
      SetTickCountOffset(skipped_ += 10'000);
    });
  }
  ~EventDisplay() override { SetTickCountOffset(0); }

  void TextChanged(const TControl& control, const std::string& text) override {
    THeadlessBackend::TextChanged(control, text);
    if (control.Name == "sBar" && text.starts_with("Log: ")) Add("log " + text.substr(5));
    if (control.Name == "sBar" && text == "Retrying in 10 seconds...") skipWait_.SetEnabled(true);
  }
  void BarChanged(const TPercentBar& bar) override {
    THeadlessBackend::BarChanged(bar);
    Add("bar " + std::to_string(bar.Position()));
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
  TTimer skipWait_;
  uint32_t skipped_ = 0;
};

class JobRunTest : public WindowFixture {
 protected:
  JobRunTest() { SetDisplay(&events); }
  EventDisplay events;
};

// Downloads the one file from the server on the port into the folder, in a job run to its
// end as the program runs it.
void RunDownloadJob(uint16_t port, const std::string& file, bool ascii, const TempDir& local) {
  const std::string job = local.File("job.ini");
  WriteFileBytes(job, "[FTP]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nUserID=" + kTestUser +
                          "\nPassword=" + kTestPassword + "\n[Files]\nType=0\nNum=1\nTransType1=" +
                          (ascii ? "1" : "0") + "\nFile1=" + file + "\nDest1=" + local.Path() + "\n");
  auto form = std::make_unique<TSkarvelMain>(std::vector<std::string>{job});
  Application.MainWindow = form->Handle();
  form->AfterLoad();
  form->Show();
  Application.Run();
}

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
  RunDownloadJob(server.Port(), "big.bin", false, local);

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

// An ASCII download cut at 60 % is fetched again from byte 0 (ASCII resumes nothing): the
// retry's bar starts from 0 and climbs with the bytes of that attempt alone, instead of
// counting them on top of the failed attempt's and stopping short of the end.
TEST_F(JobRunTest, ARetryFromByteZeroStartsItsBarFromZero) {
  Watchdog watchdog;
  TempDir remote, local;
  const std::string text(1'000'000, 'x');
  WriteFileBytes(remote.File("text.txt"), text);
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--cut-after", "600000", "--orderly-close", "--on", "RETR"});
  START_SERVER_OR_SKIP(server);
  RunDownloadJob(server.Port(), "text.txt", true, local);

  EXPECT_EQ(ReadFileBytes(local.File("text.txt")), text);
  const std::vector<std::string> ev = events.Events();
  const size_t retry = IndexOfLogEnding(ev, "Download [TRANSFER]: Try nr. 1  text.txt");
  ASSERT_LT(retry, ev.size()) << "no retry; the run's events: " << testing::PrintToString(ev);
  std::vector<int> before, after;
  for (size_t i = 0; i < ev.size(); ++i)
    if (ev[i].starts_with("bar ")) (i < retry ? before : after).push_back(std::stoi(ev[i].substr(4)));
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), 60);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after.front(), 0);
  EXPECT_LT(after[1], 60);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  EXPECT_EQ(after.back(), 100);
}

}  // namespace
