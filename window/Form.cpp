/*
 * Implements the form's life around a hidden window whose messages reach WndProc. Setters report
 * to the display only real changes. Show runs the watchers' FormShowing, then WM_SHOWWINDOW
 * through any hooked window procedure, then OnShow, and only then marks the form visible. Close
 * asks OnCloseQuery and OnClose, hides the form, destroys it only if it is the application's main
 * window, and tells the watchers last. Watchers are the owned components that are also
 * TFormWatcher.
 */
#include "window/Form.h"

#include <vector>

#include "platform/Application.h"
#include "platform/Text.h"
#include "window/DisplayBackend.h"

namespace {
template <class F>
void ForEachWatcher(const std::vector<TComponent*>& components, F f) {
  // Iterates a copy, so a watcher that adds or removes components during the call does not disturb
  // the loop.
  for (TComponent* c : std::vector<TComponent*>(components))
    if (auto* watcher = dynamic_cast<TFormWatcher*>(c)) f(*watcher);
}
}  // namespace

TForm::TForm(TComponent* owner, const char* className) : TComponent(owner) {
  handle_ = CreateHiddenWindow(className, caption_, [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage message{msg, wParam, lParam, 0};
    WndProc(message);
    return message.Result;
  });
  Display().WindowCreated(*this);
}

TForm::~TForm() { DestroyHandle(); }

void TForm::DestroyHandle() {
  // Returns at once when the window is gone, so a main window destroyed by Close is not destroyed
  // or reported again by the destructor.
  if (!IsWindow(handle_)) return;
  DestroyWindow(handle_);
  Display().WindowDestroyed(*this);
}

void TForm::SetCaption(const std::string& value) {
  if (value == caption_) return;
  caption_ = value;
  Display().CaptionChanged(*this);
}

void TForm::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Display().WindowMoved(*this);
}

void TForm::Show() {
  if (visible_) return;
  ForEachWatcher(Components(), [](TFormWatcher& w) { w.FormShowing(); });
  SendMessage(handle_, WM_SHOWWINDOW, 1, 0);
  OnShow(this);
  // Set only after OnShow, so OnShow still sees Visible() false.
  visible_ = true;
  Display().WindowShown(*this);
}

void TForm::Restore() {
  if (!minimized_) return;
  minimized_ = false;
  Display().WindowShown(*this);
}

void TForm::Hide() {
  if (!visible_) return;
  SendMessage(handle_, WM_SHOWWINDOW, 0, 0);
  visible_ = false;
  Display().WindowHidden(*this);
}

bool TForm::Close() {
  bool canClose = true;
  OnCloseQuery(this, canClose);
  if (!canClose) return false;
  // caHide is the default, so an OnClose that leaves action alone lets the form close; only caNone
  // cancels.
  TCloseAction action = caHide;
  OnClose(this, action);
  if (action == caNone) return false;
  Hide();
  // Only the main window is destroyed; any other form stays as a hidden window that can be shown
  // again.
  if (handle_ == Application.MainWindow) DestroyHandle();
  // Last, so that a placement file that cannot be written never keeps the window open.
  ForEachWatcher(Components(), [](TFormWatcher& w) { w.FormClosed(); });
  return true;
}

void TForm::AfterLoad() {
  for (TComponent* c : std::vector<TComponent*>(Components())) c->AfterLoad();
  OnCreate(this);
}

TComponent* TForm::FindComponent(const std::string& name) const {
  for (TComponent* c : Components())
    if (SameText(c->Name, name)) return c;
  return nullptr;
}

void TForm::WndProc(TMessage& message) {
  if (message.Msg == WM_CLOSE) {
    Close();
    message.Result = 0;
    return;
  }
  if (message.Msg == WM_SIZE) {
    // Any size message other than SIZE_MINIMIZED clears the flag.
    minimized_ = message.WParam == SIZE_MINIMIZED;
    message.Result = 0;
    return;
  }
  if (message.Msg == WM_MOVE) {
    // The words are read as signed 16-bit, so a low word of 0xFFD8 becomes -40 for a window partly
    // left of the screen. Only the fields change and no WindowMoved is sent, so the display is not
    // told to move the window back.
    left_ = static_cast<int16_t>(LoWord(message.LParam));
    top_ = static_cast<int16_t>(HiWord(message.LParam));
    message.Result = 0;
    return;
  }
  message.Result = DefWindowProc(handle_, message.Msg, message.WParam, message.LParam);
}
