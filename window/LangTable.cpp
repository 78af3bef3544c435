/*
 * Applies one language's texts to the form: first the font from Fonts, then each row in order.
 * Between rows it carries previous, the component that the last plain key named. AfterLoad applies
 * language 0, and SetActiveLanguage checks the range first.
 */
#include "window/LangTable.h"

#include "platform/System.h"
#include "platform/Text.h"
#include "window/Control.h"
#include "window/DisplayBackend.h"
#include "window/Form.h"
#include "window/PopupMenu.h"
#include "window/TrayIcon.h"

namespace {
constexpr const char* FormKey = "%Form%";
constexpr const char* SameComponentPrefix = "\".";
}  // namespace

TLangTable::TLangTable(TForm* owner) : TComponent(owner), form_(*owner) {}

void TLangTable::AfterLoad() { Apply(0); }

void TLangTable::SetActiveLanguage(int n) {
  if (n < 0 || n >= LanguageCount()) {
    MessageBox("Value must not be higher than\rnumber of available languages.", "Information",
               MB_CANCELONLY | MB_ICONINFORMATION);
    return;
  }
  Apply(n);
}

std::string TLangTable::TextOf(const TLangRow& row, int n) {
  // An index past the row's Texts counts as empty, so a short row falls back to language 0; Texts
  // {"Open"} with n 2 gives "Open".
  auto text = [&row](int i) { return i < static_cast<int>(row.Texts.size()) ? row.Texts[i] : std::string(); };
  std::string own = text(n);
  return own.empty() ? text(0) : own;
}

void TLangTable::Apply(int n) {
  // With no Fonts entry for n, as when Fonts is empty at AfterLoad, the font stays as it is while
  // the rows still apply.
  if (n < LanguageCount()) ApplyFont(Fonts[n]);
  TComponent* previous = nullptr;
  for (const TLangRow& row : Rows) {
    std::string text = TextOf(row, n);
    if (row.Key == FormKey) {
      form_.SetCaption(text);
      previous = nullptr;
    } else if (row.Key.starts_with(SameComponentPrefix)) {
      // substr(2) drops the quote and the dot, leaving the property name, so a "Hint" row reaches
      // ApplyProperty.
      ApplyProperty(previous, row.Key.substr(2), text);
    } else {
      previous = form_.FindComponent(row.Key);
      ApplyText(previous, text);
    }
  }
  active_ = n;
}

void TLangTable::ApplyFont(const std::string& entry) {
  size_t comma = entry.find(',');
  form_.Font.Name = entry.substr(0, comma);
  // Without a comma only the name changes; a character set that does not parse keeps the current
  // one.
  if (comma != std::string::npos) form_.Font.Charset = StrToIntDef(entry.substr(comma + 1), form_.Font.Charset);
}

void TLangTable::ApplyText(TComponent* component, const std::string& text) {
  if (auto* control = dynamic_cast<TTextControl*>(component)) control->SetCaption(text);
  if (auto* item = dynamic_cast<TMenuItem*>(component)) item->Caption = text;
}

void TLangTable::ApplyProperty(TComponent* component, const std::string& property, const std::string& text) {
  if (!SameText(property, "Hint")) return;
  if (auto* tray = dynamic_cast<TTrayIcon*>(component)) tray->SetHint(text);
}
