// TScreenMessageBoxes: message boxes on the screen that do not block the run. Each box
// stays until the user closes it or the program ends; the run goes on at once with the
// box's unattended answer.
#pragma once
#include <QMessageBox>
#include <memory>
#include <string>
#include <vector>

class TScreenMessageBoxes {
 public:
  void Show(const std::string& text, const std::string& caption, int flags);

 private:
  std::vector<std::unique_ptr<QMessageBox>> boxes_;
};
