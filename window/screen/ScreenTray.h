// TScreenTray: a tray icon of the model in the screen's notification area, and
// TScreenMenu: a popup menu of the model opened at a screen point.
//
// The icon reports a double click and a right click (with the cursor's place) to its tray
// object through the runtime's queue; a left click does nothing. The animation thread's
// frames are handed over without waiting: the newest one is kept under a lock and the GUI
// thread takes it at its next dispatch, so a frame never overtakes the icon the GUI
// thread shows after the animation has stopped.
#pragma once
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <mutex>
#include <string>

class TTrayIcon;
class TPopupMenu;
class TScreenInput;

class TScreenTray : public QObject {
 public:
  TScreenTray(TTrayIcon& tray, const std::string& icon, const std::string& tip, TScreenInput& input);
  ~TScreenTray() override;

  void ShowTip(const std::string& tip);
  void ShowIcon(const std::string& icon);  // from any thread

 private:
  void TakeIcon();

  TTrayIcon& tray_;
  TScreenInput& input_;
  QSystemTrayIcon icon_;
  std::mutex mutex_;
  std::string wanted_;
  bool takePending_ = false;
};

// Items follow the model's menu: its captions, "-" as a separator, the default item in
// bold, disabled items greyed; a click on an item posts that item's Click.
class TScreenMenu {
 public:
  explicit TScreenMenu(TScreenInput& input) : input_(input) {}
  void Popup(const TPopupMenu& menu, int x, int y);

 private:
  TScreenInput& input_;
  QMenu menu_;
};
