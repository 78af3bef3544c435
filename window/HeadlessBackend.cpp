/*
 * Records each display call in maps keyed by the model object's address, under one mutex, and
 * hands readers copies, so a test never holds a reference into the maps. Reporting calls create a
 * default record on first mention through operator[]. Queries go through Find and get a default
 * record for an object that was never reported. Tray icon changes also wake waiters on a condition
 * variable, since those calls come from the animation thread.
 */
#include "window/HeadlessBackend.h"

#include <cstdio>

#include "platform/System.h"
#include "window/Control.h"
#include "window/Form.h"
#include "window/PercentBar.h"
#include "window/PopupMenu.h"

using Lock = std::lock_guard<std::mutex>;

// Uses find rather than operator[], so a query never inserts; a missing key gives Value(), for
// example a WindowRecord with exists false.
template <class Key, class Value>
Value THeadlessBackend::Find(const std::map<const Key*, Value>& records, const Key& key) {
  auto it = records.find(&key);
  return it == records.end() ? Value() : it->second;
}

THeadlessBackend::WindowRecord THeadlessBackend::Window(const TForm& form) const {
  Lock lock(mutex_);
  return Find(windows_, form);
}

std::string THeadlessBackend::Text(const TControl& control) const {
  Lock lock(mutex_);
  return Find(texts_, control);
}

THeadlessBackend::BarRecord THeadlessBackend::Bar(const TPercentBar& bar) const {
  Lock lock(mutex_);
  return Find(bars_, bar);
}

bool THeadlessBackend::AnimationActive(const TAnimate& animate) const {
  Lock lock(mutex_);
  return Find(animations_, animate);
}

THeadlessBackend::TrayRecord THeadlessBackend::Tray(const TTrayIcon& tray) const {
  Lock lock(mutex_);
  return Find(trays_, tray);
}

std::vector<THeadlessBackend::MenuRecord> THeadlessBackend::Menus() const {
  Lock lock(mutex_);
  return menus_;
}

std::vector<THeadlessBackend::BoxRecord> THeadlessBackend::Boxes() const {
  Lock lock(mutex_);
  return boxes_;
}

bool THeadlessBackend::AppWindowVisible() const {
  Lock lock(mutex_);
  return appVisible_;
}

bool THeadlessBackend::AppMinimized() const {
  Lock lock(mutex_);
  return appMinimized_;
}

bool THeadlessBackend::WaitForTrayChanges(const TTrayIcon& tray, int count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked again at each wakeup; with count 3 and only two frames shown by the
  // timeout, the result is false.
  return trayChanged_.wait_for(lock, timeout, [&] { return Find(trays_, tray).iconChanges >= count; });
}

void THeadlessBackend::WindowCreated(const TForm& form) {
  Lock lock(mutex_);
  WindowRecord& w = windows_[&form];
  // Resets the whole record, so a window created again drops the caption and bounds of its earlier
  // life.
  w = WindowRecord();
  w.exists = true;
}

void THeadlessBackend::WindowDestroyed(const TForm& form) {
  Lock lock(mutex_);
  // The record stays, with its caption and bounds, so a test can still read a destroyed window.
  WindowRecord& w = windows_[&form];
  w.exists = false;
  w.visible = false;
}

void THeadlessBackend::WindowMoved(const TForm& form) {
  Lock lock(mutex_);
  WindowRecord& w = windows_[&form];
  w.left = form.Left();
  w.top = form.Top();
  w.width = form.Width();
  w.height = form.Height();
}

void THeadlessBackend::WindowShown(const TForm& form) {
  Lock lock(mutex_);
  windows_[&form].visible = true;
}

void THeadlessBackend::WindowHidden(const TForm& form) {
  Lock lock(mutex_);
  windows_[&form].visible = false;
}

void THeadlessBackend::CaptionChanged(const TForm& form) {
  Lock lock(mutex_);
  windows_[&form].caption = form.Caption();
}

void THeadlessBackend::TextChanged(const TControl& control, const std::string& text) {
  Lock lock(mutex_);
  texts_[&control] = text;
}

void THeadlessBackend::BarChanged(const TPercentBar& bar) {
  Lock lock(mutex_);
  bars_[&bar].changed = true;
}

void THeadlessBackend::BarRepainted(const TPercentBar& bar) {
  Lock lock(mutex_);
  // A paint takes position and text from the bar and clears the changed flag that BarChanged sets.
  BarRecord& b = bars_[&bar];
  b.position = bar.Position();
  b.text = bar.PercentText();
  b.changed = false;
  ++b.repaints;
}

void THeadlessBackend::AnimationChanged(const TAnimate& animate) {
  Lock lock(mutex_);
  animations_[&animate] = animate.Active();
}

void THeadlessBackend::TrayIconAdded(TTrayIcon& tray, const std::string& icon, const std::string& tip) {
  Lock lock(mutex_);
  TrayRecord& t = trays_[&tray];
  t.present = true;
  t.icon = icon;
  t.tip = tip;
}

void THeadlessBackend::TrayIconChanged(const TTrayIcon& tray, const std::string& icon) {
  {
    Lock lock(mutex_);
    TrayRecord& t = trays_[&tray];
    t.icon = icon;
    ++t.iconChanges;
  }
  // Notified after the lock is released, so a woken WaitForTrayChanges can take the mutex at once.
  trayChanged_.notify_all();
}

void THeadlessBackend::TrayTipChanged(const TTrayIcon& tray, const std::string& tip) {
  Lock lock(mutex_);
  trays_[&tray].tip = tip;
}

void THeadlessBackend::TrayIconRemoved(const TTrayIcon& tray) {
  Lock lock(mutex_);
  trays_[&tray].present = false;
}

void THeadlessBackend::MenuPopup(const TPopupMenu& menu, int x, int y) {
  Lock lock(mutex_);
  MenuRecord record{&menu, x, y, {}};
  // Captions are copied when the menu opens, so later edits to the items leave the record as it
  // was shown.
  for (const TMenuItem* item : menu.Items()) record.captions.push_back(item->Caption);
  menus_.push_back(record);
}

void THeadlessBackend::AppWindowChanged(bool visible, bool minimized) {
  Lock lock(mutex_);
  appVisible_ = visible;
  appMinimized_ = minimized;
}

int THeadlessBackend::MessageBox(const std::string& text, const std::string& caption, int flags) {
  {
    Lock lock(mutex_);
    boxes_.push_back({text, caption, flags});
  }
  // Nothing waits for a user: the box is logged and answered by UnattendedAnswer from its flags.
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return UnattendedAnswer(flags);
}
