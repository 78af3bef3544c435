// TScreenMessageBoxes: message boxes on the screen that do not block the run. Each box
// stays until the user closes it or the program ends; the run goes on at once with the
// box's unattended answer. A box with an owner window is the owner's (transient for it):
// it opens above the owner and centred on it, without a taskbar button of its own, and
// goes with the owner. A box takes the keyboard focus only when the user clicks into it.
#pragma once
#include <QMessageBox>
#include <QPointer>
#include <string>
#include <vector>

// Moves a window so that its client area's centre is the owner's.
void CentreOn(QWidget& window, const QWidget& owner);

class TScreenMessageBoxes {
 public:
  TScreenMessageBoxes() = default;
  ~TScreenMessageBoxes();
  TScreenMessageBoxes(const TScreenMessageBoxes&) = delete;
  TScreenMessageBoxes& operator=(const TScreenMessageBoxes&) = delete;

  void Show(const std::string& text, const std::string& caption, int flags, QWidget* owner);

 private:
  void DeleteClosed();

  std::vector<QPointer<QMessageBox>> boxes_;  // null once gone with their owner
};
