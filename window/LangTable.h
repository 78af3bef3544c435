// TLangTable: the texts of a form in several languages. Each row holds a key and one text
// per language; an empty text falls back to language 0. Applying a language sets the
// form's font from the language's font entry ("name,character set"), then walks the rows:
// "%Form%" sets the form's caption, a key of a double quote + "." + property sets that
// property of the component named in the row above (Hint of a tray icon), and any other
// key names a component, whose text it sets by kind (a text control's caption, a menu
// item's caption; kinds without a text are left as they are).
#pragma once
#include <string>
#include <vector>

#include "platform/Component.h"

class TForm;

struct TLangRow {
  std::string Key;
  std::vector<std::string> Texts;  // one per language; missing ones count as empty
};

class TLangTable : public TComponent {
 public:
  explicit TLangTable(TForm* owner);

  // Applies language 0.
  void AfterLoad() override;

  int ActiveLanguage() const { return active_; }
  // Applies language n; a number outside the table shows an information box and keeps
  // the language that is active.
  void SetActiveLanguage(int n);
  int LanguageCount() const { return static_cast<int>(Fonts.size()); }
  // The row's text in language n, or its language 0 text when that one is empty.
  static std::string TextOf(const TLangRow& row, int n);

  std::vector<std::string> Fonts;  // the font entry of each language
  std::vector<TLangRow> Rows;

 private:
  void Apply(int n);
  void ApplyFont(const std::string& entry);
  void ApplyText(TComponent* component, const std::string& text);
  void ApplyProperty(TComponent* component, const std::string& property, const std::string& text);

  TForm& form_;
  int active_ = 0;
};
