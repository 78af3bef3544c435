// THeadlessBackend: a display without a screen. It records what the model reports, per
// window, control and tray icon, so that tests (and a run without a display) can see what
// would be shown. Message boxes go to standard error and are answered at once with their
// default button, so an unattended run never waits. Safe to call from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "window/DisplayBackend.h"

class THeadlessBackend : public TDisplayBackend {
 public:
  struct WindowRecord {
    bool exists = false;
    bool visible = false;
    std::string caption;
    int left = 0, top = 0, width = 0, height = 0;
  };
  struct BarRecord {
    int position = 0;      // as last painted
    std::string text;      // the percentage text last painted
    int repaints = 0;      // paints done at once
    bool changed = false;  // a change waits for the next paint
  };
  struct TrayRecord {
    bool present = false;
    std::string icon;
    std::string tip;
    int iconChanges = 0;
  };
  struct MenuRecord {
    const TPopupMenu* menu;
    int x, y;
    std::vector<std::string> captions;  // the items as the menu showed them
  };
  struct BoxRecord {
    std::string text, caption;
    int flags;
  };

  WindowRecord Window(const TForm& form) const;
  std::string Text(const TControl& control) const;
  BarRecord Bar(const TPercentBar& bar) const;
  bool AnimationActive(const TAnimate& animate) const;
  TrayRecord Tray(const TTrayIcon& tray) const;
  std::vector<MenuRecord> Menus() const;
  std::vector<BoxRecord> Boxes() const;
  bool AppWindowVisible() const;
  bool AppMinimized() const;
  // Waits until the tray icon's image has changed at least count times in all.
  bool WaitForTrayChanges(const TTrayIcon& tray, int count, std::chrono::milliseconds timeout) const;

  void WindowCreated(const TForm& form) override;
  void WindowDestroyed(const TForm& form) override;
  void WindowMoved(const TForm& form) override;
  void WindowShown(const TForm& form) override;
  void WindowHidden(const TForm& form) override;
  void CaptionChanged(const TForm& form) override;
  void TextChanged(const TControl& control, const std::string& text) override;
  void BarChanged(const TPercentBar& bar) override;
  void BarRepainted(const TPercentBar& bar) override;
  void AnimationChanged(const TAnimate& animate) override;
  void TrayIconAdded(TTrayIcon& tray, const std::string& icon, const std::string& tip) override;
  void TrayIconChanged(const TTrayIcon& tray, const std::string& icon) override;
  void TrayTipChanged(const TTrayIcon& tray, const std::string& tip) override;
  void TrayIconRemoved(const TTrayIcon& tray) override;
  void MenuPopup(const TPopupMenu& menu, int x, int y) override;
  void AppWindowChanged(bool visible, bool minimized) override;
  int MessageBox(const std::string& text, const std::string& caption, int flags) override;

 private:
  template <class Key, class Value>
  static Value Find(const std::map<const Key*, Value>& records, const Key& key);

  mutable std::mutex mutex_;
  mutable std::condition_variable trayChanged_;
  std::map<const TForm*, WindowRecord> windows_;
  std::map<const TControl*, std::string> texts_;
  std::map<const TPercentBar*, BarRecord> bars_;
  std::map<const TAnimate*, bool> animations_;
  std::map<const TTrayIcon*, TrayRecord> trays_;
  std::vector<MenuRecord> menus_;
  std::vector<BoxRecord> boxes_;
  bool appVisible_ = true;
  bool appMinimized_ = false;
};
