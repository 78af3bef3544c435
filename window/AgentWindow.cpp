/*
 * Builds the agent's main window without its behaviour: every component is made with the form as
 * owner and named, then placed from the Layout table, given the texts of both languages, and set
 * up. Names tie the parts together: LayOut finds each place's component with FindComponent, and
 * the text rows are keyed by the same names. The constructor only sets state; adding the tray icon
 * and applying a language happen later, when AfterLoad runs.
 */
#include "window/AgentWindow.h"

namespace {
// One row of the layout table: a component's name and its bounds in pixels.
struct TPlace {
  const char* name;
  int left, top, width, height;
};

// Positions in pixels; Animate1's is inside Panel1.
constexpr TPlace Layout[] = {
    {"TileFill1", 0, 0, 336, 68}, {"Label1", 50, 9, 25, 13},   {"Label2", 3, 29, 72, 13},
    {"Label3", 31, 48, 44, 13},   {"Edit1", 81, 5, 167, 21},   {"Edit2", 81, 27, 167, 21},
    {"prBar", 81, 48, 167, 19},   {"Button1", 256, 43, 75, 22}, {"Panel1", 277, 0, 38, 39},
    {"Animate1", 3, 4, 32, 32},   {"sBar", 0, 68, 336, 19},
};

// Language 0 English, language 1 Icelandic; an empty text is language 0's.
const std::vector<TLangRow> Texts = {
    {"%Form%", {"FTP Transfer agent...", "FTP Skrárflutningur"}},
    {"Label1", {"Host:", "FTP Þjónn:"}},
    {"Label2", {"File transferred:", "Flutt skrá:"}},
    {"Label3", {"Progress:", "Staða flutninga:"}},
    {"Button1", {"Cancel", "Hætta við"}},
    {"Panel1", {"", ""}},
    {"TileFill1", {"", ""}},
    {"TrayIcon1", {"", ""}},
    {"\".Hint", {"FTP Background transfer agent...", ""}},
    {"prBar", {"", ""}},
    {"Edit1", {"", ""}},
    {"Edit2", {"", ""}},
    {"sBar", {"", ""}},
    {"Togglevisibility1", {"Toggle visibility", ""}},
    {"N1", {"-", ""}},
    {"CancelandClose1", {"Cancel and Close", ""}},
};
// Every language gets this same font string.
constexpr const char* LanguageFont = "MS Sans Serif,1";
constexpr int LanguageCount = 2;
}  // namespace

// Each component is created with the window as owner and named at once, so FindComponent can find
// it by that name before the constructor body runs.
template <class T>
T* TAgentWindow::Make(const char* name) {
  T* component = new T(this);
  component->Name = name;
  return component;
}

// Members are initialised in their declaration order in the class, which is the order of this
// list, so the Make calls run in this sequence.
TAgentWindow::TAgentWindow(TComponent* owner, const char* className)
    : TForm(owner, className),
      TileFill1(Make<TTileFill>("TileFill1")),
      Label1(Make<TLabel>("Label1")),
      Label2(Make<TLabel>("Label2")),
      Label3(Make<TLabel>("Label3")),
      Edit1(Make<TEdit>("Edit1")),
      Edit2(Make<TEdit>("Edit2")),
      prBar(Make<TPercentBar>("prBar")),
      Button1(Make<TButton>("Button1")),
      Panel1(Make<TPanel>("Panel1")),
      Animate1(Make<TAnimate>("Animate1")),
      sBar(Make<TStatusBar>("sBar")),
      PopupMenu1(Make<TPopupMenu>("PopupMenu1")),
      Togglevisibility1(Make<TMenuItem>("Togglevisibility1")),
      N1(Make<TMenuItem>("N1")),
      CancelandClose1(Make<TMenuItem>("CancelandClose1")),
      // Before the tray icon, so that its tip is set when the icon is added.
      LangTable1(Make<TLangTable>("LangTable1")),
      TrayIcon1(Make<TTrayIcon>("TrayIcon1")),
      FormPlacement1(Make<TFormPlacement>("FormPlacement1")) {
  ToolWindow = true;
  Icon = StaticIconFile;
  SetBounds(208, 196, 336, 87);
  // Run only after all components exist, since it finds them by name.
  LayOut();
  FillTexts();

  TileFill1->Bitmap = TileFile;
  for (TLabel* label : {Label1, Label2, Label3}) {
    label->Alignment = taRightJustify;
    label->Transparent = true;
  }
  Panel1->BevelWidth = 3;
  // Animate1's Layout position (3, 4) is therefore relative to Panel1, not to the form.
  Animate1->Parent = Panel1;
  Animate1->StopFrame = 25;

  // A double click on the tray icon runs the enabled default item instead of its OnDblClick.
  Togglevisibility1->Default = true;
  for (TMenuItem* item : {Togglevisibility1, N1, CancelandClose1}) PopupMenu1->Add(item);

  TrayIcon1->SetIcon(StaticIconFile);
  // With TrayFrameCount 8 the frames are tray-1.png to tray-8.png, appended after any already in
  // Icons.
  for (int i = 1; i <= TrayFrameCount; ++i) TrayIcon1->Icons.push_back("tray-" + std::to_string(i) + ".png");
  TrayIcon1->PopupMenu = PopupMenu1;

  FormPlacement1->IniFileName = "Varnook.ini";
  FormPlacement1->IniSection = "Agent";
}

// A name that matches no component, or a component that is not a TControl, gives a null
// dynamic_cast and is skipped.
void TAgentWindow::LayOut() {
  for (const TPlace& place : Layout)
    if (auto* control = dynamic_cast<TControl*>(FindComponent(place.name)))
      control->SetBounds(place.left, place.top, place.width, place.height);
}

void TAgentWindow::FillTexts() {
  // Fonts is replaced, not appended to: LanguageCount copies of LanguageFont, one per language;
  // Rows becomes a copy of Texts.
  LangTable1->Fonts.assign(LanguageCount, LanguageFont);
  LangTable1->Rows = Texts;
}
