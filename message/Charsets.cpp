#include "message/Charsets.h"

#include "platform/CodePage.h"

namespace {

struct Row {
  const char* name;
  uint32_t codePage;
  const char* label;
};

const Row kRows[] = {
    {"big5", 950, "#1033380#Cinese tradizionale"},
    {"gb2312", 936, "#1033390#Cinese semplificato"},
    {"euc-kr", 51949, "#1033400#Coreano (EUC)"},
    {"euc-jp", 51932, "#1033410#Giapponese (EUC)"},
    {"iso-2022-jp", 50220, "#1033420#Giapponese (JIS)"},
    {"iso-2022-kr", 50225, "#1033430#Coreano"},
    {"iso-8859-1", 28591, "#1033440#Europa - Occidente (Latino 1)"},
    {"iso-8859-2", 28592, "#1033450#Europa - Centro e Oriente (Latino 2)"},
    {"iso-8859-3", 28593, "#1033460#Europa - Meridione (Latino 3)"},
    {"iso-8859-4", 28594, "#1033470#Europa - Settentrione (Latino 4)"},
    {"iso-8859-5", 28595, "#1033480#Cirillico (ISO)"},
    {"iso-8859-6", 28596, "#1033490#Arabo"},
    {"iso-8859-7", 28597, "#1033500#Europa - Greco"},
    {"iso-8859-8", 28598, "#1033510#Ebraico"},
    {"iso-8859-9", 28599, "#1033520#Europa - Turco (Latino 5)"},
    {"iso-8859-11", 874, "#1033530#Thailandese"},
    {"iso-8859-13", 28603, "#1033540#Europa - Baltico (Latino 7)"},
    {"iso-8859-15", 28605, "#1033550#Europa - Occidente (Latino 9)"},
    {"koi8-r", 20866, "#1033705#Cirillico (KOI8-R)"},
    {"koi8-ru", 20866, "#1033710#Cirillico (KOI8-RU)"},
    {"shift-jis", 932, "#1033570#Giapponese (Shift-JIS)"},
    {"us-ascii", 20127, "#1033580#Inglese"},
    {"utf-7", 65000, "#1033590#Universale (Unicode 7 bit)"},
    {"utf-8", 65001, "#1033600#Universale (Unicode 8 bit)"},
    {"windows-936", 936, "#1033610#Cinese semplificato (Windows)"},
    {"windows-1250", 1250, "#1033620#Europa - Centro e Oriente (Windows)"},
    {"windows-1251", 1251, "#1033630#Cirillico (Windows)"},
    {"windows-1252", 1252, "#1033640#Europa - Occidente (Windows)"},
    {"windows-1253", 1253, "#1033650#Europa - Greco (Windows)"},
    {"windows-1254", 1254, "#1033660#Europa - Turco (Windows)"},
    {"windows-1255", 1255, "#1033670#Ebraico (Windows)"},
    {"windows-1256", 1256, "#1033680#Arabo (Windows)"},
    {"windows-1257", 1257, "#1033690#Europa - Baltico (Windows)"},
    {"windows-1258", 1258, "#1033700#Vietnamita (Windows)"},
};

class Table {
 public:
  Table() {
    for (const Row& row : kRows) {
      if (!platform::IsCodePageInstalled(row.codePage)) continue;
      CharsetItemStruct item;
      item.name = row.name;
      item.codePage = row.codePage;
      item.label = row.label;
      items.Add(item);
    }
  }
  GVector<CharsetItemStruct> items;
};

const Table& TheTable() {
  static const Table table;
  return table;
}

const CharsetItemStruct* At(int32_t index) {
  const auto& items = TheTable().items;
  if (index < 0 || index >= items.Count()) return nullptr;
  return items.begin() + index;
}

}  // namespace

const GVector<CharsetItemStruct>& CharsetTable() { return TheTable().items; }

int32_t CharsetCount() { return TheTable().items.Count(); }

GString CharsetName(int32_t index) {
  const CharsetItemStruct* item = At(index);
  return item ? item->name : GString();
}

GString CharsetLabel(int32_t index) {
  const CharsetItemStruct* item = At(index);
  return item ? item->label : GString();
}

uint32_t CharsetCodePage(int32_t index) {
  const CharsetItemStruct* item = At(index);
  return item ? item->codePage : 0;
}

int32_t CharsetIndexOf(const char* name) {
  if (name == nullptr) return -1;
  // The table is never changed after it is built, so it is read unlocked.
  const auto& items = TheTable().items;
  int32_t index = 0;
  for (const CharsetItemStruct& item : items) {
    if (item.name.EqualsNoCase(name)) return index;
    ++index;
  }
  return -1;
}

uint32_t CharsetCodePageOf(const char* name) { return CharsetCodePage(CharsetIndexOf(name)); }

int32_t CharsetIndexOfCodePage(uint32_t codePage) {
  const auto& items = TheTable().items;
  int32_t index = 0;
  for (const CharsetItemStruct& item : items) {
    if (item.codePage == codePage) return index;
    ++index;
  }
  return -1;
}

GString SystemCharset() { return CharsetName(CharsetIndexOfCodePage(platform::AnsiCodePage())); }

GString CharsetDisplayName(int32_t index) {
  const CharsetItemStruct* item = At(index);
  if (item == nullptr) return GString();
  GString upper = item->name;
  upper.ToUpper();
  return "\"" + item->label + "\" [" + upper + "]";
}
