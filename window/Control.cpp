/*
 * Setters that store a new value and tell the display only when it differs from the old one, so
 * setting an equal value sends nothing.
 */
#include "window/Control.h"

#include "window/DisplayBackend.h"

void TTextControl::SetCaption(const std::string& value) {
  if (value == text_) return;
  text_ = value;
  Display().TextChanged(*this, text_);
}

void TStatusBar::SetSimpleText(const std::string& value) {
  if (value == simpleText_) return;
  simpleText_ = value;
  Display().TextChanged(*this, simpleText_);
}

void TAnimate::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  Display().AnimationChanged(*this);
}
