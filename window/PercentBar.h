// TPercentBar: a bar filled from MinValue to Position, with the percentage as text in the
// middle. A change is painted at the display's next paint; Repaint paints it now.
#pragma once
#include <string>

#include "window/Control.h"

class TPercentBar : public TControl {
 public:
  using TControl::TControl;

  int MinValue() const { return minValue_; }
  void SetMinValue(int value);
  int MaxValue() const { return maxValue_; }
  void SetMaxValue(int value);
  int Position() const { return position_; }
  void SetPosition(int value);

  // How much of the range Position covers, in whole percent (0 for an empty range).
  int Percent() const;
  std::string PercentText() const { return std::to_string(Percent()) + "%"; }
  void Repaint();

 private:
  void Change(int& field, int value);
  int minValue_ = 0;
  int maxValue_ = 100;
  int position_ = 0;
};
