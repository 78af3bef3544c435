// The window on a real screen (Xvfb with icewm in its default settings), with the real
// binary and a real job against a server slow enough to act while a file is moving: what
// the window shows, the tray icon's double click and menu, the Cancel button, the focus,
// the user's moves, message boxes, the hidden start, and a screen that goes away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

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
constexpr Rect kTile{4, 50, 20, 15};  // the background only

// The log of a run, but for its folder, claim time and data connection ports.
std::vector<std::string> ComparableLog(const AgentRun& run) {
  std::vector<std::string> lines = WithoutDateTime(run.LogLines());
  for (std::string& line : lines) {
    for (size_t at; (at = line.find(run.Folder())) != std::string::npos;) line.replace(at, run.Folder().size(), "");
    line = std::regex_replace(line, std::regex(R"(ini-\d{14}\.sk|PORT [0-9,]+)"), "");
  }
  return lines;
}

// Two ended runs of the same job logged, left and said the same.
void ExpectSameRun(const AgentRun& run, const AgentRun& headless) {
  EXPECT_EQ(ComparableLog(run), ComparableLog(headless));
  EXPECT_EQ(run.JobFolderNames(), headless.JobFolderNames());
  EXPECT_EQ(run.Output(), headless.Output());
}

bool Has(const std::vector<std::string>& atoms, const std::string& atom) {
  return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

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
  void StartJob(bool hidden = false, const std::string& language = "0") { StartJob(agent_, hidden, language); }
  void StartJob(AgentRun& agent, bool hidden = false, const std::string& language = "0") const {
    JobText job = JobText().Server(server_.Port(), kTestUser, kTestPassword).Set("FTP", "Name", "Screen");
    if (hidden) job.Set("FTP", "HideForm", 1);
    const std::string local = agent.File("local");
    fs::create_directories(local);
    AddFiles(job, 0, {{false, "a.bin", local}, {false, "b.bin", local}});
    agent.Start({agent.WriteJob(job), language});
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

  void ClickIn(const XScreen::Geometry& window, const Rect& r) const {
    screen_.Click(window.x + r.left + r.width / 2, window.y + r.top + r.height / 2);
  }

  // A double click on the tray icon: "Toggle visibility".
  void Toggle() const {
    const auto tray = AwaitTrayIcon();
    ASSERT_TRUE(tray);
    const auto icon = screen_.GeometryOf(*tray);
    ASSERT_TRUE(icon);
    ClickAt(*icon, 1, 2);
  }

  bool AwaitMappedAt(XScreen::WindowId window, int x, int y) const {
    return WaitUntil([&] {
      const auto g = screen_.GeometryOf(window);
      return g && g->viewable && g->x == x && g->y == y;
    });
  }

  bool AwaitUnmapped(XScreen::WindowId window) const {
    return WaitUntil([&] {
      const auto g = screen_.GeometryOf(window);
      return g && !g->viewable;
    });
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

  // Parked, the window is nowhere on the screen, whatever the window manager keeps on it.
  ClickAt(icon, 1, 2);
  EXPECT_TRUE(AwaitUnmapped(*window));
  ClickAt(icon, 1, 2);
  EXPECT_TRUE(AwaitMappedAt(*window, shown.x, shown.y));
  EXPECT_TRUE(WaitUntil([&] { return !Has(screen_.NetWmState(*window), "_NET_WM_STATE_SKIP_TASKBAR"); }));

  // Cancel, while b.bin is still on its way.
  EXPECT_TRUE(agent_.Running());
  ClickIn(shown, kCancel);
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

// Typing into another program's window never reaches Cancel: the window appears without
// the focus, and parking it hands the focus back; keys reach Cancel once the user has
// clicked into the window.
TEST_F(Screen, TheWindowTakesTheFocusOnlyWhenTheUserClicksIntoIt) {
  const auto other = screen_.OpenOtherWindow();
  ASSERT_TRUE(other);
  StartJob();
  const auto window = screen_.WaitForWindow(kWindowName);
  ASSERT_TRUE(window) << agent_.Output();
  ASSERT_TRUE(AwaitFile("a.bin"));
  EXPECT_EQ(screen_.ActiveWindow(), other);
  screen_.Type("hello world");

  const auto shown = screen_.GeometryOf(*window);
  ASSERT_TRUE(shown);
  ClickIn(*shown, kTile);
  EXPECT_TRUE(WaitUntil([&] { return screen_.ActiveWindow() == window; }));
  Toggle();
  ASSERT_TRUE(AwaitUnmapped(*window));
  EXPECT_TRUE(WaitUntil([&] { return screen_.ActiveWindow() != window; }));
  screen_.Key("space");
  Toggle();
  ASSERT_TRUE(AwaitMappedAt(*window, shown->x, shown->y));
  EXPECT_NE(screen_.ActiveWindow(), window);
  screen_.Key("space");

  // No key cancelled the run: it goes on to b.bin; a Space after a click into the window does.
  ASSERT_TRUE(AwaitFile("b.bin"));
  ClickIn(*shown, kTile);
  ASSERT_TRUE(WaitUntil([&] { return screen_.ActiveWindow() == window; }));
  screen_.Key("space");
  EXPECT_TRUE(agent_.WaitForLogLine(kCanceled, 10s));
  ASSERT_TRUE(agent_.WaitExit(20s, kNotAllDone));
}

// The window stays where the user drags it: parked and back, and in the placement stored
// at the close. Its size is fixed: its size hints say so, the window manager offers
// neither resize nor maximize, and full screen, which icewm offers to every window, and
// another program's resize request leave it as it was. Its icon name is its caption.
TEST_F(Screen, TheWindowKeepsItsSizeAndStaysWhereTheUserMovesIt) {
  StartJob();
  const auto window = screen_.WaitForWindow(kWindowName);
  ASSERT_TRUE(window) << agent_.Output();
  const auto first = screen_.GeometryOf(*window);
  ASSERT_TRUE(first);
  EXPECT_TRUE(screen_.HasIcon(*window));
  const std::string id = std::to_string(*window);
  const std::string hints = screen_.Tool({"/usr/bin/xprop", "-id", id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("minimum size: 336 by 87"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 336 by 87"), std::string::npos) << hints;
  for (const char* property : {"WM_ICON_NAME", "_NET_WM_ICON_NAME"})
    EXPECT_NE(screen_.Tool({"/usr/bin/xprop", "-id", id, property}).find("\"FTP Transfer - Screen\""), std::string::npos)
        << property;
  const auto actions = screen_.Atoms(*window, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_MOVE"));
  EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_CLOSE"));
  for (const char* offered : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
    EXPECT_FALSE(Has(actions, offered)) << offered;

  // Maximize, asked of the window manager as a pager or its menu does, is not carried out.
  // Full screen, which icewm carries out for any window, is declined at once: a moment
  // later the window is back at its size and place.
  auto moved = [&] {
    const auto g = screen_.GeometryOf(*window);
    return !g || !g->viewable || g->width != 336 || g->height != 87 || g->x != first->x || g->y != first->y;
  };
  screen_.RequestState(*window, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  EXPECT_FALSE(WaitUntil(moved, 1s));
  screen_.RequestState(*window, {"_NET_WM_STATE_FULLSCREEN"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(WaitUntil([&] { return !moved() && !Has(screen_.NetWmState(*window), "_NET_WM_STATE_FULLSCREEN"); }));
  screen_.Tool({"/usr/bin/xdotool", "windowsize", id, "600", "300"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(WaitUntil([&] { return !moved(); }));

  // Dragged by its title bar so that its frame's corner goes to 413,460.
  const int frameLeft = first->x - kFirstLeft, frameTop = first->y - kFirstTop;
  screen_.Drag(kFirstLeft + 100, kFirstTop + frameTop / 2, 413 + 100, 460 + frameTop / 2);
  ASSERT_TRUE(AwaitMappedAt(*window, 413 + frameLeft, 460 + frameTop));
  Toggle();
  ASSERT_TRUE(AwaitUnmapped(*window));
  Toggle();
  ASSERT_TRUE(AwaitMappedAt(*window, 413 + frameLeft, 460 + frameTop));

  ClickIn(*screen_.GeometryOf(*window), kCancel);
  EXPECT_TRUE(agent_.WaitForLogLine(kCanceled, 10s));
  ASSERT_TRUE(agent_.WaitExit(20s, kNotAllDone));
  const std::string placement = ReadFileBytes(agent_.PlacementPath());
  EXPECT_NE(placement.find("Left=413"), std::string::npos) << placement;
  EXPECT_NE(placement.find("Top=460"), std::string::npos) << placement;
}

// Language 2 does not exist: the information box shows on the screen, and the job runs on
// while it stays open. The box is the window's: above it, centred on it where the stored
// placement puts it, without a taskbar button of its own. Like the window, it takes the
// focus only when the user clicks into it: typing into another program goes on there.
TEST_F(Screen, AMessageBoxShowsAboveItsWindowWithoutHoldingUpTheRun) {
  const auto other = screen_.OpenOtherWindow();
  ASSERT_TRUE(other);
  fs::create_directories(fs::path(agent_.PlacementPath()).parent_path());
  WriteFileBytes(agent_.PlacementPath(), "[Agent]\r\nLeft=500\r\nTop=400\r\n");
  StartJob(/*hidden=*/false, "2");
  const auto box = screen_.WaitForWindow("^Information$");
  ASSERT_TRUE(box) << agent_.Output();
  const auto window = screen_.WaitForWindow(kWindowName);
  ASSERT_TRUE(window);
  ASSERT_TRUE(AwaitFile("a.bin"));
  EXPECT_EQ(screen_.WindowIn("WM_TRANSIENT_FOR", *box), window);
  EXPECT_TRUE(Has(screen_.NetWmState(*box), "_NET_WM_STATE_SKIP_TASKBAR"));
  const auto stacking = screen_.Stacking();
  EXPECT_GT(std::find(stacking.begin(), stacking.end(), *box), std::find(stacking.begin(), stacking.end(), *window));
  const auto w = screen_.GeometryOf(*window), b = screen_.GeometryOf(*box);
  ASSERT_TRUE(w && b);
  EXPECT_TRUE(b->viewable);
  EXPECT_NEAR(b->x + b->width / 2, w->x + w->width / 2, 2);
  EXPECT_NEAR(b->y + b->height / 2, w->y + w->height / 2, 2);
  EXPECT_EQ(screen_.ActiveWindow(), other);
  screen_.Type("hello world");
  EXPECT_FALSE(WaitUntil([&] {
    const auto g = screen_.GeometryOf(*box);
    return !g || !g->viewable;
  }, 1s)) << "a typed Space closed the box";
  screen_.Click(b->x + 10, b->y + 10);
  EXPECT_TRUE(WaitUntil([&] { return screen_.ActiveWindow() == box; }));
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.WaitExit(20s, kNotAllDone));
  EXPECT_EQ(agent_.Output(), "");
}

// The X server goes away in the middle of a file: the job goes on without a window to its
// normal end, as the same job does beside it without a screen.
TEST_F(Screen, ALostScreenLeavesTheJobToEndAsARunWithoutAScreen) {
  AgentRun headless;
  StartJob();
  StartJob(headless);
  ASSERT_TRUE(screen_.WaitForWindow(kWindowName)) << agent_.Output();
  ASSERT_TRUE(AwaitFile("a.bin"));
  std::this_thread::sleep_for(1s);  // well into the file
  screen_.StopServer();

  const std::optional<int> status = agent_.ExitStatus(60s);
  ASSERT_TRUE(status) << agent_.Output();
  EXPECT_EQ(status, headless.ExitStatus(20s)) << agent_.Output();
  for (const char* name : {"a.bin", "b.bin"})
    EXPECT_TRUE(ReadFileBytes(agent_.File(std::string("local/") + name)) == ReadFileBytes(remote_.File(name))) << name;
  ExpectSameRun(agent_, headless);
}

// A screen that stops answering in the middle of a file counts as lost: the job goes on
// without it, and a termination signal ends the run at once with the partial copy kept,
// also while the program still waits for the server.
TEST_F(Screen, AScreenThatStopsAnsweringIsLostAndASignalStillEndsTheRunAtOnce) {
  for (const bool waitForTheRunToGoOn : {false, true}) {
    SCOPED_TRACE(waitForTheRunToGoOn ? "signal once the run went on" : "signal at once");
    AgentRun agent;
    agent.Environment.merge(screen_.ClientEnvironment());
    StartJob(agent);
    ASSERT_TRUE(screen_.WaitForWindow(kWindowName)) << agent.Output();
    ASSERT_TRUE(agent.WaitForLogLine("Download \\[TRANSFER\\]: a.bin -> .*", 20s));
    std::this_thread::sleep_for(1s);  // well into the file
    screen_.PauseServer(true);
    const std::string copy = agent.File(waitForTheRunToGoOn ? "local/b.bin" : "local/a.bin");
    if (waitForTheRunToGoOn) {
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(copy) && fs::file_size(copy) > 0; }, 40s));
    }
    // The screen stays frozen: a run held up by it would not end before the server is let
    // go, and a run that went on without acting on the signal would finish the file first.
    agent.Signal(SIGTERM);
    ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
    const std::string partial = ReadFileBytes(copy);
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), kFileSize);
    screen_.PauseServer(false);
  }
}

// A screen and a server for a job of one small file that runs at full speed.
class QuickJob : public testing::Test {
 protected:
  void SetUp() override {
    START_SCREEN_OR_SKIP(screen);
    PutFile(remote.File("a.bin"), RandomBytes(100'000, 3));
    START_SERVER_OR_SKIP(server);
  }

  // Downloads a.bin into the run's local/.
  void StartJob(AgentRun& run) const {
    JobText job = JobText().Server(server.Port(), kTestUser, kTestPassword);
    fs::create_directories(run.File("local"));
    AddFiles(job, 0, {{false, "a.bin", run.File("local")}});
    run.Start({run.WriteJob(job)});
  }

  bool CopiedWhole(const AgentRun& run) const {
    return ReadFileBytes(run.File("local/a.bin")) == ReadFileBytes(remote.File("a.bin"));
  }

  Watchdog watchdog{std::chrono::seconds(120)};
  XScreen screen;
  TempDir remote;
  PyftpdlibServer server{remote.Path()};
};

// A screen that accepts the connection and never answers: a stopped X server, or any
// listener that never speaks (a dead tunnel). The run goes on as the same job does beside
// it without a screen.
TEST_F(QuickJob, AScreenThatNeverAnswersLeavesTheRunAsOneWithoutAScreen) {
  // A TCP listener on 127.0.0.1 that never accepts: DISPLAY 127.0.0.1:N is its port 6000 + N.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  int display = 100;
  for (sockaddr_in at{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}}; display < 1000; ++display) {
    at.sin_port = htons(static_cast<uint16_t>(6000 + display));
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener, 8) == 0) break;
  }
  ASSERT_LT(display, 1000);
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
  };
  const Case cases[] = {
      {"a stopped X server", screen.ClientEnvironment()},
      {"a listener that never speaks", {{"DISPLAY", "127.0.0.1:" + std::to_string(display)}}},
  };
  screen.PauseServer(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRun agent, headless;
    agent.Environment.merge(std::map<std::string, std::string>(c.environment));
    StartJob(agent);
    StartJob(headless);
    ASSERT_TRUE(agent.WaitExit(30s, kAllDone));
    ASSERT_TRUE(headless.WaitExit(30s, kAllDone));
    EXPECT_TRUE(CopiedWhole(agent));
    ExpectSameRun(agent, headless);
  }
  screen.PauseServer(false);
  close(listener);
}

// The processes whose environment holds the variable (NAME=value): a program's children
// inherit it, also those that leave its process group.
std::vector<pid_t> ProcessesWith(const std::string& variable) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ");
    for (std::string line; std::getline(environ, line, '\0');)
      if (line == variable) found.push_back(std::stoi(name));
  }
  return found;
}

// A run from cron, with only DISPLAY, HOME and PATH set: nothing on standard error (cron
// would mail it), and no process started for the run (a session bus) outlives it.
TEST_F(QuickJob, ARunFromCronWritesNothingToStandardErrorAndLeavesNoProcessBehind) {
  AgentRun agent;
  ASSERT_TRUE(agent.Install());
  const std::string home = agent.File("home");
  fs::create_directories(home);
  agent.Environment = {{"DISPLAY", screen.ClientEnvironment().at("DISPLAY")}, {"HOME", home}, {"PATH", "/usr/bin:/bin"}};
  StartJob(agent);
  ASSERT_TRUE(agent.WaitExit(30s, kAllDone));
  EXPECT_TRUE(CopiedWhole(agent));
  EXPECT_EQ(agent.Output(), "");
  const std::vector<pid_t> left = ProcessesWith("HOME=" + home);
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the run are still there";
  for (const pid_t pid : left) kill(pid, SIGKILL);
}

// Under a window manager that minimizes any window (jwm offers it whatever the window's
// hints say), a tray icon's double click brings the minimized window back at once, where
// it was. icewm offers no minimize on the window; jwm is not installed everywhere.
TEST(ScreenUnderJwm, ADoubleClickOnTheTrayIconBringsAMinimizedWindowBack) {
  Watchdog watchdog(std::chrono::seconds(120));
  XScreen screen("/usr/bin/jwm");
  START_SCREEN_OR_SKIP(screen);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // a server that never greets
  sockaddr_in at{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  AgentRun agent;
  agent.Environment.merge(screen.ClientEnvironment());
  agent.Start({agent.WriteJob(
      JobText().Server(ntohs(at.sin_port), "user", "secret").Set("FTP", "Name", "Screen").Set("FTP", "TimeOut", 100000))});
  const auto window = screen.WaitForWindow(kWindowName);
  ASSERT_TRUE(window) << agent.Output();
  const auto shown = screen.GeometryOf(*window);
  ASSERT_TRUE(shown);
  std::optional<XScreen::Geometry> icon;
  ASSERT_TRUE(WaitUntil([&] {
    for (XScreen::WindowId id : screen.WindowsOfClass("skarvel"))
      if (auto g = screen.GeometryOf(id); g && g->viewable && g->width <= 32 && g->height <= 32) icon = g;
    return icon.has_value();
  }));

  screen.Tool({"/usr/bin/xdotool", "windowminimize", std::to_string(*window)});
  ASSERT_TRUE(WaitUntil([&] { return !screen.GeometryOf(*window)->viewable; }));
  screen.Click(icon->x + icon->width / 2, icon->y + icon->height / 2, 1, 2);
  EXPECT_TRUE(WaitUntil([&] {
    const auto g = screen.GeometryOf(*window);
    return g && g->viewable && g->x == shown->x && g->y == shown->y;
  }));
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.WaitExit(20s, kNotAllDone));
  close(listener);
}

}  // namespace
