// The application object: the GUI thread's message pump, the terminate request, the main
// message loop, the exception hook and the application window (the taskbar button).
//
// Every wait of the program is "WaitAndPump until a condition": WaitAndPump waits at most
// the given time for a posted message, a socket notice, a due timer or a signal, then
// dispatches what is pending. Whatever a wait tests changes only through one of these,
// each of which ends the wait at once, so the slice only bounds the idle wake-ups. PumpMessages may be called from inside a message handler;
// messages posted while it dispatches are dispatched by the same call, until the
// application is asked to terminate: from then on a call dispatches only what is queued
// when it sees the request, so that every wait sees the request within a few ms.
#pragma once
#include <functional>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Messages.h"

// ShowWindow commands for the application window.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

class TApplication {
 public:
  std::string Title;

  // Takes in socket notices, due timers and signals, then dispatches until the queue is empty.
  void PumpMessages();
  void ProcessMessages() { PumpMessages(); }
  // Waits at most maxMs for something to dispatch (never spinning), then PumpMessages.
  static constexpr int WaitSliceMs = 100;
  void WaitAndPump(int maxMs = WaitSliceMs);

  // The terminate request: every wait that tests TerminateRequested ends.
  void Terminate() { terminated_ = true; }
  bool TerminateRequested() const { return terminated_; }
  void ResetForTesting();  // clears the terminate request and the application window state

  // The main window receives WM_CLOSE when the system asks the program to end
  // (SIGTERM, SIGINT, SIGHUP). Run dispatches until the main window is destroyed or the
  // application is asked to terminate.
  HWND MainWindow = 0;
  void Run();
  // Makes the message queue and routes the signals to it; raises Exception with the
  // system's reason when the queue's wake-up descriptors cannot be made.
  void InstallSignalHandlers();
  // A descriptor that turns readable at each of those signals, for a thread that must act
  // on one while the GUI thread may be held up outside the runtime (in a toolkit's call);
  // reading it (8 bytes) takes the notices. The GUI thread learns of the signals anyway.
  int TerminationNotice();

  // An exception that escapes a message handler goes here; EAbort is dropped silently.
  std::function<void(const Exception&)> OnException;
  void HandleException(const Exception& e);

  // The application window, which carries the taskbar button.
  void ShowAppWindow(int cmd);  // SW_HIDE, SW_RESTORE, SW_MINIMIZE, ...
  void Minimize() { ShowAppWindow(SW_MINIMIZE); }
  bool AppWindowVisible() const { return appVisible_; }
  bool AppMinimized() const { return appMinimized_; }
  // A display backend follows the application window through this hook.
  std::function<void()> OnAppWindowChanged;

 private:
  bool terminated_ = false;
  bool appVisible_ = true;
  bool appMinimized_ = false;
};

extern TApplication Application;

// The application object's PumpMessages and terminate flag, under the names the waits use.
inline void PumpMessages() { Application.PumpMessages(); }
inline bool TerminateRequested() { return Application.TerminateRequested(); }
