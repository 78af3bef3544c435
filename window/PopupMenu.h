// TPopupMenu and its items. The items are components of the form (so that they can be
// found by name) listed in the menu in order; a caption "-" is a separator. The display
// builds the menu from the items when it opens it.
#pragma once
#include <string>
#include <vector>

#include "platform/Component.h"

class TMenuItem : public TComponent {
 public:
  using TComponent::TComponent;
  // Fires OnClick when the item is enabled.
  void Click();
  bool IsSeparator() const { return Caption == "-"; }

  std::string Caption;
  bool Default = false;  // shown in bold; a double click on the tray icon runs it
  bool Enabled = true;
  TNotifyEvent OnClick;
};

class TPopupMenu : public TComponent {
 public:
  using TComponent::TComponent;
  void Add(TMenuItem* item) { items_.push_back(item); }
  const std::vector<TMenuItem*>& Items() const { return items_; }
  // The first enabled default item, or nullptr.
  TMenuItem* DefaultItem() const;
  // Opens the menu at the screen point.
  void Popup(int x, int y);

 private:
  std::vector<TMenuItem*> items_;
};
