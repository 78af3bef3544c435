#include "window/TrayIcon.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "window/DisplayBackend.h"
#include "window/PopupMenu.h"

// The animation thread. It starts with the first animation and then stays for the icon's
// life, waiting while no animation runs, so that switching the animation on and off (once
// per transfer) costs no thread start and join. Each run works on its own copy of the
// frames and tells the display which one to show; it reads nothing of the model, so the
// GUI thread needs no lock for that. A frame is shown only under the lock and only while
// its run is on, so once Stop has returned no frame can follow the static icon.
class TTrayIcon::TAnimation {
 public:
  explicit TAnimation(const TTrayIcon& tray) : tray_(tray), thread_([this] { Run(); }) {}

  ~TAnimation() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Starts a run from the first frame.
  void Start(TDisplayBackend& display, std::vector<std::string> frames, uint32_t interval) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      display_ = &display;
      frames_ = std::move(frames);
      interval_ = std::chrono::milliseconds(interval);
      ++run_;
      running_ = true;
    }
    wake_.notify_one();
  }

  // Ends the run; the thread waits for the next one.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

  bool Running() const { return running_; }  // read on the GUI thread, the only writer

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (!running_) {
        wake_.wait(lock, [this] { return quit_ || running_; });
        continue;
      }
      const uint64_t run = run_;
      auto current = [this, run] { return running_ && run_ == run && !quit_; };
      for (size_t frame = 0; current(); frame = (frame + 1) % frames_.size()) {
        display_->TrayIconChanged(tray_, frames_[frame]);
        wake_.wait_for(lock, interval_, [&] { return !current(); });
      }
    }
  }

  const TTrayIcon& tray_;
  std::mutex mutex_;
  std::condition_variable wake_;
  TDisplayBackend* display_ = nullptr;
  std::vector<std::string> frames_;
  std::chrono::milliseconds interval_{0};
  uint64_t run_ = 0;
  bool running_ = false;
  bool quit_ = false;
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
  const bool running = animation_ && animation_->Running();
  if (!animate && running) {
    animation_->Stop();
    if (add) display.TrayIconChanged(*this, icon_);
  }
  if (add && !added_) display.TrayIconAdded(*this, icon_, Tip());
  if (!add && added_) display.TrayIconRemoved(*this);
  added_ = add;
  if (animate && !running) {
    if (!animation_) animation_ = std::make_unique<TAnimation>(*this);
    animation_->Start(display, Icons, Interval);
  }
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
  if (added_ && !(animation_ && animation_->Running())) Display().TrayIconChanged(*this, icon_);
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
