// TAgentWindow: the transfer agent's main window as the user sees it, without its
// behaviour. It creates, names, sets and lays out the controls, the tray icon with its
// menu, the placement keeper and the window texts in English and Icelandic. The agent
// derives its main window from it, adds its own components, binds the handlers
// (Button1, Togglevisibility1, CancelandClose1, TrayIcon1's OnDblClick, the form's
// hooks) and then calls AfterLoad, which adds the tray icon and applies language 0.
#pragma once
#include "window/Control.h"
#include "window/Form.h"
#include "window/FormPlacement.h"
#include "window/LangTable.h"
#include "window/PercentBar.h"
#include "window/PopupMenu.h"
#include "window/TrayIcon.h"

// The window's images, by file name in the program's resources.
constexpr const char* StaticIconFile = "tray.png";
constexpr const char* TransferAnimationFile = "transfer.png";  // 26 frames of 32 x 32
constexpr const char* TileFile = "tile.png";                   // 43 x 26
constexpr int TrayFrameCount = 8;

class TAgentWindow : public TForm {
 public:
  explicit TAgentWindow(TComponent* owner = nullptr, const char* className = "TSkarvelMain");

  TTileFill* TileFill1;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TEdit* Edit1;
  TEdit* Edit2;
  TPercentBar* prBar;
  TButton* Button1;
  TPanel* Panel1;
  TAnimate* Animate1;
  TStatusBar* sBar;
  TPopupMenu* PopupMenu1;
  TMenuItem* Togglevisibility1;
  TMenuItem* N1;
  TMenuItem* CancelandClose1;
  TLangTable* LangTable1;
  TTrayIcon* TrayIcon1;
  TFormPlacement* FormPlacement1;

 private:
  template <class T>
  T* Make(const char* name);
  void LayOut();
  void FillTexts();
};
