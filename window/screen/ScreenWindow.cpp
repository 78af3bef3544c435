#include "window/screen/ScreenWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "window/Control.h"
#include "window/Form.h"
#include "window/PercentBar.h"
#include "window/screen/ScreenFocus.h"
#include "window/screen/ScreenHints.h"
#include "window/screen/ScreenInput.h"
#include "window/screen/ScreenMessageBox.h"
#include "window/screen/ScreenText.h"

namespace {

constexpr int LargestFontPixels = 11;  // about 8 points on a screen of 96 dots per inch
constexpr int SmallestFontPixels = 7;
constexpr int AnimationFrameMs = 100;
constexpr int SizeSettlesMs = 250;  // a window manager's answers to one request come together

// Fills its area with a bitmap, tiled.
class TTileWidget : public QWidget {
 public:
  TTileWidget(QWidget* parent, const std::string& bitmap) : QWidget(parent), tile_(Resource(bitmap)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!tile_.isNull()) painter.drawTiledPixmap(rect(), tile_);
  }

 private:
  QPixmap tile_;
};

// A blue bar on white in a raised frame, the percentage centred; the text is white where
// the bar lies under it.
class TBarWidget : public QWidget {
 public:
  TBarWidget(QWidget* parent, int percent) : QWidget(parent), percent_(percent) {}

  void Show(int percent, bool now) {
    if (percent == percent_) return;
    percent_ = percent;
    if (now)
      repaint();
    else
      update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect outer = rect();
    painter.setPen(Qt::white);
    painter.drawLine(outer.topLeft(), outer.topRight());
    painter.drawLine(outer.topLeft(), outer.bottomLeft());
    painter.setPen(Qt::darkGray);
    painter.drawLine(outer.bottomLeft(), outer.bottomRight());
    painter.drawLine(outer.topRight(), outer.bottomRight());
    const QRect inside = outer.adjusted(1, 1, -1, -1);
    QRect filled = inside;
    filled.setWidth(inside.width() * std::clamp(percent_, 0, 100) / 100);
    painter.fillRect(inside, Qt::white);
    painter.fillRect(filled, Qt::blue);
    const QString text = QString::number(percent_) + QLatin1Char('%');
    painter.setPen(Qt::black);
    painter.setClipRect(inside.adjusted(filled.width(), 0, 0, 0));
    painter.drawText(inside, Qt::AlignCenter, text);
    painter.setPen(Qt::white);
    painter.setClipRect(filled);
    painter.drawText(inside, Qt::AlignCenter, text);
  }

 private:
  int percent_;
};

// Plays a strip of square frames while active; stopped, it shows the stop frame.
class TAnimationWidget : public QWidget {
 public:
  TAnimationWidget(QWidget* parent, const TAnimate& animate)
      : QWidget(parent), strip_(Resource(animate.FileName)), stopFrame_(animate.StopFrame), frame_(stopFrame_) {
    timer_.setInterval(AnimationFrameMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      frame_ = (frame_ + 1) % FrameCount();
      update();
    });
    SetActive(animate.Active());
  }

  void SetActive(bool active) {
    if (active) {
      frame_ = 0;
      timer_.start();
    } else {
      timer_.stop();
      frame_ = stopFrame_;
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (strip_.isNull()) return;
    const int side = strip_.height();
    QPainter(this).drawPixmap(0, 0, strip_, (frame_ % FrameCount()) * side, 0, side, side);
  }

 private:
  int FrameCount() const { return std::max(1, strip_.width() / std::max(1, strip_.height())); }

  QPixmap strip_;
  QTimer timer_;
  int stopFrame_;
  int frame_;
};

QWidget* MakeWidget(QWidget* parent, TControl& control, TScreenInput& input) {
  if (auto* fill = dynamic_cast<TTileFill*>(&control)) return new TTileWidget(parent, fill->Bitmap);
  if (auto* label = dynamic_cast<TLabel*>(&control)) {
    auto* widget = new QLabel(FromUtf8(label->Caption()), parent);
    const Qt::Alignment across = label->Alignment == taRightJustify ? Qt::AlignRight
                                 : label->Alignment == taCenter      ? Qt::AlignHCenter
                                                                     : Qt::AlignLeft;
    widget->setAlignment(across | Qt::AlignVCenter);
    widget->setAutoFillBackground(!label->Transparent);
    return widget;
  }
  if (auto* edit = dynamic_cast<TEdit*>(&control)) {
    auto* widget = new QLineEdit(FromUtf8(edit->Text()), parent);
    widget->setReadOnly(true);
    widget->setFocusPolicy(Qt::NoFocus);  // no caret: it would blink on an idle screen
    return widget;
  }
  if (auto* button = dynamic_cast<TButton*>(&control)) {
    auto* widget = new QPushButton(FromUtf8(button->Caption()), parent);
    QObject::connect(widget, &QPushButton::clicked, widget,
                     [&input, button] { input.Post(TScreenInput::TAction::Click, *button); });
    return widget;
  }
  if (auto* panel = dynamic_cast<TPanel*>(&control)) {
    auto* widget = new QFrame(parent);
    widget->setFrameStyle(QFrame::Panel | QFrame::Raised);
    widget->setLineWidth(panel->BevelWidth);
    return widget;
  }
  if (auto* status = dynamic_cast<TStatusBar*>(&control)) {
    auto* widget = new QLabel(FromUtf8(status->SimpleText()), parent);
    widget->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    widget->setIndent(2);
    return widget;
  }
  if (auto* bar = dynamic_cast<TPercentBar*>(&control)) return new TBarWidget(parent, bar->Percent());
  if (auto* animate = dynamic_cast<TAnimate*>(&control)) return new TAnimationWidget(parent, *animate);
  return nullptr;
}

}  // namespace

TScreenWindow::TScreenWindow(const TForm& form, TScreenInput& input)
    : QWidget(nullptr, form.ToolWindow ? Qt::Tool : Qt::Window), form_(form), input_(input) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(LargestFontPixels);
  setFont(font);
  settleSize_.setSingleShot(true);
  settleSize_.setInterval(SizeSettlesMs);
  QObject::connect(&settleSize_, &QTimer::timeout, this, [this] { KeepSize(); });
  Place();
  ShowCaption();
}

void TScreenWindow::Build() {
  built_ = true;
  if (!form_.Icon.empty()) setWindowIcon(QIcon(Resource(form_.Icon)));
  focus_ = new TFocusOnClick(*this, [this] { OfferMoveAndCloseOnly(*this); });
  ShowCaption();  // the native window takes its icon name
  for (TComponent* component : form_.Components()) {
    auto* control = dynamic_cast<TControl*>(component);
    if (!control) continue;
    QWidget* parent = control->Parent ? WidgetOf(*control->Parent) : nullptr;
    QWidget* widget = MakeWidget(parent ? parent : this, *control, input_);
    if (!widget) continue;
    widget->setGeometry(control->Left, control->Top, control->Width, control->Height);
    widgets_[control] = widget;
  }
  FitLabels();
}

// The largest font up to about 8 points at which every label's text fits between the
// window's left edge and the label's right edge; a label wider than its rectangle grows
// to the left, as a right-aligned label that sizes itself to its text does.
void TScreenWindow::FitLabels() {
  std::vector<std::pair<const TLabel*, QLabel*>> labels;
  for (const auto& [control, widget] : widgets_)
    if (auto* label = dynamic_cast<const TLabel*>(control)) labels.emplace_back(label, static_cast<QLabel*>(widget));
  QFont font = this->font();
  for (int pixels = LargestFontPixels; pixels >= SmallestFontPixels; --pixels) {
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    const bool fits = std::all_of(labels.begin(), labels.end(), [&](const auto& label) {
      return metrics.horizontalAdvance(FromUtf8(label.first->Caption())) <= label.first->Left + label.first->Width &&
             metrics.height() <= label.first->Height + 2;
    });
    if (fits) break;
  }
  setFont(font);
  const QFontMetrics metrics(font);
  for (const auto& [label, widget] : labels) {
    const int right = label->Left + label->Width;
    const int width = std::max(label->Width, metrics.horizontalAdvance(FromUtf8(label->Caption())));
    widget->setGeometry(right - width, label->Top, width, label->Height);
  }
}

QWidget* TScreenWindow::WidgetOf(const TControl& control) const {
  auto it = widgets_.find(&control);
  return it == widgets_.end() ? nullptr : it->second;
}

bool TScreenWindow::Parked() const { return form_.Left() == ParkedLeft; }

// Left and Top place the frame. Once the native window exists (a box of this window's
// makes it), the toolkit places its client area where it is moved to until the window
// manager has framed it; the frame's position says what is meant.
void TScreenWindow::Place() {
  setFixedSize(form_.Width(), form_.Height());
  if (Parked()) return;
  move(form_.Left(), form_.Top());
  if (testAttribute(Qt::WA_WState_Created)) windowHandle()->setFramePosition(QPoint(form_.Left(), form_.Top()));
}

// The caption names the window also where it is shown small (a taskbar, an icon).
void TScreenWindow::ShowCaption() {
  setWindowTitle(FromUtf8(form_.Caption()));
  setWindowIconText(FromUtf8(form_.Caption()));
  if (testAttribute(Qt::WA_WState_Created)) SetIconName(*this, FromUtf8(form_.Caption()));
}

void TScreenWindow::ShowText(const TControl& control, const std::string& text) {
  QWidget* widget = WidgetOf(control);
  if (auto* label = dynamic_cast<QLabel*>(widget)) label->setText(FromUtf8(text));
  // A text too long for its field shows its end: the cursor goes there, and with it the
  // name at the end of a long path.
  if (auto* edit = dynamic_cast<QLineEdit*>(widget)) edit->setText(FromUtf8(text));
  if (auto* button = dynamic_cast<QPushButton*>(widget)) button->setText(FromUtf8(text));
  if (dynamic_cast<const TLabel*>(&control)) FitLabels();
}

void TScreenWindow::ShowBar(const TPercentBar& bar, bool now) {
  if (auto* widget = dynamic_cast<TBarWidget*>(WidgetOf(bar))) widget->Show(bar.Percent(), now);
}

void TScreenWindow::ShowAnimation(const TAnimate& animate) {
  if (auto* widget = dynamic_cast<TAnimationWidget*>(WidgetOf(animate))) widget->SetActive(animate.Active());
}

void TScreenWindow::Follow(bool appMinimized) {
  const bool mapped = form_.Visible() && !appMinimized && !Parked();
  if (mapped && isVisible() && isMinimized() && !form_.Minimized()) {
    focus_->Refuse();
    showNormal();  // the model restored the window the user minimized
    return;
  }
  if (mapped == isVisible()) return;
  if (!mapped) {
    hide();
    return;
  }
  if (!built_) {
    Build();
    centreOwned_ = true;
  }
  focus_->Refuse();
  SetSkipTaskbarState(*this, skipTaskbar_);
  show();
}

// A box of this window's that opened before the window was first framed by the window
// manager was centred on where the window was to be; it moves to where the window is.
void TScreenWindow::CentreOwnedWindows() {
  for (QWidget* owned : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (owned->isWindow() && owned->isVisible()) CentreOn(*owned, *this);
}

void TScreenWindow::SetSkipTaskbar(bool skip) {
  if (skip == skipTaskbar_) return;
  skipTaskbar_ = skip;
  if (isVisible()) SetSkipTaskbarState(*this, skip);
}

void TScreenWindow::changeEvent(QEvent* event) {
  // The window manager may still offer full screen or maximize: the window declines them.
  constexpr Qt::WindowStates resized = Qt::WindowFullScreen | Qt::WindowMaximized;
  if (event->type() == QEvent::WindowStateChange && (windowState() & resized))
    setWindowState(windowState() & ~resized);
  // Minimized by the user, or brought back: the form is told.
  if (event->type() == QEvent::WindowStateChange && isVisible() &&
      isMinimized() != static_cast<QWindowStateChangeEvent*>(event)->oldState().testFlag(Qt::WindowMinimized))
    PostMessage(form_.Handle(), WM_SIZE, isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED,
                MakeLong(static_cast<uint16_t>(width()), static_cast<uint16_t>(height())));
  QWidget::changeEvent(event);
}

// A resize asked of the window manager by another program (a pager, a tool) is undone
// once the window manager has settled: full screen and maximize, declined above, bring
// the window back to its size by themselves.
void TScreenWindow::resizeEvent(QResizeEvent* event) {
  if (event->spontaneous()) settleSize_.start();
  QWidget::resizeEvent(event);
}

void TScreenWindow::KeepSize() {
  constexpr Qt::WindowStates resized = Qt::WindowFullScreen | Qt::WindowMaximized;
  const QSize fixed(form_.Width(), form_.Height());
  if (isVisible() && size() != fixed && !(windowState() & resized)) resize(fixed);
}

void TScreenWindow::moveEvent(QMoveEvent* event) {
  if (!event->spontaneous() || !isVisible()) return;
  if (centreOwned_) {
    centreOwned_ = false;
    CentreOwnedWindows();
  }
  // Moved by the window manager (the user dragged it): the model follows. Its own moves,
  // and the window manager's answers to them, leave the window where the model has it.
  if (pos() != QPoint(form_.Left(), form_.Top()))
    PostMessage(form_.Handle(), WM_MOVE, 0, MakeLong(static_cast<uint16_t>(x()), static_cast<uint16_t>(y())));
}

void TScreenWindow::closeEvent(QCloseEvent* event) {
  // The model decides: the close box asks the form to close, as the system's close does.
  event->ignore();
  PostMessage(form_.Handle(), WM_CLOSE, 0, 0);
}
