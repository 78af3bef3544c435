/*
 * TTimer drives a window timer with id 1 on a hidden window that it creates and destroys. Each
 * setter goes through ResetTimer, which kills the timer and sets it again only when the interval
 * is not 0, the timer is enabled and a handler is bound.
 */
#include "platform/Timer.h"

#include "platform/Application.h"

TTimer::TTimer(TComponent* owner, const char* className) : TComponent(owner) {
  window_ = CreateHiddenWindow(className, "", [this](HWND wnd, UINT msg, WPARAM w, LPARAM l) {
    return HandleTimerMessage(wnd, msg, w, l);
  });
}

TTimer::~TTimer() {
  enabled_ = false;
  KillTimer(window_, 1);
  DestroyWindow(window_);
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  ResetTimer();
}

void TTimer::SetInterval(uint32_t value) {
  if (value == interval_) return;
  interval_ = value;
  ResetTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  onTimer_ = std::move(handler);
  ResetTimer();
}

void TTimer::ResetTimer() {
  KillTimer(window_, 1);
  if (interval_ != 0 && enabled_ && onTimer_)
    if (!SetTimer(window_, 1, interval_)) throw Exception("No Timer");
}

void TTimer::DoTimer() { onTimer_(this); }

LRESULT TTimer::HandleTimerMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only WM_TIMER reaches the handler, and other messages of the hidden window get default
  // processing. Handler exceptions derived from Exception are caught, so the message still returns
  // 0.
  if (msg != WM_TIMER) return DefWindowProc(wnd, msg, wParam, lParam);
  try {
    DoTimer();
  } catch (const Exception& e) {
    Application.HandleException(e);
  }
  return 0;
}
