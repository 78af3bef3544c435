/*
 * Turns toolkit callbacks into messages posted to a hidden runtime window. Each message carries a
 * small integer id rather than a pointer, and Carry looks the id up at dispatch. Forgetting erases
 * ids, so later messages for them find nothing and are dropped.
 */
#include "window/screen/ScreenInput.h"

#include <cstdint>

#include "window/Control.h"
#include "window/PopupMenu.h"
#include "window/TrayIcon.h"

TScreenInput::TScreenInput()
    : window_(CreateHiddenWindow("TScreenInput", "", [this](HWND, UINT msg, WPARAM id, LPARAM point) {
        return Carry(msg, id, point);
      })) {}

TScreenInput::~TScreenInput() { DestroyWindow(window_); }

void TScreenInput::Post(TAction action, TComponent& target, int x, int y) {
  uintptr_t id = 0;
  // A linear search reuses the target's existing id. Ids start at 1 because lastId_ starts at 0
  // and is incremented first, so 0 means not found.
  for (const auto& [known, component] : targets_)
    if (component == &target) id = known;
  if (id == 0) targets_[id = ++lastId_] = &target;
  // x and y are packed as 16 bits each, and Carry reads them back signed, so -5 travels as 0xFFFB
  // and returns as -5.
  PostMessage(window_, static_cast<UINT>(action), id, MakeLong(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
}

void TScreenInput::Forget(const TComponent& target) {
  std::erase_if(targets_, [&](const auto& entry) { return entry.second == &target; });
}

void TScreenInput::ForgetOwnedBy(const TComponent& owner) {
  std::erase_if(targets_, [&](const auto& entry) { return entry.second->Owner() == &owner; });
}

LRESULT TScreenInput::Carry(UINT msg, WPARAM id, LPARAM point) {
  auto it = targets_.find(id);
  if (it == targets_.end()) return 0;
  TComponent* target = it->second;
  switch (static_cast<TAction>(msg)) {
    case TAction::Click:
      if (auto* button = dynamic_cast<TButton*>(target)) button->Click();
      if (auto* item = dynamic_cast<TMenuItem*>(target)) item->Click();
      break;
    case TAction::DblClick:
      if (auto* tray = dynamic_cast<TTrayIcon*>(target)) tray->DblClick();
      break;
    case TAction::ContextMenu:
      if (auto* tray = dynamic_cast<TTrayIcon*>(target))
        tray->RightClick(static_cast<int16_t>(LoWord(point)), static_cast<int16_t>(HiWord(point)));
      break;
  }
  return 0;
}
