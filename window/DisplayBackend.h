// The display: what the window model reports to, so that something can show it.
//
// The model (forms, controls, tray icon, menus) keeps all state itself and tells the one
// display of the process what changed. A display shows it (on an X11 screen, see
// screen/ScreenDisplay.cpp) or records it (THeadlessBackend). Every call comes from the GUI
// thread, except TrayIconChanged, which the tray icon's animation thread makes: a display
// must take that one without waiting for the GUI thread. The model objects are passed so that the display can tell
// them apart and, on the GUI thread, read what it shows from them; the animation thread's
// call passes its icon by value, and the tray object there is an identity only.
#pragma once
#include <string>

class TForm;
class TControl;
class TPercentBar;
class TAnimate;
class TTrayIcon;
class TPopupMenu;

// A message box whose one button is Cancel (a type the system's box types lack).
constexpr int MB_CANCELONLY = 7;
constexpr int MB_TYPEMASK = 0x0F;

// The answer a box gives a run that nobody attends: its default button.
int UnattendedAnswer(int flags);

class TDisplayBackend {
 public:
  virtual ~TDisplayBackend() = default;

  // Forms. The form's controls are complete when it is first shown.
  virtual void WindowCreated(const TForm& form) = 0;
  virtual void WindowDestroyed(const TForm& form) = 0;
  virtual void WindowMoved(const TForm& form) = 0;  // Left, Top, Width or Height changed
  virtual void WindowShown(const TForm& form) = 0;
  virtual void WindowHidden(const TForm& form) = 0;
  virtual void CaptionChanged(const TForm& form) = 0;

  // Controls: the text a control shows (caption, edit text, status text).
  virtual void TextChanged(const TControl& control, const std::string& text) = 0;
  // The percentage bar: a change to paint at the next paint, and a paint done now.
  virtual void BarChanged(const TPercentBar& bar) = 0;
  virtual void BarRepainted(const TPercentBar& bar) = 0;
  virtual void AnimationChanged(const TAnimate& animate) = 0;  // started or stopped

  // The notification area. A display that takes input reports the user's clicks on the
  // icon to the tray object (on the GUI thread) while the icon is added.
  virtual void TrayIconAdded(TTrayIcon& tray, const std::string& icon, const std::string& tip) = 0;
  virtual void TrayIconChanged(const TTrayIcon& tray, const std::string& icon) = 0;
  virtual void TrayTipChanged(const TTrayIcon& tray, const std::string& tip) = 0;
  virtual void TrayIconRemoved(const TTrayIcon& tray) = 0;
  // Opens the menu at the screen point; the display clicks the item the user picks.
  virtual void MenuPopup(const TPopupMenu& menu, int x, int y) = 0;

  // The application window (the taskbar button): hidden, restored or minimised.
  virtual void AppWindowChanged(bool visible, bool minimized) = 0;

  // A modal message box; returns the button pressed (IDOK, IDCANCEL).
  virtual int MessageBox(const std::string& text, const std::string& caption, int flags) = 0;
};

// The display of the process. Until one is installed, a headless display is.
TDisplayBackend& Display();
// Installs a display: it also receives the message boxes and follows the application
// window. The display must outlive its use; nullptr goes back to the headless default.
void SetDisplay(TDisplayBackend* display);
