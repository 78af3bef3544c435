// The window on a real screen (Xvfb with icewm), with the real binary and a real job
// against a server slow enough to act while a file is moving: what the window shows, the
// tray icon's double click and menu, the Cancel button, and the hidden start.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/AgentRun.h"
#include "tests/e2e/TransferFixtures.h"
#include "tests/e2e/XScreen.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/Watchdog.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 3 << 20;
constexpr const char* kRate = "262144";  // bytes a second: about 12 s a file
constexpr const char* kWindowName = "^FTP Transfer - Screen$";
constexpr int kFirstLeft = 208, kFirstTop = 196;
constexpr const char* kCanceled = R"(       \[TRANSFER\]: Transfer canceled by user !)";

struct Rect {
  int left, top, width, height;
};
// Inside the two fields' frames, the percentage bar, the Cancel button, the animation
// (client coordinates).
constexpr Rect kHostText{84, 8, 161, 15};
constexpr Rect kFileText{84, 30, 161, 15};
constexpr Rect kBar{81, 48, 167, 19};
constexpr Rect kCancel{256, 43, 75, 22};
constexpr Rect kAnimation{280, 4, 32, 32};

class Screen : public testing::Test {
 protected:
  void SetUp() override {
    START_SCREEN_OR_SKIP(screen_);
    PutFile(remote_.File("a.bin"), RandomBytes(kFileSize, 1));
    PutFile(remote_.File("b.bin"), RandomBytes(kFileSize, 2));
    START_SERVER_OR_SKIP(server_);
    agent_.Environment.merge(screen_.ClientEnvironment());
  }

  // Downloads a.bin and b.bin, at the server's slow rate.
  void StartJob(bool hidden = false, const std::string& language = "0") {
    JobText job = JobText().Server(server_.Port(), kTestUser, kTestPassword).Set("FTP", "Name", "Screen");
    if (hidden) job.Set("FTP", "HideForm", 1);
    const std::string local = agent_.File("local");
    fs::create_directories(local);
    AddFiles(job, 0, {{false, "a.bin", local}, {false, "b.bin", local}});
    agent_.Start({agent_.WriteJob(job), language});
  }

  testing::AssertionResult AwaitFile(const std::string& name) const {
    return agent_.WaitForLogLine("Download \\[TRANSFER\\]: " + name + " -> .*", 20s);
  }

  // The tray icon: the program's small window in icewm's tray.
  std::optional<XScreen::WindowId> AwaitTrayIcon() const {
    std::optional<XScreen::WindowId> icon;
    WaitUntil([&] {
      for (XScreen::WindowId id : screen_.WindowsOfClass("skarvel"))
        if (auto g = screen_.GeometryOf(id); g && g->viewable && g->width <= 32 && g->height <= 32) icon = id;
      return icon.has_value();
    });
    return icon;
  }

  void ClickAt(const XScreen::Geometry& g, int button = 1, int times = 1) const {
    screen_.Click(g.x + g.width / 2, g.y + g.height / 2, button, times);
  }

  std::string Capture(XScreen::WindowId window, const Rect& r) const {
    return screen_.Capture(window, r.left, r.top, r.width, r.height);
  }

  Watchdog watchdog_{std::chrono::seconds(120)};
  XScreen screen_;
  TempDir remote_;
  PyftpdlibServer server_{remote_.Path(), "throttled_server.py", {"--rate", kRate}};
  AgentRun agent_;
};

TEST_F(Screen, TheWindowShowsTheTransferParksFromTheTrayAndItsCancelButtonCancels) {
  StartJob();
  const auto window = screen_.WaitForWindow(kWindowName);
  ASSERT_TRUE(window) << agent_.Output();
  const auto geometry = screen_.GeometryOf(*window);
  ASSERT_TRUE(geometry);
  const XScreen::Geometry shown = *geometry;
  EXPECT_EQ(shown.width, 336);
  EXPECT_EQ(shown.height, 87);
  // The frame's top left corner is at the first position; the client area lies inside it.
  const int frameLeft = shown.x - kFirstLeft, frameTop = shown.y - kFirstTop;
  EXPECT_GE(frameLeft, 0);
  EXPECT_LT(frameLeft, 20);
  EXPECT_GE(frameTop, 0);
  EXPECT_LT(frameTop, 40);

  // The fields fill in, the percentage moves, and the file field changes with the file.
  ASSERT_TRUE(AwaitFile("a.bin"));
  EXPECT_TRUE(WaitUntil([&] {
    return screen_.ColoursIn(*window, kHostText.left, kHostText.top, kHostText.width, kHostText.height) > 1;
  }));
  const std::string firstFile = Capture(*window, kFileText);
  const std::string bar = Capture(*window, kBar);
  EXPECT_TRUE(WaitUntil([&] { return Capture(*window, kBar) != bar; }));
  ASSERT_TRUE(AwaitFile("b.bin"));
  EXPECT_TRUE(WaitUntil([&] { return Capture(*window, kFileText) != firstFile; }));

  // A double click on the tray icon parks the window without a taskbar button; a second
  // one brings both back.
  const auto tray = AwaitTrayIcon();
  ASSERT_TRUE(tray);
  const auto iconGeometry = screen_.GeometryOf(*tray);
  ASSERT_TRUE(iconGeometry);
  const XScreen::Geometry icon = *iconGeometry;
  // While the file moves, the tray icon and the window's animation panel animate.
  const std::string trayFrame = screen_.Capture(*tray, 0, 0, icon.width, icon.height);
  EXPECT_TRUE(WaitUntil([&] { return screen_.Capture(*tray, 0, 0, icon.width, icon.height) != trayFrame; }));
  const std::string panelFrame = Capture(*window, kAnimation);
  EXPECT_TRUE(WaitUntil([&] { return Capture(*window, kAnimation) != panelFrame; }));

  ClickAt(icon, 1, 2);
  EXPECT_TRUE(WaitUntil([&] {
    const auto g = screen_.GeometryOf(*window);
    return g && g->x - frameLeft == -5000 && g->y == shown.y;
  }));
  EXPECT_TRUE(WaitUntil([&] {
    const auto state = screen_.NetWmState(*window);
    return std::count(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR") == 1 &&
           std::count(state.begin(), state.end(), "_NET_WM_STATE_SKIP_PAGER") == 1;
  }));
  ClickAt(icon, 1, 2);
  EXPECT_TRUE(WaitUntil([&] {
    const auto g = screen_.GeometryOf(*window);
    return g && g->x == shown.x && g->y == shown.y;
  }));
  EXPECT_TRUE(WaitUntil([&] {
    const auto state = screen_.NetWmState(*window);
    return std::count(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR") == 0;
  }));

  // Cancel, while b.bin is still on its way.
  EXPECT_TRUE(agent_.Running());
  screen_.Click(shown.x + kCancel.left + kCancel.width / 2, shown.y + kCancel.top + kCancel.height / 2);
  EXPECT_TRUE(agent_.WaitForLogLine(kCanceled, 10s));
  ASSERT_TRUE(agent_.WaitExit(20s, kNotAllDone));
  EXPECT_EQ(agent_.Output(), "");  // no toolkit warnings
}

TEST_F(Screen, TheTrayMenusCancelAndCloseEndsTheRun) {
  StartJob();
  ASSERT_TRUE(screen_.WaitForWindow(kWindowName)) << agent_.Output();
  ASSERT_TRUE(AwaitFile("a.bin"));
  const auto tray = AwaitTrayIcon();
  ASSERT_TRUE(tray);
  const auto iconGeometry = screen_.GeometryOf(*tray);
  ASSERT_TRUE(iconGeometry);
  const XScreen::Geometry icon = *iconGeometry;
  ClickAt(icon, 3);

  // The menu: "Toggle visibility", a separator, "Cancel and Close" at the bottom.
  std::optional<XScreen::Geometry> menu;
  ASSERT_TRUE(WaitUntil([&] {
    for (XScreen::WindowId id : screen_.WindowsOfClass("skarvel"))
      if (auto g = screen_.GeometryOf(id); g && g->viewable && g->width > 32 && g->height < 80) menu = g;
    return menu.has_value();
  }));
  screen_.Click(menu->x + menu->width / 2, menu->y + menu->height - 12);
  EXPECT_TRUE(agent_.WaitForLogLine(kCanceled, 10s));
  ASSERT_TRUE(agent_.WaitExit(20s, kNotAllDone));
  EXPECT_FALSE(fs::exists(agent_.File("local/b.bin")));  // the run ended before b.bin
}

// The installed program, which finds its screen library where the install put it.
TEST_F(Screen, AHiddenStartMapsNoWindowWhileTheTrayIconIsThere) {
  ASSERT_TRUE(agent_.Install());
  StartJob(/*hidden=*/true);
  ASSERT_TRUE(AwaitFile("a.bin"));
  ASSERT_TRUE(AwaitTrayIcon()) << agent_.Output();
  for (XScreen::WindowId id : screen_.WindowsNamed("^FTP Transfer")) {
    const auto g = screen_.GeometryOf(id);
    EXPECT_FALSE(g && g->viewable) << "window " << id << " is mapped";
  }
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.WaitExit(20s, kNotAllDone));
  EXPECT_EQ(agent_.Output(), "");
}

// Language 2 does not exist: the information box shows on the screen, and the job runs on
// while it stays open.
TEST_F(Screen, AMessageBoxShowsWithoutHoldingUpTheRun) {
  StartJob(/*hidden=*/false, "2");
  const auto box = screen_.WaitForWindow("^Information$");
  ASSERT_TRUE(box) << agent_.Output();
  ASSERT_TRUE(AwaitFile("a.bin"));
  const auto g = screen_.GeometryOf(*box);
  EXPECT_TRUE(g && g->viewable);
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.WaitExit(20s, kNotAllDone));
  EXPECT_EQ(agent_.Output(), "");
}

}  // namespace
