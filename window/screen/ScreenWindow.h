// TScreenWindow: a form of the model as a top-level window on the screen, with a widget
// per control at the control's place. It paints what the model holds and posts what the
// user does (a button click, the window's close box) to the runtime; it keeps no state of
// the model's own. Its controls are made at the form's first showing, when they are
// complete, from the texts they hold then.
//
// The window is mapped while the form is visible and the application is not minimised
// (a hidden start is never mapped); while the application window is hidden it carries
// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER, which take its taskbar button
// away. Left and Top place the frame; Width and Height are the client area.
#pragma once
#include <QWidget>
#include <map>
#include <string>

class TForm;
class TControl;
class TPercentBar;
class TAnimate;
class TScreenInput;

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

 private:
  void Build();
  void FitLabels();
  QWidget* WidgetOf(const TControl& control) const;
  void ApplySkipTaskbar();

  const TForm& form_;
  TScreenInput& input_;
  std::map<const TControl*, QWidget*> widgets_;  // owned by this window as its children
  bool built_ = false;
  bool skipTaskbar_ = false;
};
