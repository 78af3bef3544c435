// A real screen for a test: Xvfb on a free display number with icewm (EWMH window states,
// a taskbar and an XEmbed tray; or another window manager with a tray) in its default settings, as users run it, started by the
// test and stopped by process id, and the X tools that look at it and act on it (xdotool,
// xwininfo, xprop, xmessage, ImageMagick's import).
//
//   XScreen screen;
//   START_SCREEN_OR_SKIP(screen);                 // skips when Xvfb or icewm is missing
//   agent.Environment.merge(screen.ClientEnvironment());
//   const auto window = screen.WaitForWindow("FTP Transfer - .*");
//   screen.Geometry(*window)->width ...
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

class XScreen {
 public:
  using WindowId = unsigned long;
  struct Geometry {
    bool viewable = false;
    int x = 0, y = 0;  // the client area's top left corner on the screen
    int width = 0, height = 0;
  };

  // With the window manager given (its path), icewm unless another is named.
  explicit XScreen(std::string windowManager = "/usr/bin/icewm");
  ~XScreen();
  // Why the screen cannot run here (a program is not installed), or nothing.
  std::optional<std::string> Unavailable() const;
  // Starts Xvfb and the window manager and waits until its tray is there.
  testing::AssertionResult Start();
  // Ends the X server (by its process id) while its clients still run: a lost screen.
  void StopServer();
  // Stops the X server's process (SIGSTOP) or lets it go on (SIGCONT): a server that
  // accepts connections and answers nothing.
  void PauseServer(bool paused);

  // What a program on the screen needs: DISPLAY, a private XDG_RUNTIME_DIR, and a session
  // bus address that leads nowhere (the toolkit then uses the XEmbed tray and starts no bus).
  std::map<std::string, std::string> ClientEnvironment() const;

  // An X tool's standard output (run with this screen's DISPLAY).
  std::string Tool(const std::vector<std::string>& argv) const;
  // Windows whose name matches the regular expression, or of the class (xdotool search).
  std::vector<WindowId> WindowsNamed(const std::string& pattern) const;
  std::vector<WindowId> WindowsOfClass(const std::string& className) const;
  std::optional<WindowId> WaitForWindow(const std::string& pattern,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::optional<Geometry> GeometryOf(WindowId window) const;
  // The atoms of a window's property (_NET_WM_STATE, _NET_WM_ALLOWED_ACTIONS), as xprop
  // names them.
  std::vector<std::string> Atoms(WindowId window, const std::string& property) const;
  std::vector<std::string> NetWmState(WindowId window) const { return Atoms(window, "_NET_WM_STATE"); }
  // The window a window property or a root window property names, or nothing.
  std::optional<WindowId> WindowIn(const std::string& property, std::optional<WindowId> window = {}) const;
  std::optional<WindowId> ActiveWindow() const { return WindowIn("_NET_ACTIVE_WINDOW"); }
  // The managed windows from the bottom of the stack to its top.
  std::vector<WindowId> Stacking() const;
  // Whether the window carries an icon of its own (_NET_WM_ICON).
  bool HasIcon(WindowId window) const;
  // The number of distinct colours in a rectangle of the window (1 for a plain area).
  int ColoursIn(WindowId window, int x, int y, int width, int height) const;
  // The rectangle of the window as PNG bytes.
  std::string Capture(WindowId window, int x, int y, int width, int height) const;
  void Click(int x, int y, int button = 1, int times = 1) const;
  // Asks the window manager to add states to a window (_NET_WM_STATE_FULLSCREEN, ...), as a
  // pager or a window menu does.
  void RequestState(WindowId window, const std::vector<std::string>& states) const;
  // Presses the left button at one point, moves to the other and lets go.
  void Drag(int fromX, int fromY, int toX, int toY) const;
  // Types text, or presses keys such as "space" or "alt+F11", into the focused window.
  void Type(const std::string& text) const;
  void Key(const std::string& keys) const;

  // Opens a small window of another program (xmessage), which takes the focus; its id.
  std::optional<WindowId> OpenOtherWindow();

 private:
  bool TrayIsThere() const;

  std::string windowManager_;
  TempDir dir_;
  ChildProcess xvfb_;
  ChildProcess wm_;
  ChildProcess other_;
  int number_ = -1;
  bool paused_ = false;
};

#define START_SCREEN_OR_SKIP(screen)                                                    \
  do {                                                                                  \
    if (const auto unavailable = (screen).Unavailable()) GTEST_SKIP() << *unavailable;  \
    ASSERT_TRUE((screen).Start());                                                      \
  } while (false)
