// Windows and window messages of the GUI thread.
//
// A window is a handle with a window procedure. Messages posted to it wait in the one
// queue of the process until the GUI thread dispatches them (Application.PumpMessages);
// SendMessage runs the procedure at once. PostMessage may be called from any thread.
// A message for a window destroyed meanwhile is dropped.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

using HWND = uint32_t;  // 0 is no window
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr UINT WM_MOVE = 0x0003;  // lParam: the new left (low word) and top, signed
constexpr UINT WM_SIZE = 0x0005;  // wParam: SIZE_RESTORED or SIZE_MINIMIZED
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_TIMER = 0x0113;  // 275
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_USER = 0x0400;
constexpr WPARAM SC_MINIMIZE = 0xF020;

inline uint16_t LoWord(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
inline uint16_t HiWord(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
inline LPARAM MakeLong(uint16_t lo, uint16_t hi) { return static_cast<LPARAM>((uint32_t(hi) << 16) | lo); }

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a hidden window of the class name and title given, served by proc.
HWND CreateHiddenWindow(const std::string& className, const std::string& title, WindowProc proc);
bool DestroyWindow(HWND wnd);  // also kills its timers and drops its queued messages
bool IsWindow(HWND wnd);
// Subclassing: the current procedure, and a replacement for it.
WindowProc GetWindowProc(HWND wnd);
void SetWindowProc(HWND wnd, WindowProc proc);
LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The first window of the class (and title, when not empty); 0 when there is none.
HWND FindWindow(const std::string& className, const std::string& title);

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);  // thread-safe
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A message number unique to the name within the process (0xC000 and up).
UINT RegisterWindowMessage(const std::string& name);

// Window timers: WM_TIMER with the id in wParam every interval ms; at most one WM_TIMER
// of a timer waits in the queue at a time. Setting an existing id restarts it. Killing or
// restarting a timer drops its WM_TIMER that still waits in the queue.
bool SetTimer(HWND wnd, uintptr_t id, uint32_t intervalMs);
bool KillTimer(HWND wnd, uintptr_t id);
