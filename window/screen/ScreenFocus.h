// TFocusOnClick: a top-level window (the progress window, a message box) that takes the
// keyboard focus only when the user clicks into it, so that keys typed into another
// program never reach it. Refused, the window tells the window manager it takes no input
// focus; the first button press in it lifts that and asks for the focus.
#pragma once
#include <QObject>
#include <functional>

class QWidget;

class TFocusOnClick : public QObject {
 public:
  // Goes with the window. hintsChanged: what the window must write again each time the
  // toolkit has rewritten its window manager hints (a flag change rewrites them).
  explicit TFocusOnClick(QWidget& window, std::function<void()> hintsChanged = [] {});
  // Back to taking no focus, as before a click (for the window's next mapping).
  void Refuse();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetTakesFocus(bool takes);

  QWidget& window_;
  std::function<void()> hintsChanged_;
};
