/*
 * Translates interface texts written as "#id#default" through a table of id/text items loaded from
 * language files. LoadLanguageFile parses "[section]" headers and "id=text" lines into GBabeleItem
 * entries under the table's lock. Translate splits a key with ParseKey, looks the id up and falls
 * back to the default text. TranslateDialog and TranslateMenu apply it to dialog controls and menu
 * items. A process-wide table set by SetProcessTexts serves the static TranslateText, and
 * ListLanguages loads only the header of each language file to read its names.
 */
#include "foundation/GBabele.h"

#include <atomic>
#include <cstring>
#include <new>

#include "foundation/GFile.h"
#include "platform/File.h"

namespace {

// atoi-like: blanks, an optional sign, then digits; 0 when there are none.
int32_t ParseId(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    // Clamped at 0x7FFFFFFF so a long digit run cannot overflow: "-99999999999" gives -2147483647.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

GString LineError(const char* what, int32_t line) { return GString(what) + GString(line); }

}  // namespace

bool GBabele::ParseKey(const char* text, int32_t& id, const char*& defaultText) {
  // "#12#Save" gives id 12, and defaultText points at "Save" inside text, valid only while text
  // lives. "#abc#X" gives id 0; text without a second '#' is not a key.
  if (text == nullptr || text[0] != '#') return false;
  const char* second = std::strchr(text + 1, '#');
  if (second == nullptr) return false;
  id = ParseId(text + 1, second);
  defaultText = second + 1;
  return true;
}

GString GBabele::Translate(const char* text) const {
  int32_t id = 0;
  const char* fallback = nullptr;
  if (!ParseKey(text, id, fallback)) return GString(text);
  GString found;
  // Id 0 is never looked up, so "#0#X" and "#x#X" always give "X"; non-keys come back unchanged.
  if (id != 0 && Lookup(id, found)) return found;
  return GString(fallback);
}

bool GBabele::TranslateInPlace(GString& text) const {
  GString translated = Translate(text);
  // False when the translation equals the original, so callers can skip setting text that would
  // not change.
  if (translated == text.Buffer()) return false;
  text = translated;
  return true;
}

bool GBabele::Lookup(int32_t id, GString& text) const {
  // Linear search under the table's lock; the first item with the id wins.
  GLockGuard hold(*this);
  for (const GBabeleItem* item : *this) {
    if (item->id == id) {
      text = item->text;
      return true;
    }
  }
  return false;
}

GString GBabele::LoadLanguageFile(const char* path, bool headerOnly) {
  GFile file;
  if (!file.Open(path, 0)) {
    char buffer[256];
    return GString(platform::ErrorText(platform::LastError(), buffer, sizeof buffer)) + ": " + path;
  }
  GLockGuard hold(*this);
  // When the table starts empty, every item is added, duplicate ids included. When it already
  // holds items, ids present are kept and the file's are skipped, so the first loaded file takes
  // precedence.
  const bool appendAll = Count() == 0;
  int32_t lineNumber = 0;
  int32_t sections = 0;
  GString line;
  for (;;) {
    bool end = false;
    if (!file.ReadLine(line, end)) {
      char buffer[256];
      return GString(platform::ErrorText(platform::LastError(), buffer, sizeof buffer));
    }
    if (end) break;
    ++lineNumber;
    // Lines are not trimmed: only empty and ';' lines are skipped, so a line with a leading blank
    // is read as an item and needs '='.
    if (line.IsEmpty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (!line.EndsWith("]")) return LineError("Missing ']' in line: ", lineNumber);
      GString name = line.Mid(1, line.Length() - 2);
      name.Trim();
      if (name.IsEmpty() || name == " ") return LineError("Empty section in line: ", lineNumber);
      // With headerOnly, reading stops at the second section header, so only the first section is
      // loaded.
      if (++sections == 2 && headerOnly) break;
      continue;
    }
    int32_t eq = line.Find("=");
    if (eq < 0) return LineError("Missing '=' in line: ", lineNumber);
    int32_t id = ParseId(line.Buffer(), line.Buffer() + eq);
    GString text = line.Mid(eq + 1);
    if (text.IsEmpty()) return LineError("Empty item in line: ", lineNumber);
    // The markers {tab} and {crlf} become a tab and a newline.
    text.Replace("{tab}", "\t").Replace("{crlf}", "\n");
    GString existing;
    if (!appendAll && Lookup(id, existing)) continue;
    GBabeleItem* item = new (std::nothrow) GBabeleItem(id, text);
    // On failure the function returns at once, and items added before this line stay in the table.
    if (item == nullptr || Add(item) < 0) {
      delete item;
      return GString("Out of memory");
    }
  }
  return GString();
}

GString GBabele::EnglishName(const char* fallback) const {
  GString text;
  // An empty table skips the lookup and gives fallback.
  if (Count() > 0 && Lookup(kEnglishNameId, text)) return text;
  return GString(fallback);
}

GString GBabele::AboutText(const char* fallback) const {
  GString text;
  if (Count() > 0 && Lookup(kAboutTextId, text)) return text;
  return GString(fallback);
}

GString GBabele::LocalName(const char* fallback) const {
  if (Count() == 0) return GString(fallback);
  GString text;
  // An empty local name counts as missing and falls back to the English name, then to fallback.
  if (Lookup(kLocalNameId, text) && !text.IsEmpty()) return text;
  return EnglishName(fallback);
}

void GBabele::TranslateDialog(GBabeleDialog& dialog) const {
  for (int32_t i = 0; i < dialog.ControlCount(); ++i) {
    GString cls = dialog.ControlClass(i);
    // Only button and static controls are translated; class names are compared without regard to
    // case.
    if (!cls.EqualsNoCase("BUTTON") && !cls.EqualsNoCase("STATIC")) continue;
    GString text = dialog.ControlText(i);
    if (TranslateInPlace(text)) dialog.SetControlText(i, text);
  }
}

void GBabele::TranslateMenu(GBabeleMenu& menu) const {
  for (int32_t i = 0; i < menu.ItemCount(); ++i) {
    GString text = menu.ItemText(i);
    // Translated text gets each '&' doubled, so it shows a literal ampersand instead of marking a
    // mnemonic. Submenus are translated whether or not the item's own text changed.
    if (TranslateInPlace(text)) menu.SetItemText(i, text.Replace("&", "&&"));
    if (GBabeleMenu* sub = menu.SubMenu(i)) TranslateMenu(*sub);
  }
}

namespace {
// The table is not owned here: whoever sets it must keep it alive until it is replaced or cleared.
std::atomic<const GBabele*> processTexts{nullptr};
}  // namespace

void GBabele::SetProcessTexts(const GBabele* texts) { processTexts = texts; }

GString GBabele::TranslateText(const char* text) {
  const GBabele* texts = processTexts.load();
  if (texts != nullptr) return texts->Translate(text);
  int32_t id = 0;
  const char* fallback = nullptr;
  // With no table set, a key still shows its default text, and plain text comes back unchanged.
  return ParseKey(text, id, fallback) ? GString(fallback) : GString(text);
}

GString GBabele::LanguageFileName(const char* language) {
  return GString("Orbel.Language.") + language + ".txt";
}

void GBabele::ListLanguages(const char* folder, GPointerVector<LanguageInfo>& languages) {
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, names)) return;
  GString base(folder);
  if (!base.IsEmpty() && !base.EndsWith("/")) base += "/";
  for (const std::string& name : names) {
    GString fileName(name.c_str());
    if (!fileName.StartsWith("Orbel.Language.") || !fileName.EndsWith(".txt") ||
        fileName.Length() <= static_cast<int32_t>(std::strlen("Orbel.Language..txt"))) {
      continue;
    }
    GBabele table;
    // A file is skipped only when loading failed and nothing was loaded; one whose first items
    // loaded before an error is still listed.
    if (!table.LoadLanguageFile(base + fileName, true).IsEmpty() && table.Count() == 0) continue;
    LanguageInfo* info = new (std::nothrow) LanguageInfo;
    if (info == nullptr) return;
    info->fileName = fileName;
    info->englishName = table.EnglishName(fileName);
    info->localName = table.LocalName(info->englishName);
    // An allocation failure stops the whole listing; an entry that Add refuses is deleted.
    if (languages.Add(info) < 0) delete info;
  }
}
