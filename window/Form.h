// TForm: a top-level window of the model. It owns its components, has a hidden platform
// window that receives its messages (and whose procedure others may subclass), and runs
// the create, show and close sequence with its hooks.
//
// Showing: the watchers' FormShowing (the placement is restored), then the window receives
// WM_SHOWWINDOW 1 (it is about to be shown), then OnShow, and then it becomes visible; so
// a show handler can still move the window before it is seen, and what a hook of
// WM_SHOWWINDOW does comes before the handler. Closing: OnCloseQuery may refuse, OnClose
// may turn the close into caNone; otherwise the window hides, the main window of the
// application is destroyed (which ends the message loop), and the watchers' FormClosed runs.
#pragma once
#include <string>

#include "platform/Component.h"
#include "platform/Messages.h"

// The left edge of a window parked off the screen.
constexpr int ParkedLeft = -5000;

// A message as a window handler sees it; the handler stores its answer in Result.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

enum TCloseAction { caNone, caHide };
using TCloseQueryEvent = TEvent<TObject*, bool&>;
using TCloseEvent = TEvent<TObject*, TCloseAction&>;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Size = 8;  // points
  int Charset = 1;
};

// A component that follows its form's showing and closing (the placement keeper does).
class TFormWatcher {
 public:
  virtual void FormShowing() = 0;
  virtual void FormClosed() = 0;

 protected:
  ~TFormWatcher() = default;
};

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* owner = nullptr, const char* className = "TForm");
  ~TForm() override;

  HWND Handle() const { return handle_; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int value) { SetBounds(left_, value, width_, height_); }
  void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return visible_; }
  void Show();
  void Hide();
  // Minimized by the user on the screen (WM_SIZE tells it); Restore brings it back.
  bool Minimized() const { return minimized_; }
  void Restore();
  // A request to close; false when it was refused or deferred.
  bool Close();

  // The stored settings are read and every component exists: each component's
  // AfterLoad in creation order, then OnCreate.
  void AfterLoad() override;

  // The owned component of that name (compared without regard to case), or nullptr.
  TComponent* FindComponent(const std::string& name) const;

  TFont Font;
  bool ToolWindow = false;  // a small caption and no taskbar button of its own
  std::string Icon;         // its caption's and taskbar button's image, in the program's resources

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;

 protected:
  // The window's message handler: WM_CLOSE asks to close; WM_MOVE tells where the screen
  // has moved the window (the user dragged it), which the form takes without moving it
  // back; WM_SIZE that the user minimized it or brought it back; the rest goes to
  // DefWindowProc.
  virtual void WndProc(TMessage& message);

 private:
  void DestroyHandle();

  HWND handle_ = 0;
  std::string caption_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = false;
  bool minimized_ = false;
};
