/*
 * Connects the model's tray icons and popup menus to Qt. Activations and menu clicks become posts
 * to TScreenInput and never call the model directly. Icon changes from another thread are merged:
 * ShowIcon stores the wanted name under a lock and queues at most one TakeIcon on the GUI thread,
 * which shows the newest name.
 */
#include "window/screen/ScreenTray.h"

#include <QCursor>
#include <QPixmap>

#include "window/PopupMenu.h"
#include "window/TrayIcon.h"
#include "window/screen/ScreenInput.h"
#include "window/screen/ScreenText.h"

namespace {
QIcon IconOf(const std::string& name) { return QIcon(Resource(name)); }
}  // namespace

TScreenTray::TScreenTray(TTrayIcon& tray, const std::string& icon, const std::string& tip, TScreenInput& input)
    : tray_(tray), input_(input), icon_(IconOf(icon)), wanted_(icon) {
  icon_.setToolTip(FromUtf8(tip));
  QObject::connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) input_.Post(TScreenInput::TAction::DblClick, tray_);
    if (reason == QSystemTrayIcon::Context) {
      const QPoint at = QCursor::pos();
      input_.Post(TScreenInput::TAction::ContextMenu, tray_, at.x(), at.y());
    }
  });
  icon_.show();
}

// Input already posted for this tray is dropped once the icon is gone.
TScreenTray::~TScreenTray() { input_.Forget(tray_); }

void TScreenTray::ShowTip(const std::string& tip) { icon_.setToolTip(FromUtf8(tip)); }

void TScreenTray::ShowIcon(const std::string& icon) {
  std::lock_guard<std::mutex> lock(mutex_);
  wanted_ = icon;
  // A queued take reads wanted_ when it runs, so three frames that arrive before the GUI thread
  // runs end in one setIcon with the third.
  if (takePending_) return;
  takePending_ = true;
  QMetaObject::invokeMethod(this, [this] { TakeIcon(); }, Qt::QueuedConnection);
}

void TScreenTray::TakeIcon() {
  std::string icon;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    icon = wanted_;
    // The flag is cleared under the lock before setIcon, so a frame that arrives during setIcon
    // queues a new take.
    takePending_ = false;
  }
  icon_.setIcon(IconOf(icon));
}

void TScreenMenu::Popup(const TPopupMenu& menu, int x, int y) {
  // The same QMenu is rebuilt on each popup from the model's current items.
  menu_.clear();
  for (TMenuItem* item : menu.Items()) {
    if (item->IsSeparator()) {
      menu_.addSeparator();
      continue;
    }
    QAction* action = menu_.addAction(FromUtf8(item->Caption));
    action->setEnabled(item->Enabled);
    if (item->Default) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
    }
    QObject::connect(action, &QAction::triggered, action,
                     [this, item] { input_.Post(TScreenInput::TAction::Click, *item); });
  }
  menu_.popup(QPoint(x, y));
}
