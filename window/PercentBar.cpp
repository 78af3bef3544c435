/*
 * Each setter reports to the display only when the value actually differs. Percent computes in 64
 * bits to avoid overflow; min 0, max 200 and position 50 give 25.
 */
#include "window/PercentBar.h"

#include "window/DisplayBackend.h"

void TPercentBar::Change(int& field, int value) {
  if (value == field) return;
  field = value;
  Display().BarChanged(*this);
}

void TPercentBar::SetMinValue(int value) { Change(minValue_, value); }
void TPercentBar::SetMaxValue(int value) { Change(maxValue_, value); }
void TPercentBar::SetPosition(int value) { Change(position_, value); }

int TPercentBar::Percent() const {
  long long range = static_cast<long long>(maxValue_) - minValue_;
  if (range <= 0) return 0;
  return static_cast<int>((static_cast<long long>(position_) - minValue_) * 100 / range);
}

void TPercentBar::Repaint() { Display().BarRepainted(*this); }
