// What the program asks of the operating system besides files, sockets and windows:
// the platform family, dynamic libraries and message boxes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

enum TOSPlatform : uint8_t { ospWin9x = 1, ospWinNT = 3, ospOther = 4 };
// ospOther on Linux; tests select another family to cover its branches.
TOSPlatform GetOSPlatform();
void SetOSPlatformForTesting(TOSPlatform platform);

using HMODULE = void*;
HMODULE LoadLibrary(const std::string& name);  // nullptr when it cannot be loaded
void* GetProcAddress(HMODULE module, const char* name);
void FreeLibrary(HMODULE module);  // accepts nullptr

// Message boxes. Without a display the text goes to standard error and the box is
// answered at once with its default button, so an unattended run never hangs.
constexpr int MB_OK = 0;
constexpr int MB_OKCANCEL = 1;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
using MessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, int flags)>;
int MessageBox(const std::string& text, const std::string& caption, int flags);
// A display backend (or a test) takes the boxes over; an empty handler restores the default.
void SetMessageBoxHandler(MessageBoxHandler handler);
