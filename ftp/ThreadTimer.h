// TThreadTimer: the window timer that limits host lookup and connect of a socket
// component. It is the platform's timer on a hidden window of class "TmrWindowClass".
#pragma once
#include "platform/Timer.h"

class TThreadTimer : public TTimer {
 public:
  explicit TThreadTimer(TComponent* owner = nullptr);
};
