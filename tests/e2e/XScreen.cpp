/*
 * Runs a private X display for end-to-end tests: Xvfb on a display number it picks itself, then a
 * window manager that counts as ready once someone owns the system tray selection. Tests inspect
 * and drive the screen mostly through external X tools (xdotool, xwininfo, xprop, ImageMagick's
 * import and convert), each run by Tool with DISPLAY set, and their text output is parsed with
 * regular expressions; tray detection and state requests talk to the server over xcb. Start must
 * succeed first, since every call uses number_. Tool output and captures reuse fixed file names in
 * dir_'s folder, so two calls at once on one screen would overwrite each other's files.
 */
#include "tests/e2e/XScreen.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Unavailable requires each of these to be executable; the rest of the code calls them by these
// full paths.
constexpr const char* kPrograms[] = {"/usr/bin/Xvfb",  "/usr/bin/xdotool", "/usr/bin/xwininfo",
                                     "/usr/bin/xprop", "/usr/bin/import", "/usr/bin/convert", "/usr/bin/xmessage"};

// Polls every 20 ms until done returns true or the limit passes; done always runs at least once,
// so a zero limit means a single check.
template <class Condition>
bool Await(Condition done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The window ids among the lines; the tool's warnings (a window that vanished while it
// looked) share the output and are passed over.
std::vector<XScreen::WindowId> Ids(const std::string& text) {
  std::vector<XScreen::WindowId> ids;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, std::regex(R"(\d+)"))) ids.push_back(std::stoul(line));
  return ids;
}

}  // namespace

// The runtime folder is made private (0700), as XDG_RUNTIME_DIR is expected to be; the empty icewm
// folder later becomes ICEWM_PRIVCFG.
XScreen::XScreen(std::string windowManager) : windowManager_(std::move(windowManager)) {
  fs::create_directories(dir_.File("runtime"));
  chmod(dir_.File("runtime").c_str(), 0700);
  fs::create_directories(dir_.File("icewm"));  // no preferences: icewm's defaults
}

// Reports the first program that cannot be executed, fixed tools before the window manager;
// nullopt means every one can run.
std::optional<std::string> XScreen::Unavailable() const {
  std::vector<std::string> programs(std::begin(kPrograms), std::end(kPrograms));
  programs.push_back(windowManager_);
  for (const std::string& program : programs)
    if (access(program.c_str(), X_OK) != 0) return program + " is not installed";
  return std::nullopt;
}

testing::AssertionResult XScreen::Start() {
  // Xvfb picks a free display number itself and writes it to descriptor 3 once it listens
  // there: no other server can take the number between a choice and the start. -noreset:
  // by default the server resets when its last client leaves (each X tool the test runs),
  // and a client that connects during a reset, such as icewm starting, is turned away.
  const std::string numberFile = dir_.File("display");
  xvfb_.Start({"/bin/sh", "-c",
               "exec /usr/bin/Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>\"$0\"", numberFile},
              dir_.File("xvfb.log"));
  std::string written;
  // Waits for a newline rather than any content, so a number still being written is never read; an
  // Xvfb exit ends the wait early.
  Await(
      [&] {
        written = fs::exists(numberFile) ? ReadFileBytes(numberFile) : "";
        return written.find('\n') != std::string::npos || xvfb_.WaitExit(0ms).has_value();
      },
      10s);
  if (written.find('\n') == std::string::npos)
    return testing::AssertionFailure() << "Xvfb did not start: " << ReadFileBytes(dir_.File("xvfb.log"));
  // stoi reads the leading digits, so "7\n" gives display :7.
  number_ = std::stoi(written);
  // HOME: a window manager reads the user's own settings there; the screen's folder has none.
  std::vector<std::string> wm = {"/usr/bin/env", "DISPLAY=:" + std::to_string(number_), "HOME=" + dir_.Path(),
                                 "ICEWM_PRIVCFG=" + dir_.File("icewm"), "XDG_RUNTIME_DIR=" + dir_.File("runtime"),
                                 windowManager_};
  wm_.Start(wm, dir_.File("wm.log"));
  // On failure, both logs and whether Xvfb still runs are reported, to tell a dead server from a
  // slow window manager.
  if (!Await([&] { return TrayIsThere(); }, 10s)) {
    const std::optional<int> xvfbExit = xvfb_.WaitExit(0ms);
    return testing::AssertionFailure() << windowManager_ << "'s tray did not appear on :" << number_ << ": "
                                       << ReadFileBytes(dir_.File("wm.log")) << "Xvfb "
                                       << (xvfbExit ? "ended with " + std::to_string(*xvfbExit) : "runs")
                                       << "; its output:\n" << ReadFileBytes(dir_.File("xvfb.log"));
  }
  return testing::AssertionSuccess();
}

// Resumes a stopped server in the destructor body, before members are destroyed.
XScreen::~XScreen() { PauseServer(false); }

// A notification area owns the screen's system tray selection.
bool XScreen::TrayIsThere() const {
  // A fresh connection per check; xcb_connect returns an object even on failure, which must still
  // be disconnected, and such a failure reads as no tray.
  xcb_connection_t* c = xcb_connect((":" + std::to_string(number_)).c_str(), nullptr);
  bool there = false;
  if (xcb_connection_has_error(c) == 0) {
    const std::string name = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      there = owner && owner->owner != XCB_NONE;
      free(owner);
    }
    free(atom);
  }
  xcb_disconnect(c);
  return there;
}

void XScreen::StopServer() { xvfb_.Stop(); }

void XScreen::PauseServer(bool paused) {
  // Repeated calls with the same state send no signal; with no running server, paused_ is left
  // unchanged.
  if (paused == paused_ || !xvfb_.Running()) return;
  // Xvfb runs behind a shell that exec'd it: the process is the server itself.
  kill(xvfb_.Pid(), paused ? SIGSTOP : SIGCONT);
  paused_ = paused;
}

std::map<std::string, std::string> XScreen::ClientEnvironment() const {
  // The bus address points at a path in the folder that nothing here creates.
  return {{"DISPLAY", ":" + std::to_string(number_)},
          {"XDG_RUNTIME_DIR", dir_.File("runtime")},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.File("no-bus")}};
}

std::string XScreen::Tool(const std::vector<std::string>& argv) const {
  std::vector<std::string> command = {"/usr/bin/env", "DISPLAY=:" + std::to_string(number_)};
  command.insert(command.end(), argv.begin(), argv.end());
  const std::string output = dir_.File("tool.out");
  // Removing the old file first makes a tool that writes nothing yield "" rather than the previous
  // tool's output.
  fs::remove(output);
  RunProgram(command, "", 20s, output);
  return fs::exists(output) ? ReadFileBytes(output) : "";
}

std::vector<XScreen::WindowId> XScreen::WindowsNamed(const std::string& pattern) const {
  return Ids(Tool({"/usr/bin/xdotool", "search", "--name", pattern}));
}

std::vector<XScreen::WindowId> XScreen::WindowsOfClass(const std::string& className) const {
  return Ids(Tool({"/usr/bin/xdotool", "search", "--class", className}));
}

std::optional<XScreen::WindowId> XScreen::WaitForWindow(const std::string& pattern,
                                                       std::chrono::milliseconds limit) const {
  std::optional<WindowId> found;
  Await(
      [&] {
        // Only viewable matches count; with several, the last viewable one in xdotool's order
        // wins.
        for (WindowId id : WindowsNamed(pattern))
          if (auto g = GeometryOf(id); g && g->viewable) found = id;
        return found.has_value();
      },
      limit);
  return found;
}

std::optional<XScreen::Geometry> XScreen::GeometryOf(WindowId window) const {
  const std::string info = Tool({"/usr/bin/xwininfo", "-id", std::to_string(window)});
  std::smatch m;
  auto number = [&](const char* label) -> std::optional<int> {
    // Finds the first "label: number" in xwininfo's text, e.g. "Width: 300" gives 300; negative
    // positions are allowed for windows partly off screen.
    if (!std::regex_search(info, m, std::regex(std::string(label) + R"(:\s+(-?\d+))"))) return std::nullopt;
    return std::stoi(m[1]);
  };
  const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
  const auto width = number("Width"), height = number("Height");
  // Any missing field, as with empty output for a vanished window, makes the whole geometry
  // nullopt.
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{info.find("IsViewable") != std::string::npos, *x, *y, *width, *height};
}

std::vector<std::string> XScreen::Atoms(WindowId window, const std::string& property) const {
  const std::string text = Tool({"/usr/bin/xprop", "-id", std::to_string(window), property});
  std::vector<std::string> atoms;
  const std::regex atom(R"(_[A-Z0-9_]+)");
  // Only text after the first '=' is searched, so the property's own name is not counted; with no
  // '=' the search text is empty. E.g. "_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE" gives one atom.
  const std::string values = text.substr(std::min(text.find('='), text.size()));
  for (auto it = std::sregex_iterator(values.begin(), values.end(), atom); it != std::sregex_iterator(); ++it)
    atoms.push_back(it->str());
  return atoms;
}

std::optional<XScreen::WindowId> XScreen::WindowIn(const std::string& property,
                                                   std::optional<WindowId> window) const {
  const std::string text = Tool(window ? std::vector<std::string>{"/usr/bin/xprop", "-id", std::to_string(*window), property}
                                       : std::vector<std::string>{"/usr/bin/xprop", "-root", property});
  std::smatch m;
  // Takes the first hex window id in xprop's output, read from the given window or, without one,
  // from the root.
  if (!std::regex_search(text, m, std::regex(R"(window id # (0x[0-9a-f]+))"))) return std::nullopt;
  return std::stoul(m[1], nullptr, 16);
}

std::vector<XScreen::WindowId> XScreen::Stacking() const {
  // EWMH orders this list bottom to top; every hex id is kept in that order, and a missing
  // property gives an empty list.
  const std::string text = Tool({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
  std::vector<WindowId> ids;
  const std::regex id(R"(0x[0-9a-f]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoul(it->str(), nullptr, 16));
  return ids;
}

bool XScreen::HasIcon(WindowId window) const {
  // True only when the output contains "Icon ("; empty output from a failed run reads as no icon.
  return Tool({"/usr/bin/xprop", "-id", std::to_string(window), "_NET_WM_ICON"}).find("Icon (") != std::string::npos;
}

std::string XScreen::Capture(WindowId window, int x, int y, int width, int height) const {
  const std::string shot = dir_.File("capture.png");
  fs::remove(shot);
  // E.g. width 40, height 20, x 5, y 10 gives the crop "40x20+5+10"; +repage drops that offset so
  // the image starts at 0,0.
  Tool({"/usr/bin/import", "-window", std::to_string(window), "-crop",
        std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y),
        "+repage", shot});
  return fs::exists(shot) ? ReadFileBytes(shot) : "";
}

int XScreen::ColoursIn(WindowId window, int x, int y, int width, int height) const {
  WriteFileBytes(dir_.File("colours.png"), Capture(window, x, y, width, height));
  const std::string count = Tool({"/usr/bin/convert", dir_.File("colours.png"), "-format", "%k\n", "info:"});
  std::smatch m;
  // %k prints the number of unique colours; the match takes a line holding only digits, so warning
  // lines are skipped, and no such line gives 0.
  return std::regex_search(count, m, std::regex(R"((^|\n)(\d+)\n)")) ? std::stoi(m[2]) : 0;
}

void XScreen::Click(int x, int y, int button, int times) const {
  // Clicks repeat 80 ms apart, so times 2 gives a double click.
  Tool({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
        std::to_string(times), "--delay", "80", std::to_string(button)});
}

void XScreen::RequestState(WindowId window, const std::vector<std::string>& states) const {
  xcb_connection_t* c = xcb_connect((":" + std::to_string(number_)).c_str(), nullptr);
  auto atom = [c](const std::string& name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return found;
  };
  // Value-initialised, so a second state slot left unset stays 0; states past the second are
  // ignored.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  event.type = atom("_NET_WM_STATE");
  event.data.data32[0] = 1;  // add
  for (size_t i = 0; i < states.size() && i < 2; ++i) event.data.data32[1 + i] = atom(states[i]);
  event.data.data32[3] = 2;  // from a pager: the user asked
  // EWMH state requests go to the root window with these masks, so the window manager rather than
  // the client acts on them.
  xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  xcb_disconnect(c);
}

void XScreen::Drag(int fromX, int fromY, int toX, int toY) const {
  // In steps, as a hand moves: the window manager follows the pointer's motion.
  std::vector<std::string> command = {"/usr/bin/xdotool", "mousemove", std::to_string(fromX), std::to_string(fromY),
                                      "mousedown", "1"};
  constexpr int kSteps = 10;
  // Integer steps: from 100 to 200, step 3 gives 100 + 100*3/10 = 130, and step 10 lands exactly
  // on the target.
  for (int step = 1; step <= kSteps; ++step)
    command.insert(command.end(), {"sleep", "0.03", "mousemove", std::to_string(fromX + (toX - fromX) * step / kSteps),
                                   std::to_string(fromY + (toY - fromY) * step / kSteps)});
  command.insert(command.end(), {"sleep", "0.1", "mouseup", "1"});
  Tool(command);
}

void XScreen::Type(const std::string& text) const { Tool({"/usr/bin/xdotool", "type", "--delay", "20", text}); }

void XScreen::Key(const std::string& keys) const { Tool({"/usr/bin/xdotool", "key", keys}); }

// Succeeds only once a viewable window titled exactly "Another program" is also the active window,
// checking one search per poll for up to 10 s; otherwise nullopt.
std::optional<XScreen::WindowId> XScreen::OpenOtherWindow() {
  other_.Start({"/usr/bin/env", "DISPLAY=:" + std::to_string(number_), "/usr/bin/xmessage", "-title",
                "Another program", "-geometry", "+600+500", "Another program's window"});
  std::optional<WindowId> window;
  Await(
      [&] {
        const auto found = WaitForWindow("^Another program$", 0ms);
        window = found && ActiveWindow() == found ? found : std::nullopt;
        return window.has_value();
      },
      10s);
  return window;
}
