// TScreenWindow: a form of the model as a top-level window on the screen, with a widget
// per control at the control's place. It paints what the model holds and posts what the
// user does (a button click, the window's close box) to the runtime; it keeps no state of
// the model's own. Its controls are made at the form's first showing, when they are
// complete, from the texts they hold then.
//
// The window is mapped while the form is visible, the application is not minimised and
// the form is not parked (a hidden start is never mapped): a window parked off the screen
// is unmapped, so that no window manager keeps it on the screen, and comes back at its
// place when the form leaves the parked position. While the application window is hidden
// it carries _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER, which take its
// taskbar button away. Left and Top place the frame; Width and Height are the client
// area, fixed: the window manager is offered neither resize nor maximize, and the window
// declines full screen where the window manager offers it anyway.
//
// The window is mapped without the focus, so that keys typed into another window never
// reach it; a click into it makes it take the focus. When the user moves the window, the
// form is told its new place (WM_MOVE).
#pragma once
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>

class TForm;
class TControl;
class TPercentBar;
class TAnimate;
class TScreenInput;
class TFocusOnClick;

class TScreenWindow : public QWidget {
 public:
  TScreenWindow(const TForm& form, TScreenInput& input);

  void Place();
  void ShowCaption();
  void ShowText(const TControl& control, const std::string& text);
  // Paints the bar again when the percentage it shows has changed: now, or at the next paint.
  void ShowBar(const TPercentBar& bar, bool now);
  void ShowAnimation(const TAnimate& animate);
  // Maps or unmaps the window as the form and the application say.
  void Follow(bool appMinimized);
  void SetSkipTaskbar(bool skip);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void Build();
  void FitLabels();
  QWidget* WidgetOf(const TControl& control) const;
  bool Parked() const;
  void CentreOwnedWindows();
  void KeepSize();

  const TForm& form_;
  TScreenInput& input_;
  std::map<const TControl*, QWidget*> widgets_;  // owned by this window as its children
  TFocusOnClick* focus_ = nullptr;               // made with the native window, owned by this window
  bool built_ = false;
  bool skipTaskbar_ = false;
  bool centreOwned_ = false;  // at the window manager's first placing of the window
  QTimer settleSize_;         // a resize from outside is undone when it fires
};
