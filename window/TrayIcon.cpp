#include "window/TrayIcon.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "window/DisplayBackend.h"
#include "window/PopupMenu.h"

// The animation thread. It works on its own copy of the frames and tells the display which
// one to show; it reads nothing of the model, so the GUI thread needs no lock for it.
class TTrayIcon::TAnimation {
 public:
  TAnimation(TDisplayBackend& display, const TTrayIcon& tray, std::vector<std::string> frames,
             uint32_t interval)
      : thread_([this, &display, &tray, frames = std::move(frames), interval] {
          Run(display, tray, frames, std::chrono::milliseconds(interval));
        }) {}

  ~TAnimation() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void Run(TDisplayBackend& display, const TTrayIcon& tray, const std::vector<std::string>& frames,
           std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t frame = 0; !stop_; frame = (frame + 1) % frames.size()) {
      lock.unlock();
      display.TrayIconChanged(tray, frames[frame]);
      lock.lock();
      wake_.wait_for(lock, interval, [this] { return stop_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

TTrayIcon::TTrayIcon(TComponent* owner) : TComponent(owner) {}

TTrayIcon::~TTrayIcon() {
  active_ = false;
  Update();
}

void TTrayIcon::AfterLoad() {
  loaded_ = true;
  Update();
}

void TTrayIcon::SetActive(bool value) {
  active_ = value;
  Update();
}

void TTrayIcon::SetAnimated(bool value) {
  animated_ = value;
  Update();
}

void TTrayIcon::Update() {
  bool add = active_ && loaded_;
  bool animate = add && animated_ && !Icons.empty();
  TDisplayBackend& display = Display();
  if (!animate && animation_) {
    animation_.reset();
    if (add) display.TrayIconChanged(*this, icon_);
  }
  if (add && !added_) display.TrayIconAdded(*this, icon_, Tip());
  if (!add && added_) display.TrayIconRemoved(*this);
  added_ = add;
  if (animate && !animation_) animation_ = std::make_unique<TAnimation>(display, *this, Icons, Interval);
}

void TTrayIcon::SetHint(const std::string& value) {
  std::string oldTip = Tip();
  hint_ = value;
  if (added_ && Tip() != oldTip) Display().TrayTipChanged(*this, Tip());
}

std::string TTrayIcon::Tip() const {
  constexpr size_t maxChars = 63;
  std::string tip = hint_.substr(0, hint_.find('|'));
  // Count characters, not bytes, so that a UTF-8 character is never cut in two.
  size_t chars = 0;
  for (size_t i = 0; i < tip.size(); ++i) {
    bool startsCharacter = (static_cast<unsigned char>(tip[i]) & 0xC0) != 0x80;
    if (startsCharacter && ++chars > maxChars) return tip.substr(0, i);
  }
  return tip;
}

void TTrayIcon::SetIcon(const std::string& value) {
  if (value == icon_) return;
  icon_ = value;
  if (added_ && !animation_) Display().TrayIconChanged(*this, icon_);
}

void TTrayIcon::DblClick() {
  if (TMenuItem* item = PopupMenu ? PopupMenu->DefaultItem() : nullptr) {
    item->Click();
    return;
  }
  OnDblClick(this);
}

void TTrayIcon::RightClick(int x, int y) {
  if (PopupMenu) PopupMenu->Popup(x, y);
}
