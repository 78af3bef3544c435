// TTrayIcon: the program's icon in the notification area, with a tip, a popup menu and an
// animation. While Active it is added when the form's components are loaded and removed
// when it is released. Animated steps through Icons every Interval ms on a thread of its
// own, which only changes the shown icon; switching it off shows Icon again.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"

class TPopupMenu;

class TTrayIcon : public TComponent {
 public:
  explicit TTrayIcon(TComponent* owner = nullptr);
  ~TTrayIcon() override;
  void AfterLoad() override;

  bool Active() const { return active_; }
  void SetActive(bool value);
  bool Added() const { return added_; }  // in the notification area now

  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  // What the tip shows: the hint before its first "|", at most 63 characters.
  std::string Tip() const;
  const std::string& Icon() const { return icon_; }
  void SetIcon(const std::string& value);
  bool Animated() const { return animated_; }
  void SetAnimated(bool value);

  std::vector<std::string> Icons;  // the animation's frames; taken when it starts
  uint32_t Interval = 150;         // ms from frame to frame; taken when it starts
  TPopupMenu* PopupMenu = nullptr;
  TNotifyEvent OnDblClick;

  // The user's clicks, as the display reports them. A double click runs the menu's first
  // enabled default item, and only when there is none fires OnDblClick; a right click
  // opens the menu there. A left click does nothing.
  void DblClick();
  void RightClick(int x, int y);

 private:
  class TAnimation;
  // Adds or removes the icon and starts or stops the animation as the settings say.
  void Update();

  bool active_ = true;
  bool loaded_ = false;
  bool added_ = false;
  bool animated_ = false;
  std::string hint_;
  std::string icon_;
  std::unique_ptr<TAnimation> animation_;
};
