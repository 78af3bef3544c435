// TScreenInput: what the user does on the screen, carried from the toolkit to the model.
//
//   toolkit callback ──Post──> runtime queue ──dispatch──> button / menu item / tray icon
//
// A toolkit callback only posts a message to a hidden window of the runtime; the model's
// handler runs later from the runtime's dispatch, never inside the toolkit's own, so a
// handler that waits never re-enters the toolkit. A target that is gone by then (its form
// destroyed, its tray icon removed) is forgotten and its posted input dropped.
#pragma once
#include <map>

#include "platform/Messages.h"

class TComponent;

class TScreenInput {
 public:
  enum class TAction : UINT { Click = WM_USER + 1, DblClick, ContextMenu };

  TScreenInput();
  ~TScreenInput();
  TScreenInput(const TScreenInput&) = delete;
  TScreenInput& operator=(const TScreenInput&) = delete;

  // Posts the action on a button or menu item (Click) or a tray icon (DblClick, and
  // ContextMenu at the screen point x, y).
  void Post(TAction action, TComponent& target, int x = 0, int y = 0);
  // The target, or every target the owner owns, is going: its input is dropped.
  void Forget(const TComponent& target);
  void ForgetOwnedBy(const TComponent& owner);

 private:
  LRESULT Carry(UINT msg, WPARAM id, LPARAM point);

  HWND window_;
  uintptr_t lastId_ = 0;
  std::map<uintptr_t, TComponent*> targets_;
};
