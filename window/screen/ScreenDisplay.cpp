// TScreenDisplay: the display on an X11 screen (also an X server of a Wayland session),
// through Qt Widgets on the xcb platform. It shows each form as a window, each tray icon
// in the notification area, popup menus and message boxes, and reports the user's input
// to the model through the runtime's queue (TScreenInput).
//
// Qt's events run through GLib's default main context, which every wait of the runtime
// serves (TGlibPollSource): one GUI thread, one loop. Calls come from the GUI thread,
// except TrayIconChanged (see TScreenTray).
//
// When the X server goes away (a logout, a crash), the toolkit would end the process at
// its next processing of events. The display sees the broken connection before it lets
// the toolkit run, stops serving it, and hands the model to the headless display: the
// job goes on to its end as a run without a screen does. A server that stops answering
// counts as gone: the screen's watch (TScreenWatch) then breaks the connection.
//
// The library's entry point opens it (window/ScreenLibrary.h).
#include "window/ScreenLibrary.h"

#include <map>
#include <mutex>

#include "platform/Application.h"
#include "window/DisplayBackend.h"
#include "window/Form.h"
#include "window/PercentBar.h"
#include "window/screen/GlibPollSource.h"
#include "window/screen/ScreenInput.h"
#include "window/screen/ScreenMessageBox.h"
#include "window/screen/ScreenToolkit.h"
#include "window/screen/ScreenTray.h"
#include "window/screen/ScreenWatch.h"
#include "window/screen/ScreenWindow.h"

#include <xcb/xcb.h>

namespace {

class TScreenDisplay : public TDisplayBackend {
 public:
  explicit TScreenDisplay(std::unique_ptr<TScreenWatch> watch)
      : watch_(std::move(watch)), app_(StartToolkit()), glib_([this] { return StillOnScreen(); }), menu_(input_) {
    if (xcb_connection_t* c = ToolkitConnection()) watch_->Watch(xcb_get_file_descriptor(c));
    SetPollSource(&glib_);
  }
  ~TScreenDisplay() override {
    SetPollSource(nullptr);
    watch_.reset();  // before the toolkit closes the connection the watch may shut down
  }

  void WindowCreated(const TForm& form) override {
    auto& window = windows_[&form] = std::make_unique<TScreenWindow>(form, input_);
    window->SetSkipTaskbar(!appVisible_);
  }
  void WindowDestroyed(const TForm& form) override {
    input_.ForgetOwnedBy(form);
    windows_.erase(&form);
  }
  void WindowMoved(const TForm& form) override {
    WithWindow(&form, [](TScreenWindow& w) { w.Place(); });
    Follow(form);  // parked, or back from it
  }
  void WindowShown(const TForm& form) override { Follow(form); }
  void WindowHidden(const TForm& form) override { Follow(form); }
  void CaptionChanged(const TForm& form) override { WithWindow(&form, [](TScreenWindow& w) { w.ShowCaption(); }); }

  void TextChanged(const TControl& control, const std::string& text) override {
    WithWindow(control.Owner(), [&](TScreenWindow& w) { w.ShowText(control, text); });
  }
  void BarChanged(const TPercentBar& bar) override {
    WithWindow(bar.Owner(), [&](TScreenWindow& w) { w.ShowBar(bar, false); });
  }
  void BarRepainted(const TPercentBar& bar) override {
    WithWindow(bar.Owner(), [&](TScreenWindow& w) { w.ShowBar(bar, true); });
  }
  void AnimationChanged(const TAnimate& animate) override {
    WithWindow(animate.Owner(), [&](TScreenWindow& w) { w.ShowAnimation(animate); });
  }

  void TrayIconAdded(TTrayIcon& tray, const std::string& icon, const std::string& tip) override {
    auto shown = std::make_unique<TScreenTray>(tray, icon, tip, input_);
    std::lock_guard<std::mutex> lock(traysMutex_);
    trays_[&tray] = std::move(shown);
  }
  void TrayIconChanged(const TTrayIcon& tray, const std::string& icon) override {
    std::lock_guard<std::mutex> lock(traysMutex_);
    if (auto it = trays_.find(&tray); it != trays_.end()) it->second->ShowIcon(icon);
  }
  void TrayTipChanged(const TTrayIcon& tray, const std::string& tip) override {
    std::lock_guard<std::mutex> lock(traysMutex_);
    if (auto it = trays_.find(&tray); it != trays_.end()) it->second->ShowTip(tip);
  }
  void TrayIconRemoved(const TTrayIcon& tray) override {
    std::unique_ptr<TScreenTray> gone;
    std::lock_guard<std::mutex> lock(traysMutex_);
    if (auto it = trays_.find(&tray); it != trays_.end()) {
      gone = std::move(it->second);
      trays_.erase(it);
    }
  }
  void MenuPopup(const TPopupMenu& menu, int x, int y) override { menu_.Popup(menu, x, y); }

  void AppWindowChanged(bool visible, bool minimized) override {
    appVisible_ = visible;
    appMinimized_ = minimized;
    for (auto& [form, window] : windows_) {
      window->SetSkipTaskbar(!visible);
      window->Follow(minimized);
    }
  }

  // A box belongs to the application's main window: above it, centred on it.
  int MessageBox(const std::string& text, const std::string& caption, int flags) override {
    TScreenWindow* owner = nullptr;
    for (auto& [form, window] : windows_)
      if (form->Handle() == Application.MainWindow) owner = window.get();
    boxes_.Show(text, caption, flags, owner);
    return UnattendedAnswer(flags);
  }

 private:
  bool StillOnScreen() {
    if (!ScreenLost()) return true;
    SetPollSource(nullptr);
    SetDisplay(nullptr);
    return false;
  }

  template <class F>
  void WithWindow(const TComponent* form, F f) {
    auto it = windows_.find(static_cast<const TForm*>(dynamic_cast<const TForm*>(form)));
    if (it != windows_.end()) f(*it->second);
  }
  void Follow(const TForm& form) {
    WithWindow(&form, [this](TScreenWindow& w) { w.Follow(appMinimized_); });
  }

  std::unique_ptr<TScreenWatch> watch_;
  std::unique_ptr<QCoreApplication> app_;  // before every widget below, which needs it
  TGlibPollSource glib_;
  TScreenInput input_;
  TScreenMenu menu_;
  TScreenMessageBoxes boxes_;
  std::map<const TForm*, std::unique_ptr<TScreenWindow>> windows_;
  std::mutex traysMutex_;  // the animation thread looks its icon up
  std::map<const TTrayIcon*, std::unique_ptr<TScreenTray>> trays_;
  bool appVisible_ = true;
  bool appMinimized_ = false;
};

}  // namespace

// The toolkit starts only on a screen that answers: it would complain on standard error
// and abort where none opens, and wait for ever on one that never answers.
TDisplayBackend* SkarvelOpenScreenDisplay() {
  std::unique_ptr<TScreenWatch> watch = TScreenWatch::Open(Application.TerminationNotice());
  return watch ? new TScreenDisplay(std::move(watch)) : nullptr;
}
