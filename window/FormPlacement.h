// TFormPlacement: keeps its form's position (left and top only) in a section of a profile
// file in the user's configuration folder, $XDG_CONFIG_HOME (default ~/.config)/skarvel/.
// While Active it restores the position at every showing, before the form's show handler,
// and saves it at the close; a restore moves the form only and never shows it.
// A close while the form is parked off the screen keeps the stored position: the parked
// one would bring the window back off the screen at the next start.
#pragma once
#include <string>

#include "platform/Component.h"
#include "window/Form.h"

class TFormPlacement : public TComponent, public TFormWatcher {
 public:
  explicit TFormPlacement(TForm* owner);

  void PlacementSave();
  void PlacementRestore();
  // The profile file's path.
  std::string IniPath() const;

  std::string IniFileName;
  std::string IniSection;
  bool Active = true;

  void FormShowing() override;
  void FormClosed() override;

 private:
  TForm& form_;
};
