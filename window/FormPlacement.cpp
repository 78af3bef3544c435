/*
 * Keeps a form's left and top in an ini profile in the user's configuration folder. The form's
 * watcher calls drive it: FormShowing reads and applies them, and FormClosed writes them, each
 * only while Active.
 */
#include "window/FormPlacement.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Ini.h"

namespace {
constexpr const char* LeftKey = "Left";
constexpr const char* TopKey = "Top";

// Takes XDG_CONFIG_HOME when it is non-empty, else HOME plus /.config, else the current user's
// home from the password database.
std::string ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return config;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config";
  const passwd* user = getpwuid(getuid());
  return std::string(user ? user->pw_dir : "") + "/.config";
}
}  // namespace

TFormPlacement::TFormPlacement(TForm* owner) : TComponent(owner), form_(*owner) {}

std::string TFormPlacement::IniPath() const { return ConfigHome() + "/skarvel/" + IniFileName; }

void TFormPlacement::PlacementSave() {
  std::string path = IniPath();
  std::error_code ignored;  // a folder that cannot be made fails the write below
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  TIniFile ini(path);
  ini.WriteInteger(IniSection, LeftKey, form_.Left());
  ini.WriteInteger(IniSection, TopKey, form_.Top());
}

void TFormPlacement::PlacementRestore() {
  TIniFile ini(IniPath());
  // An absent key defaults to the current position, so a first run leaves the form where it is;
  // the size is never changed.
  form_.SetBounds(ini.ReadInteger(IniSection, LeftKey, form_.Left()),
                  ini.ReadInteger(IniSection, TopKey, form_.Top()), form_.Width(), form_.Height());
}

void TFormPlacement::FormShowing() {
  if (Active) PlacementRestore();
}

void TFormPlacement::FormClosed() {
  if (Active && form_.Left() != ParkedLeft) PlacementSave();
}
