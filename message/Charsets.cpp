/*
 * Builds, on first use, one table of the charsets whose code page is installed, and answers
 * lookups on it. Lookups go by index for name, label and code page, by code page, and by name
 * through an exact and a loose map that both also hold the aliases. The table is a function-local
 * static, so C++ builds it once even when first calls run concurrently. It never changes
 * afterwards, which lets readers use it without its lock. Indices are positions in the built
 * table, not in kRows.
 */
#include "message/Charsets.h"

#include <string>
#include <unordered_map>

#include "platform/CodePage.h"

namespace {

// One candidate charset: its lower-case name, its code page, and the label CharsetLabel returns as
// it stands.
struct Row {
  const char* name;
  uint32_t codePage;
  const char* label;
};

// Some names share a code page (gb2312 and windows-936, koi8-r and koi8-ru); a lookup by code page
// finds the first such row present.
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


// Other names of the table's charsets: the names and aliases of the IANA
// character-sets registry, and the vendor spellings mail is found with.
struct Alias {
  // Another spelling, turned into a key by KeyOf like the names, so its case, and in the loose map
  // its punctuation, do not matter.
  const char* alias;
  const char* name;  // a name of the table
};

// An alias whose target row was left out, because its code page is not installed, is dropped with
// that row.
const Alias kAliases[] = {
    {"csbig5", "big5"}, {"big-5", "big5"}, {"cn-big5", "big5"}, {"x-x-big5", "big5"}, {"cp950", "big5"},
    {"ms950", "big5"},
    {"csgb2312", "gb2312"}, {"euc-cn", "gb2312"}, {"euccn", "gb2312"}, {"x-euc-cn", "gb2312"},
    {"gb_2312-80", "gb2312"}, {"gb2312-80", "gb2312"}, {"gb2312-1980", "gb2312"}, {"iso-ir-58", "gb2312"},
    {"chinese", "gb2312"}, {"csiso58gb231280", "gb2312"},
    {"cseuckr", "euc-kr"}, {"euckr", "euc-kr"},
    {"extended_unix_code_packed_format_for_japanese", "euc-jp"}, {"cseucpkdfmtjapanese", "euc-jp"},
    {"eucjp", "euc-jp"}, {"ujis", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"csiso2022kr", "iso-2022-kr"},
    {"iso_8859-1:1987", "iso-8859-1"}, {"iso-ir-100", "iso-8859-1"}, {"iso_8859-1", "iso-8859-1"},
    {"latin1", "iso-8859-1"}, {"l1", "iso-8859-1"}, {"ibm819", "iso-8859-1"}, {"cp819", "iso-8859-1"},
    {"csisolatin1", "iso-8859-1"}, {"iso8859-1", "iso-8859-1"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"latin2", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"csisolatin2", "iso-8859-2"}, {"iso8859-2", "iso-8859-2"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"latin3", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"csisolatin3", "iso-8859-3"}, {"iso8859-3", "iso-8859-3"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"latin4", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"csisolatin4", "iso-8859-4"}, {"iso8859-4", "iso-8859-4"},
    {"iso_8859-5:1988", "iso-8859-5"}, {"iso-ir-144", "iso-8859-5"}, {"iso_8859-5", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"}, {"csisolatincyrillic", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"},
    {"iso_8859-6:1987", "iso-8859-6"}, {"iso-ir-127", "iso-8859-6"}, {"iso_8859-6", "iso-8859-6"},
    {"ecma-114", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"arabic", "iso-8859-6"},
    {"csisolatinarabic", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"},
    {"iso_8859-7:1987", "iso-8859-7"}, {"iso-ir-126", "iso-8859-7"}, {"iso_8859-7", "iso-8859-7"},
    {"elot_928", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"},
    {"csisolatingreek", "iso-8859-7"}, {"iso8859-7", "iso-8859-7"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"hebrew", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"iso8859-8", "iso-8859-8"},
    {"iso_8859-9:1989", "iso-8859-9"}, {"iso-ir-148", "iso-8859-9"}, {"iso_8859-9", "iso-8859-9"},
    {"latin5", "iso-8859-9"}, {"l5", "iso-8859-9"}, {"csisolatin5", "iso-8859-9"}, {"iso8859-9", "iso-8859-9"},
    {"tis-620", "iso-8859-11"}, {"cstis620", "iso-8859-11"}, {"iso_8859-11", "iso-8859-11"},
    {"iso8859-11", "iso-8859-11"}, {"windows-874", "iso-8859-11"}, {"cswindows874", "iso-8859-11"},
    {"cp874", "iso-8859-11"},
    {"csiso885913", "iso-8859-13"}, {"iso_8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"},
    {"latin7", "iso-8859-13"}, {"l7", "iso-8859-13"},
    {"iso_8859-15", "iso-8859-15"}, {"latin-9", "iso-8859-15"}, {"csiso885915", "iso-8859-15"},
    {"latin9", "iso-8859-15"}, {"l9", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"cskoi8r", "koi8-r"},
    {"shift_jis", "shift-jis"}, {"ms_kanji", "shift-jis"}, {"csshiftjis", "shift-jis"},
    {"windows-31j", "shift-jis"}, {"cswindows31j", "shift-jis"}, {"sjis", "shift-jis"}, {"x-sjis", "shift-jis"},
    {"cp932", "shift-jis"}, {"ms932", "shift-jis"},
    {"iso-ir-6", "us-ascii"}, {"ansi_x3.4-1968", "us-ascii"}, {"ansi_x3.4-1986", "us-ascii"},
    {"iso_646.irv:1991", "us-ascii"}, {"iso646-us", "us-ascii"}, {"us", "us-ascii"}, {"ibm367", "us-ascii"},
    {"cp367", "us-ascii"}, {"csascii", "us-ascii"}, {"ascii", "us-ascii"},
    {"csutf7", "utf-7"}, {"unicode-1-1-utf-7", "utf-7"},
    {"csutf8", "utf-8"}, {"utf8", "utf-8"}, {"unicode-1-1-utf-8", "utf-8"},
    {"gbk", "windows-936"}, {"cp936", "windows-936"}, {"ms936", "windows-936"}, {"csgbk", "windows-936"},
    {"cswindows1250", "windows-1250"}, {"cp1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cswindows1251", "windows-1251"}, {"cp1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"cswindows1252", "windows-1252"}, {"cp1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cswindows1253", "windows-1253"}, {"cp1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cswindows1254", "windows-1254"}, {"cp1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cswindows1255", "windows-1255"}, {"cp1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cswindows1256", "windows-1256"}, {"cp1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cswindows1257", "windows-1257"}, {"cp1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cswindows1258", "windows-1258"}, {"cp1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
};

// Charset names longer than this are no name of the table.
constexpr size_t kMaxNameLength = 64;

// A name in lower case; with loose set, also without the punctuation that
// spellings of one name differ in ("ISO_8859-1", "iso8859-1", "UTF8").
bool KeyOf(const char* name, bool loose, std::string& key) {
  // "ISO_8859-1" gives "iso_8859-1" strictly and "iso88591" loosely. Only ASCII capitals are
  // lowered; other bytes are kept unchanged.
  key.clear();
  for (const char* p = name; *p != 0; ++p) {
    // The limit counts kept characters, so skipped punctuation does not use it up; a key that
    // would grow past it fails the whole lookup.
    if (key.size() >= kMaxNameLength) return false;
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (loose && (c == '-' || c == '_' || c == ' ' || c == '.' || c == ':')) continue;
    key.push_back(c);
  }
  // An empty name fails too, as does a loose name made only of punctuation.
  return !key.empty();
}

class Table {
 public:
  Table() {
    for (const Row& row : kRows) {
      // Leaving rows out shifts the later indices, so an index holds only for the table built in
      // this process.
      if (!platform::IsCodePageInstalled(row.codePage)) continue;
      CharsetItemStruct item;
      item.name = row.name;
      item.codePage = row.codePage;
      item.label = row.label;
      items.Add(item);
    }
    // Exact names first (the first row of a name wins), then the aliases of
    // the rows present, then the same names spelt loosely.
    std::string key;
    // emplace never replaces an existing key, so the order of the passes sets priority. An alias
    // can never take over a row name, and a later row with the same key loses to the earlier one.
    for (int32_t i = 0; i < items.Count(); ++i) {
      if (KeyOf(items[i].name, false, key)) exact.emplace(key, i);
    }
    for (const Alias& alias : kAliases) {
      // The target is found under the row's own name, which works because every row name is
      // already its own strict key.
      auto row = exact.find(alias.name);
      if (row != exact.end() && KeyOf(alias.alias, false, key)) exact.emplace(key, row->second);
    }
    for (int32_t i = 0; i < items.Count(); ++i) {
      // Loosely, "iso-8859-1", "iso_8859-1" and "iso8859-1" all become "iso88591", and the row
      // name's key is stored before any alias's.
      if (KeyOf(items[i].name, true, key)) loose.emplace(key, i);
    }
    for (const Alias& alias : kAliases) {
      auto row = exact.find(alias.name);
      if (row != exact.end() && KeyOf(alias.alias, true, key)) loose.emplace(key, row->second);
    }
  }
  // Tries the strict key, then the loose one. "UTF_8" misses strictly but loosely becomes "utf8",
  // the key of row utf-8. "Latin-1" loosely becomes "latin1", the alias of iso-8859-1. A name with
  // no match, or one too long, gives -1.
  int32_t Find(const char* name) const {
    std::string key;
    if (KeyOf(name, false, key)) {
      auto hit = exact.find(key);
      if (hit != exact.end()) return hit->second;
    }
    if (KeyOf(name, true, key)) {
      auto hit = loose.find(key);
      if (hit != loose.end()) return hit->second;
    }
    return -1;
  }
  GVector<CharsetItemStruct> items;
  // Both maps hold indices into items, so they stay valid only because items never changes.
  std::unordered_map<std::string, int32_t> exact;
  std::unordered_map<std::string, int32_t> loose;
};

const Table& TheTable() {
  static const Table table;
  return table;
}

// The table never changes once built, so it is read without its lock.
const CharsetItemStruct* At(int32_t index) {
  const auto& items = TheTable().items;
  // Any index outside the built table, -1 included, gives null, which the callers turn into an
  // empty string or 0.
  if (index < 0 || index >= static_cast<int32_t>(items.end() - items.begin())) return nullptr;
  return items.begin() + index;
}

}  // namespace

const GVector<CharsetItemStruct>& CharsetTable() { return TheTable().items; }

// Counts by pointer difference instead of Count, so the call takes no lock on the vector.
int32_t CharsetCount() { return static_cast<int32_t>(TheTable().items.end() - TheTable().items.begin()); }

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
  // Returns 0 for an index outside the table, which is also what CharsetCodePageOf gives for an
  // unknown name.
  return item ? item->codePage : 0;
}

int32_t CharsetIndexOf(const char* name) {
  // A null name returns -1 before the table is built or searched.
  if (name == nullptr) return -1;
  // The table is never changed after it is built, so it is read unlocked.
  return TheTable().Find(name);
}

uint32_t CharsetCodePageOf(const char* name) { return CharsetCodePage(CharsetIndexOf(name)); }

// Scans linearly and returns the first row with the code page: 936 gives gb2312's index, never
// windows-936's, when both are installed.
int32_t CharsetIndexOfCodePage(uint32_t codePage) {
  const auto& items = TheTable().items;
  int32_t index = 0;
  for (const CharsetItemStruct& item : items) {
    if (item.codePage == codePage) return index;
    ++index;
  }
  return -1;
}

// Names the row for the system's ANSI code page; the result is empty when no installed row has it.
GString SystemCharset() { return CharsetName(CharsetIndexOfCodePage(platform::AnsiCodePage())); }

// For utf-8 the result is the label in double quotes, a space, then "[UTF-8]", the name in upper
// case; an index outside the table gives "".
GString CharsetDisplayName(int32_t index) {
  const CharsetItemStruct* item = At(index);
  if (item == nullptr) return GString();
  GString upper = item->name;
  upper.ToUpper();
  return "\"" + item->label + "\" [" + upper + "]";
}
