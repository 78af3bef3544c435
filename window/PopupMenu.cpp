/*
 * Clicks pass only through enabled items, DefaultItem skips disabled defaults, and Popup leaves
 * building the menu to the display.
 */
#include "window/PopupMenu.h"

#include "window/DisplayBackend.h"

void TMenuItem::Click() {
  if (Enabled) OnClick(this);
}

TMenuItem* TPopupMenu::DefaultItem() const {
  for (TMenuItem* item : items_)
    if (item->Default && item->Enabled) return item;
  return nullptr;
}

void TPopupMenu::Popup(int x, int y) { Display().MenuPopup(*this, x, y); }
