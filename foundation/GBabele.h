// Localised texts. Every text the user sees is written "#id#Italian default";
// Translate shows the loaded language's entry for id, or the default.
// Language files ("Orbel.Language.<name>.txt") hold "[section]" headers and
// "id=text" lines; ids 1, 2 and 3 are the English name, the About text and
// the local name. Up to two files are loaded; the first one loaded wins.
#pragma once

#include "foundation/GPointerVector.h"
#include "foundation/GString.h"
#include "foundation/GStringVector.h"

class GBabeleItem {
 public:
  GBabeleItem(int32_t id, const char* text) : id(id), text(text) {}
  int32_t id;
  GString text;
};

// A dialog whose controls can be translated (implemented by a front end).
class GBabeleDialog {
 public:
  virtual ~GBabeleDialog() = default;
  virtual int32_t ControlCount() = 0;
  virtual GString ControlClass(int32_t index) = 0;  // "BUTTON", "STATIC", ...
  virtual GString ControlText(int32_t index) = 0;
  virtual void SetControlText(int32_t index, const char* text) = 0;
};

// A menu whose items can be translated (implemented by a front end).
class GBabeleMenu {
 public:
  virtual ~GBabeleMenu() = default;
  virtual int32_t ItemCount() = 0;
  virtual GString ItemText(int32_t index) = 0;
  virtual void SetItemText(int32_t index, const char* text) = 0;
  virtual GBabeleMenu* SubMenu(int32_t index) = 0;  // null when none
};

class GBabele : public GPointerVector<GBabeleItem> {
 public:
  static constexpr int32_t kEnglishNameId = 1;
  static constexpr int32_t kAboutTextId = 2;
  static constexpr int32_t kLocalNameId = 3;

  // The table's text for a "#id#default" text, else the default; a text of
  // another shape comes back unchanged.
  GString Translate(const char* text) const;
  // Replaces text with its translation; true when it changed.
  bool TranslateInPlace(GString& text) const;
  // Linear search; the first entry with id wins.
  bool Lookup(int32_t id, GString& text) const;

  // Loads a language file; returns "" or the error text (with the 1-based
  // line number for a format error). Entries read before an error stay.
  // headerOnly stops at the second section header.
  GString LoadLanguageFile(const char* path, bool headerOnly);
  void Clear() { RemoveAll(); }

  GString EnglishName(const char* fallback) const;
  GString AboutText(const char* fallback) const;
  GString LocalName(const char* fallback) const;

  // Translates the BUTTON and STATIC controls of a dialog.
  void TranslateDialog(GBabeleDialog& dialog) const;
  // Translates a menu and its submenus; a "&" in a translated text is doubled
  // so that it shows as a character.
  void TranslateMenu(GBabeleMenu& menu) const;

  // The table the application loaded, for code that has no application
  // object at hand (file loaders reporting errors). Null: Italian defaults.
  static void SetProcessTexts(const GBabele* texts);
  // Translates through the process's table (the default text without one).
  static GString TranslateText(const char* text);

  // "Orbel.Language." + language + ".txt"
  static GString LanguageFileName(const char* language);

  // One available language file, read header only.
  struct LanguageInfo {
    GString fileName;
    GString localName;
    GString englishName;
  };
  // The language files in folder, sorted by file name (the built-in Italian
  // is not listed: callers add it).
  static void ListLanguages(const char* folder, GPointerVector<LanguageInfo>& languages);

  // The identifier of a "#id#" text: leading decimal digits after optional
  // blanks and sign, 0 when none. Sets defaultText to the text after the
  // second "#". False when the text has no "#id#" shape.
  static bool ParseKey(const char* text, int32_t& id, const char*& defaultText);
};
