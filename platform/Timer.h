// TTimer: a window timer on a hidden window of its own. It runs while Enabled is set,
// Interval is not 0 and OnTimer is bound; writing a setting restarts it only on a change.
// An exception of the OnTimer handler goes to the application's exception hook.
#pragma once
#include <cstdint>

#include "platform/Component.h"
#include "platform/Messages.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner = nullptr, const char* className = "TTimer");
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t value);
  const TNotifyEvent& OnTimer() const { return onTimer_; }
  void SetOnTimer(TNotifyEvent handler);  // always restarts

  HWND Window() const { return window_; }

 protected:
  virtual void DoTimer();  // fires OnTimer
  // Applies the settings to the window timer; raises Exception "No Timer" when it cannot.
  void ResetTimer();

 private:
  LRESULT HandleTimerMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  bool enabled_ = true;
  uint32_t interval_ = 1000;
  TNotifyEvent onTimer_;
  HWND window_ = 0;
};
