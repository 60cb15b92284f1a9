// Filter evaluation: the rule tree against one message.
//
// Results are ordered: 0 false, 1 true, 2 no message, 3 the headers are
// needed, 4 the body is needed. An OR stops at the first true, an AND at the
// first false; otherwise the largest code seen wins, so a part still to be
// fetched outranks a plain true in an AND and a plain false in an OR.
//
// Locks: the filter list first (kind-23 lookups take it again), then each
// filter evaluated, held shared so that filters naming each other on two
// threads cannot block each other; a rule's own lock only to count a match.
// The filter's lock guards its whole rule tree.
#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addressbook/GContactList.h"
#include "config/ConfigFileIO.h"
#include "config/ConfigFilter.h"
#include "config/ConfigProfile.h"
#include "foundation/GBabele.h"
#include "message/Charsets.h"
#include "message/GInternetMessage.h"

namespace {

using Rule = ConfigFilter::Rule;

// Whether a rule of this kind tests a field of the message (its value
// against the message's text, size or addresses); any kind not known is
// false.
bool TestsAField(int32_t kind) {
  switch (kind) {
    case ConfigFilter::kPhrase:
    case ConfigFilter::kExactPhrase:
    case ConfigFilter::kGreater:
    case ConfigFilter::kLess:
    case ConfigFilter::kAnyWord:
    case ConfigFilter::kAllWords:
    case ConfigFilter::kRegex:
    case ConfigFilter::kWildcard:
    case ConfigFilter::kAddress:
    case ConfigFilter::kKnownAddress:
    case ConfigFilter::kInAddressBook:
    case ConfigFilter::kConfiguredSender:
    case ConfigFilter::kInGroup:
      return true;
    default:
      return false;
  }
}

struct CodeRow {
  int32_t code;
  const char* text;
};

constexpr CodeRow kCodeTexts[] = {
    {1, "#72055#AND"},
    {2, "#72060#OR"},
    {3, "#72250#La frase contenuta"},
    {4, "#72270#Espressione regolare"},
    {5, "#72200#Scarica e lascia sul server"},
    {6, "#72205#Scarica ed elimina dal server"},
    {7, "#72210#Elimina dal server (no cestino)"},
    {8, "#72255#Una delle parole"},
    {9, "#72260#Tutte le parole"},
    {10, "#72770#Indirizzo presente in rubrica o mittenti configurati"},
    {11, "#72065#NOT"},
    {12, "#72215#Non scaricare"},
    {13, "#72220#Aggiungi discussione a filtro"},
    {14, "#72070#Sempre VERO"},
    {15, "#72075#Sempre FALSO"},
    {16, "#72225#Aggiungi ramo discussione a filtro"},
    {17, "#72230#Ignora discussione"},
    {18, "#72235#Ignora ramo discussione"},
    {19, "#72240#Aggiungi mittente a filtro"},
    {20, "#72245#Ignora mittente"},
    {21, "#72275#Indirizzo"},
    {22, "#72265#Frase con wildcard (? e *)"},
    {23, "#72100#Controlla filtro"},
    {24, "#72295#Azione prevista della casella"},
    {25, "#72280#Indirizzo presente in rubrica"},
    {26, "#72765#Indirizzo presente tra i mittenti configurati"},
    {27, "#72860#Segna già letto"},
    {28, "#72865#Assegna etichetta"},
    {29, "#72850#Scarica nella cache"},
    {30, "#72855#Elimina dalla cache"},
    {31, "#72875#Inoltra"},
    {32, "#72890#Maggiore di"},
    {33, "#72895#Minore di"},
    {34, "#72880#La frase esatta"},
    {35, "#72885#Segna da leggere"},
    {36, "#72925#Indirizzo presente in un gruppo della rubrica"},
    {37, "("},
    {38, ")"},
};

constexpr const char* kFieldTexts[] = {
    "",
    "#72340#Anteprima",
    "#72300#Oggetto",
    "#72305#Testo",
    "#72335#Intero messaggio",
    "#72805#Mittente",
    "#72320#Destinatari (A o Cc)",
    "#72325#Oggetto o testo",
    "#72330#Message-ID o Riferimenti",
    "#72310#Destinatari (solo A)",
    "#72315#Destinatari (solo Cc)",
    "#72345#Dettagli (header)",
    "#72830#Nome allegato",
    "#72910#Dimensione (KB)",
    "Message-ID",
    "#72920#Riferimenti",
    "#72915#Età (giorni)",
    "#72900#Destinatari (Newsgroup)",
};

void UpperAscii(std::string& text) {
  char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  // Eight bytes at a step: a lane holding 'a'..'z' loses 0x20, others stay.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t ascii = ~w & 0x8080808080808080ULL;                     // lanes below 0x80
    const uint64_t aboveA = (w & 0x7f7f7f7f7f7f7f7fULL) + 0x1f1f1f1f1f1f1f1fULL;  // lane >= 'a'
    const uint64_t aboveZ = (w & 0x7f7f7f7f7f7f7f7fULL) + 0x0505050505050505ULL;  // lane > 'z'
    const uint64_t lower = ascii & aboveA & ~aboveZ & 0x8080808080808080ULL;
    w -= lower >> 2;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) {
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 'a' + 'A');
  }
}

// A decimal number with an optional sign and fraction ("." or ","); what
// follows it is ignored and a text without digits reads as 0.
double ReadDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  double value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  if (*p == '.' || *p == ',') {
    double scale = 0.1;
    for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) value += (*p - '0') * scale;
  }
  return negative ? -value : value;
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsDate(const platform::SystemTime& t) { return t.year != 0 && t.month >= 1 && t.month <= 12 && t.day >= 1; }

int64_t SecondsOf(const platform::SystemTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

int64_t DayOf(const platform::SystemTime& t) { return DaysFromCivil(t.year, t.month, t.day); }

// A rule's date: "YYYY-MM-DD", else any date the message parser reads.
platform::SystemTime ReadDate(const char* text) {
  platform::SystemTime t;
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text, "%4d-%2d-%2d%c", &y, &m, &d, &tail) >= 3 && y > 0 && m >= 1 && m <= 12 && d >= 1 &&
      d <= 31) {
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(m);
    t.day = static_cast<uint16_t>(d);
    return t;
  }
  return GInternetMessage::ParseDate(text);
}

// The wildcard phrase as a pattern: the bytes of "\.[]^$+{}" escaped (the
// backslash first), then "?" any byte and "*" any run.
std::string WildcardPattern(const std::string& wildcard) {
  std::string out;
  for (char c : wildcard) {
    if (std::strchr("\\.[]^$+{}", c) != nullptr && c != 0) {
      out += '\\';
      out += c;
    } else if (c == '?') {
      out += '.';
    } else if (c == '*') {
      out += ".*";
    } else {
      out += c;
    }
  }
  return out;
}

// The pattern cut into words at spaces; blank pieces are no words.
std::vector<std::string> Words(const std::string& pattern) {
  std::vector<std::string> words;
  size_t p = 0;
  while (p < pattern.size()) {
    while (p < pattern.size() && pattern[p] == ' ') ++p;
    if (p >= pattern.size()) break;
    size_t end = pattern.find(' ', p);
    if (end == std::string::npos) end = pattern.size();
    words.push_back(pattern.substr(p, end - p));
    p = end;
  }
  return words;
}

// Whether needle occurs in value; an empty value holds nothing.
bool Contains(const std::string& value, const std::string& needle) {
  return !value.empty() && value.find(needle) != std::string::npos;
}

}  // namespace

struct ConfigFilter::Rule::Derived {
  // What it was made from.
  int32_t kind = 0;
  GString text;
  bool converted = false;

  std::string pattern;  // UTF-8 when converted, upper-cased
  std::vector<std::string> words;
  double number = 0;             // the pattern read as a number
  platform::SystemTime date;     // the text read as a date
  std::string matchSource;       // kinds 4 and 22: what the matcher was given
  std::unique_ptr<GString::MatchPattern> matcher;

  bool MadeFrom(const Rule& rule, bool convert) const {
    return kind == rule.kind && converted == convert && text == rule.text;
  }
};

ConfigFilter::Rule::~Rule() {
  delete derived_.load(std::memory_order_relaxed);
  for (const Derived* old : retired_) delete old;
}

const ConfigFilter::Rule::Derived& ConfigFilter::Rule::DerivedFor(bool convertPattern) const {
  const Derived* current = derived_.load(std::memory_order_acquire);
  if (current != nullptr && current->MadeFrom(*this, convertPattern)) return *current;
  std::lock_guard<std::mutex> hold(derivedGuard_);
  current = derived_.load(std::memory_order_acquire);
  if (current != nullptr && current->MadeFrom(*this, convertPattern)) return *current;
  auto made = std::make_unique<Derived>();
  made->kind = kind;
  made->text = text;
  made->converted = convertPattern;
  made->pattern = convertPattern ? std::string(GText(SystemCharset(), text).TextAsUtf8().Buffer())
                                 : std::string(text.Buffer());
  UpperAscii(made->pattern);
  switch (kind) {
    case kAnyWord:
    case kAllWords:
      made->words = Words(made->pattern);
      break;
    case kExactPhrase:
    case kGreater:
    case kLess:
      made->number = ReadDecimal(made->pattern.c_str());
      // The rule's own text: month names are read in any case, but as written.
      made->date = ReadDate(text);
      break;
    case kRegex:
    case kWildcard:
      made->matchSource = kind == kWildcard ? WildcardPattern(made->pattern) : made->pattern;
      made->matcher = std::make_unique<GString::MatchPattern>(made->matchSource.c_str());
      break;
    default:
      break;
  }
  if (current != nullptr) retired_.push_back(current);
  derived_.store(made.get(), std::memory_order_release);
  return *made.release();
}

const char* ConfigFilter::CodeText(int32_t code) {
  for (const CodeRow& row : kCodeTexts) {
    if (row.code == code) return row.text;
  }
  return "";
}

const char* ConfigFilter::FieldText(int32_t field) {
  if (field >= 0 && field < static_cast<int32_t>(std::size(kFieldTexts))) return kFieldTexts[field];
  return field == kFieldDate ? "" : kTextUnknownField;
}

GString ConfigFilter::Describe(const Rule& rule, const ConfigProfile* profile) {
  if (!rule.description.IsEmpty()) return rule.description;
  auto tr = [profile](const char* text) {
    return profile != nullptr ? profile->Localise(text) : GBabele::TranslateText(text);
  };
  GString out;
  if ((rule.flags & kRuleNot) != 0) out = tr(CodeText(kNot)) + " ";
  GString kindText = *CodeText(rule.kind) != 0 ? tr(CodeText(rule.kind)) : GString(rule.kind);
  switch (rule.kind) {
    case kAnd:
    case kOr:
    case kNot:
    case kGroup:
    case kAlwaysTrue:
    case kAlwaysFalse:
      return out + kindText;
    case kOtherFilter:
      return out + kindText + " \"" + rule.text + "\"";
    default:
      break;
  }
  const char* field = FieldText(rule.field);
  GString fieldText = field == kTextUnknownField ? GString::Format(tr(field), rule.field) : tr(field);
  if (!fieldText.IsEmpty()) out += fieldText;
  if (!rule.secondText.IsEmpty()) out += GString(": ") + rule.secondText;
  if (!fieldText.IsEmpty() || !rule.secondText.IsEmpty()) out += " ";
  return out + kindText + " \"" + rule.text + "\"";
}

namespace {

// The byte pairs of a text, hashed to 12 bits, for telling quickly that a
// phrase cannot occur in it (a phrase's pairs must all be there).
inline uint32_t PairKey(unsigned char a, unsigned char b) { return ((a & 0x3fu) << 6) | (b & 0x3fu); }

// The pair keys a plan asks about in one text slot, each given one bit of
// a word: for each byte, the bits of the keys it begins and of those it
// ends, so that the keys of a pair are the bits both give. A lower-case
// letter gives what its upper case gives.
struct SlotKeys {
  static constexpr uint32_t kRoom = 64;
  uint64_t first[256] = {};
  uint64_t second[256] = {};
};

// A field's text, made once per message and upper-cased when first searched;
// which of the pair keys the plan asks about occur in it (ignoring case),
// told when a phrase asks first.
struct TextSlot {
  std::string text;
  bool made = false;
  bool upper = false;  // text is upper-cased
  bool pairsMade = false;
  uint64_t present = 0;             // the bits of the keys that occur
  const SlotKeys* keys = nullptr;   // nullptr: every key may occur

  __attribute__((noinline)) void MakePairs() {
    pairsMade = true;
    if (keys == nullptr) {
      present = ~uint64_t{0};
      return;
    }
    uint64_t bits = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n >= 2) {
      const uint64_t* first = keys->first;
      const uint64_t* second = keys->second;
      uint64_t before = first[p[0]];
      size_t i = 1;
      // Two pairs at a step.
      for (; i + 1 < n; i += 2) {
        bits |= (before & second[p[i]]) | (first[p[i]] & second[p[i + 1]]);
        before = first[p[i + 1]];
      }
      if (i < n) bits |= before & second[p[i]];
    }
    present = bits;
  }

  void Upper() {
    if (upper) return;
    UpperAscii(text);
    upper = true;
  }
};

// How rare a byte is in upper-cased text (higher: rarer), by English
// letter frequency; digits and punctuation count as rare, the space as common.
int Rarity(unsigned char c) {
  static constexpr char kCommonFirst[] = " ETAOINSRHLDCUMFPGWYBVKXJQZ";
  const char* at = c != 0 ? std::strchr(kCommonFirst, c) : nullptr;
  return at != nullptr ? static_cast<int>(at - kCommonFirst) : 32;
}

// A phrase looked for in many texts: the phrase and the keys of its rarest
// distinct pairs (enough to rule out most texts; the search decides).
struct Literal {
  static constexpr size_t kMaxKeys = 4;
  std::string text;
  uint16_t keys[kMaxKeys] = {};
  uint32_t keyCount = 0;
  uint64_t need = 0;  // the bits of keys in the slot it is looked for in

  explicit Literal(std::string phrase) : text(std::move(phrase)) {
    std::vector<std::pair<int, uint16_t>> all;
    for (size_t i = 1; i < text.size(); ++i) {
      const auto a = static_cast<unsigned char>(text[i - 1]), b = static_cast<unsigned char>(text[i]);
      const auto key = static_cast<uint16_t>(PairKey(a, b));
      if (std::none_of(all.begin(), all.end(), [key](const auto& k) { return k.second == key; })) {
        all.emplace_back(Rarity(a) + Rarity(b), key);
      }
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& k : all) {
      if (keyCount == kMaxKeys) break;
      keys[keyCount++] = k.second;
    }
  }
};

// False when a pair of literal is missing from slot's text (so the text
// cannot hold literal); true when it may hold it.
inline __attribute__((always_inline)) bool MayContain(TextSlot& slot, const Literal& literal) {
  if (!slot.pairsMade) slot.MakePairs();
  return (slot.present & literal.need) == literal.need;
}

// ContainsLiteral for a text made in slot.
inline __attribute__((always_inline)) bool SlotContains(TextSlot& slot, const Literal& literal) {
  if (!MayContain(slot, literal)) return false;
  slot.Upper();
  return !slot.text.empty() && slot.text.find(literal.text) != std::string::npos;
}

// Contains (below) with the pairs of slot, when there is one, ruling out
// most texts before the search.
bool ContainsLiteral(const std::string& value, TextSlot* slot, const Literal& literal) {
  if (value.empty()) return false;
  if (slot != nullptr && !MayContain(*slot, literal)) return false;
  return value.find(literal.text) != std::string::npos;
}

// The time a Date value states as written (its zone not applied), in
// seconds from the epoch, for the common form
//   [Ddd,] D Mon YYYY HH:MM[:SS] [zone] [(comment)]
// read as the message parser reads it. False for any other form or an
// impossible date: then only the parser can tell. The parser's time is this
// one moved by its zone (at most 24:59) and then by the local offset.
bool ReadWrittenDate(const char* value, int64_t& seconds) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Three letters, any case, as one number.
  auto key = [](const char* w) {
    return static_cast<uint32_t>((w[0] | 0x20) << 16 | (w[1] | 0x20) << 8 | (w[2] | 0x20));
  };
  auto three = [&](const char* w) { return letter(w[0]) && letter(w[1]) && letter(w[2]) && !letter(w[3]); };
  static constexpr uint32_t kDayKeys[] = {0x73756e, 0x6d6f6e, 0x747565, 0x776564, 0x746875, 0x667269, 0x736174};
  static constexpr uint32_t kMonthKeys[] = {0x6a616e, 0x666562, 0x6d6172, 0x617072, 0x6d6179, 0x6a756e,
                                            0x6a756c, 0x617567, 0x736570, 0x6f6374, 0x6e6f76, 0x646563};
  const char* p = value;
  // Each word must end at a blank or the end, as the parser cuts words.
  auto ends = [&](const char* q) { return *q == 0 || blank(*q); };
  auto skip = [&] {
    while (blank(*p)) ++p;
  };
  skip();
  if (three(p) && ends(p + 3)) {
    const uint32_t k = key(p);
    if (std::find(std::begin(kDayKeys), std::end(kDayKeys), k) == std::end(kDayKeys)) return false;
    p += 3;
    skip();
  }
  if (!digit(p[0])) return false;
  int d = p[0] - '0';
  p += 1;
  if (digit(p[0])) d = d * 10 + (*p++ - '0');
  if (!blank(*p)) return false;
  skip();
  if (!three(p) || !ends(p + 3)) return false;
  const uint32_t* month = std::find(std::begin(kMonthKeys), std::end(kMonthKeys), key(p));
  if (month == std::end(kMonthKeys)) return false;
  const int mo = static_cast<int>(month - kMonthKeys) + 1;
  p += 3;
  skip();
  if (!digit(p[0]) || !digit(p[1]) || !digit(p[2]) || !digit(p[3]) || p[0] == '0' || !blank(p[4])) return false;
  const int y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
  p += 4;
  skip();
  if (!digit(p[0]) || !digit(p[1]) || p[2] != ':' || !digit(p[3]) || !digit(p[4])) return false;
  const int h = (p[0] - '0') * 10 + (p[1] - '0'), mi = (p[3] - '0') * 10 + (p[4] - '0');
  int s = 0;
  p += 5;
  if (*p == ':') {
    if (!digit(p[1]) || !digit(p[2])) return false;
    s = (p[1] - '0') * 10 + (p[2] - '0');
    p += 3;
  }
  if (!ends(p)) return false;
  skip();
  // A zone: a signed word or a word of letters; it moves only the zone.
  if (*p == '+' || *p == '-' || letter(*p)) {
    const bool signed_ = *p == '+' || *p == '-';
    for (++p; !ends(p); ++p) {
      if (!signed_ && !letter(*p)) return false;
    }
    skip();
  }
  // A comment must close with the last word: the parser reads on after it.
  if (*p == '(') {
    for (;;) {
      while (!ends(p)) ++p;
      const bool closes = p[-1] == ')';
      skip();
      if (*p == 0) break;
      if (closes) return false;
    }
  }
  if (*p != 0) return false;
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  if (d < 1 || y < 1601 || d > kDaysIn[mo - 1] + (mo == 2 && leap ? 1 : 0) || h > 23 || mi > 59 || s > 60) {
    return false;
  }
  if (s == 60) s = 59;
  seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

// How far the parser's local time may lie from the written one: a zone of
// at most 24:59 and a local offset of less than a day, with room to spare.
constexpr int64_t kWrittenSlack = 3 * 86400;

// Whole days in seconds, rounded down.
int64_t FloorDays(int64_t seconds) { return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400); }

// How a pass decides a rule, chosen when the plan is made.
enum class How : uint8_t {
  kAnd,
  kOr,
  kNot,
  kTrue,
  kFalse,
  kOther,     // kind 23
  kPhrase,    // a field's text and its phrases
  kAnyWord,
  kAllWords,
  kPattern,   // the pattern's runs first, then the search
  kAddress,   // the address as a phrase first, then the addresses
  kSize,      // numbers
  kAge,
  kGeneral,   // the value taken as the filter's own evaluation takes it
};

// What a rule needs before it looks at the message.
enum class Gate : uint8_t { kNone, kBody, kHeaders, kNewsgroups };

// Text slots of a plan: one per field, then one per header name.
constexpr uint32_t kHeaderSlots = ConfigFilter::kFieldDate + 1;

// A rule as a pass keeps it: a copy taken under its filter's lock, decided
// the way its field and kind allow. A filter's rules lie in one array, each
// operator followed by its sub-rules.
struct PlanStep {
  How how = How::kFalse;
  Gate gate = Gate::kNone;
  bool negate = false;
  int32_t kind = 0;
  uint32_t end = 0;     // one past the last step of the sub-rules
  uint32_t slot = 0;    // text rules: the field, or kHeaderSlots + the header's place
  int32_t target = -1;  // kind 23: the filter named, as its place in the list
  std::vector<Literal> literals;  // phrase, words, the address, or the pattern's runs
  std::unique_ptr<Rule> leaf;     // match kinds: the rule without its sub-rules
  const Rule::Derived* derived = nullptr;
};

// A filter as a pass keeps it, current while its lock's stamp holds.
struct PlanEntry {
  ConfigFilter* filter = nullptr;
  uint64_t serial = 0;
  uint64_t stamp = 0;
  bool applies = false;    // enabled, and for the pass's mailbox
  bool continues = false;  // later filters are tried after a match
  bool leaf = false;       // one step on a field's text or the size
  bool named = false;      // a kind-23 rule of the plan names it
  std::vector<PlanStep> steps;
};

// What rules a filter out before it is evaluated: the step that decides
// it first (its only rule, or the first rule of its only AND) when that is
// a text rule whose phrases cannot all be in the text, told by the pair
// keys alone. A filter so ruled out is false, as its evaluation would give,
// with no rule before it evaluated to count.
constexpr uint32_t kMaxQuickSlots = 32;

struct QuickTest {
  enum Kind : uint8_t { kNone, kAllOf, kAnyOf };
  static constexpr uint32_t kMaxAny = 4;
  Kind kind = kNone;
  bool named = false;    // the filter's entry keeps its answer for others
  uint32_t entry = 0;    // the filter's place in the plan
  uint32_t slot = 0;
  uint32_t index = 0;    // the slot's place among the slots that tests look at
  uint64_t need = 0;                 // kAllOf: every key bit
  uint64_t any[kMaxAny] = {};        // kAnyOf: the key bits of each phrase
  uint32_t anyCount = 0;
};

// One evaluation: the message, what is known about it so far, and the
// values taken from it (each field's text is made once).
class FilterEvaluator {
 public:
  using Path = std::vector<GString>;

  FilterEvaluator(const FilterInput& input, const FilterContext& context, bool count)
      : input_(&input), context_(&context), count_(count), convertPatterns_(ConvertsPatterns()) {}
  // One evaluator for many messages (Begin names each): the buffers stay.
  FilterEvaluator(bool count, bool convertPatterns) : count_(count), convertPatterns_(convertPatterns) {}

  static bool ConvertsPatterns() {
    const GString system = SystemCharset();
    return !system.IsEmpty() && !system.EqualsNoCase("utf-8");
  }

  // Forgets what was taken from the last message.
  void Begin(const FilterInput& input, const FilterContext& context) {
    input_ = &input;
    context_ = &context;
    quickKnown_ = 0;
    // 0 is no message: kept answers from before a wrap are never taken.
    if (++message_ == 0) {
      std::fill(leafMessages_.begin(), leafMessages_.end(), 0);
      message_ = 1;
    }
    // Only the slots made for the last message need forgetting.
    for (uint32_t made = madeTexts_; made != 0; made &= made - 1) texts_[std::countr_zero(made)].made = false;
    for (uint32_t made = madeAddresses_; made != 0; made &= made - 1) addresses_[std::countr_zero(made)].made = false;
    madeTexts_ = 0;
    madeAddresses_ = 0;
    headersUsed_ = 0;
    for (TextSlot& slot : planHeaders_) slot.made = false;
    dateRead_ = false;
    ageState_ = AgeState::kUnread;
    chain_.clear();
  }

  // The plan's answer for entry index, or kSlow when only the evaluation
  // of the filter itself can tell: a rule that gives true (its match is
  // counted under the rule's lock) or one that has something to note.
  static constexpr int32_t kSlow = -1;

  // Whether test shows the filter false for this message.
  inline __attribute__((always_inline)) bool RuledOut(const QuickTest& test) {
    if (test.kind == QuickTest::kNone) return false;
    if (((quickKnown_ >> test.index) & 1) == 0) KnowQuickSlot(test);
    const uint64_t present = quickPresent_[test.index];
    if (test.kind == QuickTest::kAllOf) return (present & test.need) != test.need;
    for (uint32_t k = 0; k < test.anyCount; ++k) {
      if ((present & test.any[k]) == test.any[k]) return false;
    }
    return true;
  }

  // The keys present in the text of test's slot; a header field before the
  // headers are in may hold any (its rule asks for them).
  __attribute__((noinline)) void KnowQuickSlot(const QuickTest& test) {
    uint64_t present = ~uint64_t{0};
    if (test.slot < kHeaderSlots || input_->hasHeaders) {
      TextSlot& slot = PlanSlot(test.slot);
      if (!slot.pairsMade) slot.MakePairs();
      present = slot.present;
    }
    quickPresent_[test.index] = present;
    quickKnown_ |= uint32_t{1} << test.index;
  }

  // The answers of one-rule filters for this message, kept for the rules
  // that name them: index is the entry's place.
  void UseEntries(size_t count) {
    leafResults_.assign(count, 0);
    leafMessages_.assign(count, 0);
  }
  void KeepLeaf(size_t index, int32_t result) {
    leafResults_[index] = result;
    leafMessages_[index] = message_;
  }

  inline __attribute__((always_inline)) int32_t PlanFilter(const PlanEntry* entries, size_t index) {
    const PlanEntry& entry = entries[index];
    if (entry.leaf) {
      const int32_t result = PlanLeaf(entry.steps[0]);
      if (entry.named) KeepLeaf(index, result);
      return result;
    }
    planChain_[0] = static_cast<int32_t>(index);
    planDepth_ = 1;
    return PlanSteps(entries, entry.steps.data(), 0, static_cast<uint32_t>(entry.steps.size()), false);
  }

  // A filter of one rule on a field's text or the size: decided here, no tree.
  inline __attribute__((always_inline)) int32_t PlanLeaf(const PlanStep& step) {
    {
      int32_t result = kFilterFalse;
      if (step.gate != Gate::kNone && !GateOpen(step.gate, result)) return result;
      switch (step.how) {
        case How::kPhrase:
          result = SlotContains(PlanSlot(step.slot), step.literals[0]) ? kFilterTrue : kFilterFalse;
          break;
        case How::kAnyWord: {
          TextSlot& slot = PlanSlot(step.slot);
          for (const Literal& word : step.literals) {
            if (SlotContains(slot, word)) {
              result = kFilterTrue;
              break;
            }
          }
          break;
        }
        case How::kAllWords: {
          TextSlot& slot = PlanSlot(step.slot);
          result = kFilterTrue;
          for (const Literal& word : step.literals) {
            if (!SlotContains(slot, word)) {
              result = kFilterFalse;
              break;
            }
          }
          break;
        }
        case How::kPattern: {
          TextSlot& slot = PlanSlot(step.slot);
          for (const Literal& run : step.literals) {
            if (!MayContain(slot, run)) return step.negate ? kSlow : kFilterFalse;
          }
          result = PlanGeneral(step);
          if (result == kSlow) return kSlow;
          break;
        }
        case How::kAddress:
          if (!SlotContains(PlanSlot(step.slot), step.literals[0])) return step.negate ? kSlow : kFilterFalse;
          result = PlanGeneral(step);
          if (result == kSlow) return kSlow;
          break;
        default: {  // kSize
          const double number = input_->message->size / 1024.0;
          result = Compared(step.kind, number, number, step.derived->number);
          if (result == kSlow) return kSlow;
          break;
        }
      }
      if (step.negate) result ^= 1;
      return result == kFilterTrue ? kSlow : result;
    }
  }

  // The plan's header names, whose values take the slots from kHeaderSlots
  // on, and the pair keys it asks about in each slot (nullptr: none).
  void UseHeaders(const std::vector<GString>& names, const std::vector<std::unique_ptr<SlotKeys>>& keys) {
    planHeaderNames_ = &names;
    if (planHeaders_.size() < names.size()) planHeaders_.resize(names.size());
    auto keysOf = [&keys](size_t slot) { return slot < keys.size() ? keys[slot].get() : nullptr; };
    for (size_t i = 0; i < kHeaderSlots; ++i) {
      texts_[i].keys = keysOf(i);
      texts_[i].pairsMade = false;
    }
    for (size_t i = 0; i < planHeaders_.size(); ++i) {
      planHeaders_[i].keys = keysOf(kHeaderSlots + i);
      planHeaders_[i].pairsMade = false;
    }
  }

  // Matches of filter; mailboxName nullptr: any mailbox.
  int32_t EvaluateFilter(ConfigFilter& filter, const char* mailboxName, Path* path) {
    GSharedLockGuard hold(filter);
    if ((filter.flags & ConfigFilter::kFlagEnabled) == 0) return kFilterFalse;
    if (mailboxName != nullptr && !Names(filter, mailboxName)) return kFilterFalse;
    if (input_->message == nullptr && input_->body == nullptr) return kFilterTrue;
    chain_.push_back(&filter);
    const int32_t result = EvaluateRules(filter.rules, ConfigFilter::kOr, path);
    chain_.pop_back();
    return result;
  }

  // Whether the filter's mailbox list holds name (ignoring case); the
  // filter's lock, held, guards the list.
  static bool Names(const ConfigFilter& filter, const char* name) {
    for (const GString* mailbox : filter.mailboxes) {
      if (mailbox != nullptr && EqualNoCase(mailbox->Buffer(), name)) return true;
    }
    return false;
  }

  // GString::EqualsNoCase, inline: it runs for every filter and message.
  static bool EqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
      const char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
      const char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
      if (ca != cb) return false;
      if (ca == 0) return true;
    }
  }

 private:
  enum class ValueKind { kText, kNumber, kDate };
  struct Value {
    ValueKind kind = ValueKind::kText;
    const std::string* text = nullptr;  // upper-cased UTF-8: own, or a field's text made once
    TextSlot* slot = nullptr;           // where text was made once, when it was
    std::string own;
    int32_t field = -1;                 // text is this field's text made once; -1: own
    double number = 0;
    bool valid = true;  // a number or date that could be read
    platform::SystemTime date;
  };

  // The filter that owns rules is held: its lock guards the rule tree (every
  // change takes it exclusively), so the vectors' own locks are not taken,
  // which also lets threads evaluate one filter at the same time.
  int32_t EvaluateRules(const GPointerVector<Rule>& rules, int32_t op, Path* path) {
    int32_t result = kFilterFalse;
    bool first = true;
    if (path == nullptr) {
      for (Rule* rule : rules) {
        const int32_t r = EvaluateRule(*rule, nullptr);
        if ((op == ConfigFilter::kOr && r == kFilterTrue) || (op == ConfigFilter::kAnd && r == kFilterFalse)) return r;
        if (first || r > result) result = r;
        first = false;
      }
      return result;
    }
    Path best;
    for (Rule* rule : rules) {
      Path sub;
      const int32_t r = EvaluateRule(*rule, path != nullptr ? &sub : nullptr);
      if ((op == ConfigFilter::kOr && r == kFilterTrue) || (op == ConfigFilter::kAnd && r == kFilterFalse)) {
        if (path != nullptr) *path = std::move(sub);
        return r;
      }
      // The rule that decided: the first that asked for the most; among
      // plain answers, the last (an AND all true is decided by its last rule).
      if (first || r > result || (r == result && r <= kFilterTrue)) {
        result = r;
        if (path != nullptr) best = std::move(sub);
        first = false;
      }
    }
    if (path != nullptr) *path = std::move(best);
    return result;
  }

  int32_t EvaluateRule(Rule& rule, Path* path) {
    if (path != nullptr) path->push_back(ConfigFilter::Describe(rule, context_->profile));
    const GInternetMessage* m = input_->message;
    if (m == nullptr) return kFilterNoMessage;
    switch (rule.field) {
      case ConfigFilter::kFieldBody:
      case ConfigFilter::kFieldSubjectOrBody:
      case ConfigFilter::kFieldAttachmentName:
        if (input_->body == nullptr) return kFilterNeedsBody;
        break;
      case ConfigFilter::kFieldHeader:
        if (!input_->hasHeaders) return kFilterNeedsHeaders;
        break;
      case ConfigFilter::kFieldNewsgroups:
        if (!m->newsgroups.IsEmpty() && !input_->hasHeaders) return kFilterNeedsHeaders;
        break;
      default:
        break;
    }
    int32_t result = kFilterFalse;
    if (rule.field != ConfigFilter::kFieldNewsgroups || !m->newsgroups.IsEmpty()) {
      Path sub;
      result = Decide(rule, path != nullptr ? &sub : nullptr);
      if (path != nullptr) path->insert(path->end(), sub.begin(), sub.end());
    }
    if ((rule.flags & ConfigFilter::kRuleNot) != 0 && (result == kFilterFalse || result == kFilterTrue)) {
      result = result == kFilterTrue ? kFilterFalse : kFilterTrue;
    }
    if (result == kFilterTrue && count_) {
      GLockGuard hold(rule);
      if (rule.matchCount < kMaxStoredCount) ++rule.matchCount;
      if (IsDate(context_->now) && (!IsDate(rule.lastMatch) || Later(context_->now, rule.lastMatch))) {
        rule.lastMatch = context_->now;
      }
    }
    return result;
  }

  // The steps [begin, end) of one rule list, with AND (all) or OR.
  int32_t PlanSteps(const PlanEntry* entries, const PlanStep* steps, uint32_t begin, uint32_t end, bool all) {
    int32_t result = kFilterFalse;
    for (uint32_t i = begin; i < end;) {
      const PlanStep& step = steps[i];
      const int32_t r = PlanStepResult(entries, steps, i, step);
      // A true rule is never answered here (it is counted), so an OR never
      // stops early and an AND only at a false.
      if (r == kSlow) return kSlow;
      if (all && r == kFilterFalse) return kFilterFalse;
      if (r > result) result = r;
      i = step.end;
    }
    return result;
  }

  // EvaluateRule over a plan's step (the message is there).
  inline __attribute__((always_inline)) int32_t PlanStepResult(const PlanEntry* entries, const PlanStep* steps,
                                                               uint32_t index, const PlanStep& step) {
    int32_t result = kFilterFalse;
    if (step.gate == Gate::kNone || GateOpen(step.gate, result)) {
      result = PlanDecide(entries, steps, index, step);
      if (result == kSlow) return kSlow;
    } else if (result != kFilterFalse) {
      return result;
    }
    if (step.negate && (result == kFilterFalse || result == kFilterTrue)) result ^= 1;
    // A true rule is counted: that is for the filter's own evaluation.
    return result == kFilterTrue ? kSlow : result;
  }

  // Whether the message has what gate asks; if not, result is the part
  // needed, or false (a Newsgroups rule on a message without the field).
  bool GateOpen(Gate gate, int32_t& result) const {
    switch (gate) {
      case Gate::kNone:
        return true;
      case Gate::kBody:
        result = kFilterNeedsBody;
        return input_->body != nullptr;
      case Gate::kHeaders:
        result = kFilterNeedsHeaders;
        return input_->hasHeaders;
      case Gate::kNewsgroups:
        if (input_->message->newsgroups.IsEmpty()) {
          result = kFilterFalse;
          return false;
        }
        result = kFilterNeedsHeaders;
        return input_->hasHeaders;
    }
    return true;
  }

  inline __attribute__((always_inline)) TextSlot& PlanSlot(uint32_t slot) {
    if (slot < kHeaderSlots) {
      TextSlot& text = texts_[slot];
      return text.made ? text : MakeFieldText(static_cast<int32_t>(slot));
    }
    return PlanHeaderSlot(slot);
  }

  __attribute__((noinline)) TextSlot& PlanHeaderSlot(uint32_t slot) {
    TextSlot& header = planHeaders_[slot - kHeaderSlots];
    if (!header.made) MakeHeaderText((*planHeaderNames_)[slot - kHeaderSlots], header);
    return header;
  }

  inline __attribute__((always_inline)) int32_t PlanDecide(const PlanEntry* entries, const PlanStep* steps,
                                                           uint32_t index, const PlanStep& step) {
    switch (step.how) {
      case How::kAnd:
        return PlanSteps(entries, steps, index + 1, step.end, true);
      case How::kOr:
        return PlanSteps(entries, steps, index + 1, step.end, false);
      case How::kNot: {
        const int32_t r = PlanSteps(entries, steps, index + 1, step.end, false);
        return r == kFilterFalse ? kFilterTrue : r;
      }
      case How::kTrue:
        return kFilterTrue;
      case How::kFalse:
        return kFilterFalse;
      case How::kOther:
        return PlanOtherFilter(entries, step);
      case How::kPhrase:
        return SlotContains(PlanSlot(step.slot), step.literals[0]) ? kFilterTrue : kFilterFalse;
      case How::kAnyWord: {
        TextSlot& slot = PlanSlot(step.slot);
        for (const Literal& word : step.literals) {
          if (SlotContains(slot, word)) return kFilterTrue;
        }
        return kFilterFalse;
      }
      case How::kAllWords: {
        TextSlot& slot = PlanSlot(step.slot);
        for (const Literal& word : step.literals) {
          if (!SlotContains(slot, word)) return kFilterFalse;
        }
        return kFilterTrue;
      }
      case How::kPattern: {
        // A text without one of the pattern's runs gets no match from the
        // search either, and nothing to note.
        TextSlot& slot = PlanSlot(step.slot);
        for (const Literal& run : step.literals) {
          if (!MayContain(slot, run)) return kFilterFalse;
        }
        return PlanGeneral(step);
      }
      case How::kAddress:
        if (!SlotContains(PlanSlot(step.slot), step.literals[0])) return kFilterFalse;
        return PlanGeneral(step);
      case How::kSize: {
        const double number = input_->message->size / 1024.0;
        return Compared(step.kind, number, number, step.derived->number);
      }
      case How::kAge:
        return PlanAge(step);
      case How::kGeneral:
        return PlanGeneral(step);
    }
    return kFilterFalse;
  }

  __attribute__((noinline)) int32_t PlanAge(const PlanStep& step) {
    if (ageState_ == AgeState::kUnread) ReadAge();
    if (ageState_ == AgeState::kInvalid) return kFilterFalse;
    int32_t r = Compared(step.kind, ageLow_, ageHigh_, step.derived->number);
    if (r == kSlow) {
      // Only the parser's own reading can tell.
      ExactAge();
      if (ageState_ == AgeState::kInvalid) return kFilterFalse;
      r = Compared(step.kind, ageLow_, ageHigh_, step.derived->number);
    }
    return r;
  }

  // A number known to lie in [low, high] against wanted; kSlow when the
  // bounds cannot tell.
  static int32_t Compared(int32_t kind, double low, double high, double wanted) {
    bool yes, no;
    if (kind == ConfigFilter::kExactPhrase) {
      yes = low == wanted && high == wanted;
      no = wanted < low || wanted > high;
    } else if (kind == ConfigFilter::kGreater) {
      yes = low > wanted;
      no = high <= wanted;
    } else {
      yes = high < wanted;
      no = low >= wanted;
    }
    return yes ? kFilterTrue : no ? kFilterFalse : kSlow;
  }

  // The message's age in days, or bounds on it, from the written date when
  // it has the common form (no local time to look up), else exact.
  __attribute__((noinline)) void ReadAge() {
    if (!IsDate(context_->now)) {
      ageState_ = AgeState::kInvalid;
      return;
    }
    int64_t written = 0;
    if (!ReadWrittenDate(input_->message->date.Buffer(), written)) {
      ExactAge();
      return;
    }
    const int64_t seconds = SecondsOf(context_->now) - written;
    ageLow_ = static_cast<double>(FloorDays(seconds - kWrittenSlack));
    ageHigh_ = static_cast<double>(FloorDays(seconds + kWrittenSlack));
    ageState_ = AgeState::kBounded;
  }

  // The age as TakeValue makes it.
  __attribute__((noinline)) void ExactAge() {
    const platform::SystemTime& date = MessageDate();
    if (!IsDate(date) || !IsDate(context_->now)) {
      ageState_ = AgeState::kInvalid;
      return;
    }
    ageLow_ = ageHigh_ = static_cast<double>(FloorDays(SecondsOf(context_->now) - SecondsOf(date)));
    ageState_ = AgeState::kExact;
  }

  // A match kind over the value as TakeValue makes it.
  __attribute__((noinline)) int32_t PlanGeneral(const PlanStep& step) {
    const Rule& rule = *step.leaf;
    const Rule::Derived& derived = *step.derived;
    Value value;
    TakeValue(rule, value);
    const std::string& text = *value.text;
    // The literals' key bits are those of the step's slot, which a general
    // step has not.
    if (step.how == How::kGeneral) value.slot = nullptr;
    switch (step.kind) {
      case ConfigFilter::kPhrase:
        return ContainsLiteral(text, value.slot, step.literals[0]) ? kFilterTrue : kFilterFalse;
      case ConfigFilter::kExactPhrase:
      case ConfigFilter::kGreater:
      case ConfigFilter::kLess:
        return Compare(rule, value, derived) ? kFilterTrue : kFilterFalse;
      case ConfigFilter::kAnyWord:
        for (const Literal& word : step.literals) {
          if (ContainsLiteral(text, value.slot, word)) return kFilterTrue;
        }
        return kFilterFalse;
      case ConfigFilter::kAllWords:
        for (const Literal& word : step.literals) {
          if (!ContainsLiteral(text, value.slot, word)) return kFilterFalse;
        }
        return kFilterTrue;
      case ConfigFilter::kRegex:
      case ConfigFilter::kWildcard: {
        GString::MatchOutcome outcome;
        derived.matcher->Search(text.c_str(), -1, outcome);
        if (outcome.status == GString::MatchOutcome::kMatched) return kFilterTrue;
        return outcome.status == GString::MatchOutcome::kNoMatch ? kFilterFalse : kSlow;
      }
      case ConfigFilter::kAddress:
        // The addresses are pieces of the value and compare ignoring ASCII
        // case, so an address equal to the pattern shows in the value.
        if (!ContainsLiteral(text, value.slot, step.literals[0])) return kFilterFalse;
        return AddressRule(rule, value, derived.pattern);
      default:
        return AddressRule(rule, value, derived.pattern);
    }
  }

  __attribute__((noinline)) int32_t PlanOtherFilter(const PlanEntry* entries, const PlanStep& step) {
    if (context_->profile == nullptr || step.target < 0) return kFilterFalse;
    if (planDepth_ >= ConfigFilter::kMaxFilterDepth) return kSlow;  // noted by the filter's own evaluation
    const PlanEntry& other = entries[step.target];
    // A one-rule filter names no other, so it is never on the way to itself;
    // its answer does not change within a message.
    if (other.leaf) {
      const auto target = static_cast<size_t>(step.target);
      if (leafMessages_[target] != message_) KeepLeaf(target, PlanLeaf(other.steps[0]));
      return leafResults_[target];
    }
    if (std::find(planChain_, planChain_ + planDepth_, step.target) != planChain_ + planDepth_) return kSlow;
    planChain_[planDepth_++] = step.target;
    const int32_t result =
        PlanSteps(entries, other.steps.data(), 0, static_cast<uint32_t>(other.steps.size()), false);
    --planDepth_;
    return result;
  }

  static bool Later(const platform::SystemTime& a, const platform::SystemTime& b) {
    const int64_t sa = SecondsOf(a), sb = SecondsOf(b);
    return sa != sb ? sa > sb : a.milliseconds > b.milliseconds;
  }

  int32_t Decide(Rule& rule, Path* path) {
    switch (rule.kind) {
      case ConfigFilter::kAnd:
      case ConfigFilter::kOr:
        return EvaluateRules(rule.rules, rule.kind, path);
      case ConfigFilter::kGroup:
        return EvaluateRules(rule.rules, ConfigFilter::kOr, path);
      case ConfigFilter::kNot: {
        const int32_t r = EvaluateRules(rule.rules, ConfigFilter::kOr, path);
        return r == kFilterFalse ? kFilterTrue : r == kFilterTrue ? kFilterFalse : r;
      }
      case ConfigFilter::kAlwaysTrue:
        return kFilterTrue;
      case ConfigFilter::kAlwaysFalse:
        return kFilterFalse;
      case ConfigFilter::kOtherFilter:
        return OtherFilter(rule, path);
      default:
        if (!TestsAField(rule.kind)) return kFilterFalse;
        break;
    }
    Value value;
    TakeValue(rule, value);
    const std::string& text = *value.text;
    const Rule::Derived& derived = rule.DerivedFor(convertPatterns_);
    switch (rule.kind) {
      case ConfigFilter::kPhrase:
        return Contains(text, derived.pattern) ? kFilterTrue : kFilterFalse;
      case ConfigFilter::kExactPhrase:
      case ConfigFilter::kGreater:
      case ConfigFilter::kLess:
        return Compare(rule, value, derived) ? kFilterTrue : kFilterFalse;
      case ConfigFilter::kAnyWord:
        for (const std::string& word : derived.words) {
          if (Contains(text, word)) return kFilterTrue;
        }
        return kFilterFalse;
      case ConfigFilter::kAllWords:
        for (const std::string& word : derived.words) {
          if (!Contains(text, word)) return kFilterFalse;
        }
        return kFilterTrue;
      case ConfigFilter::kRegex:
      case ConfigFilter::kWildcard:
        return MatchPattern(rule, text, derived);
      default:
        return AddressRule(rule, value, derived.pattern);
    }
  }

  bool Compare(const Rule& rule, const Value& value, const Rule::Derived& derived) const {
    const int32_t kind = rule.kind;
    if (value.kind == ValueKind::kNumber) {
      if (!value.valid) return false;
      const double wanted = derived.number;
      return kind == ConfigFilter::kExactPhrase ? value.number == wanted
             : kind == ConfigFilter::kGreater   ? value.number > wanted
                                                : value.number < wanted;
    }
    if (value.kind == ValueKind::kDate) {
      const platform::SystemTime& wanted = derived.date;
      if (!value.valid || !IsDate(wanted)) return false;
      const int64_t a = DayOf(value.date), b = DayOf(wanted);
      return kind == ConfigFilter::kExactPhrase ? a == b : kind == ConfigFilter::kGreater ? a > b : a < b;
    }
    const int c = std::strcmp(value.text->c_str(), derived.pattern.c_str());
    return kind == ConfigFilter::kExactPhrase ? c == 0 : kind == ConfigFilter::kGreater ? c > 0 : c < 0;
  }

  int32_t MatchPattern(const Rule& rule, const std::string& text, const Rule::Derived& derived) {
    GString::MatchOutcome outcome;
    derived.matcher->Search(text.c_str(), -1, outcome);
    switch (outcome.status) {
      case GString::MatchOutcome::kMatched:
        return kFilterTrue;
      case GString::MatchOutcome::kInvalidPattern:
        Note(rule, GString("invalid pattern: ") + GString::PatternError(derived.matchSource.c_str()));
        break;
      case GString::MatchOutcome::kEndThenMore:
        Note(rule, "invalid pattern: a \"$\" met the end of the text with more pattern after it");
        break;
      case GString::MatchOutcome::kTooCostly:
        Note(rule, "the pattern needs too much work on this message; taken as not matching");
        break;
      default:
        break;
    }
    return kFilterFalse;
  }

  // A value cut into addresses: each item and its address part.
  struct Addresses {
    GStringVector items;
    std::vector<GString> addresses;
  };
  struct AddressSlot {
    Addresses list;
    bool made = false;
  };

  static void Split(const std::string& value, Addresses& out) {
    GInternetMessage::SplitAddressList(value.c_str(), out.items);
    for (int32_t i = 0; i < out.items.Count(); ++i) {
      out.addresses.push_back(GInternetMessage::ExtractAddress(out.items.At(i)));
    }
  }

  int32_t AddressRule(const Rule& rule, const Value& value, const std::string& pattern) {
    if (value.text->empty()) return kFilterFalse;
    Addresses own;
    const Addresses* list = &own;
    if (value.field >= 0) {
      AddressSlot& slot = addresses_[static_cast<size_t>(value.field)];
      if (!slot.made) {
        slot.list.items.RemoveAll();
        slot.list.addresses.clear();
        Split(*value.text, slot.list);
        slot.made = true;
        madeAddresses_ |= uint32_t{1} << value.field;
      }
      list = &slot.list;
    } else {
      Split(*value.text, own);
    }
    for (size_t i = 0; i < list->addresses.size(); ++i) {
      const char* item = list->items.At(static_cast<int32_t>(i));
      if (AddressMatches(rule.kind, item, list->addresses[i], pattern)) return kFilterTrue;
    }
    return kFilterFalse;
  }

  bool AddressMatches(int32_t kind, const char* item, const GString& address, const std::string& pattern) const {
    const GContactList* book = context_->addressBook;
    ConfigProfile* profile = context_->profile;
    auto inBook = [&] { return book != nullptr && book->FindByAddress(item) >= 0; };
    auto isSender = [&] {
      return profile != nullptr && !address.IsEmpty() &&
             profile->FindSenderByAddress(GInternetMessage::ExtractDisplayName(item), address) != nullptr;
    };
    switch (kind) {
      case ConfigFilter::kAddress:
        return !address.IsEmpty() && address.EqualsNoCase(pattern.c_str());
      case ConfigFilter::kInAddressBook:
        return inBook();
      case ConfigFilter::kConfiguredSender:
        return isSender();
      case ConfigFilter::kKnownAddress:
        return inBook() || isSender();
      case ConfigFilter::kInGroup: {
        if (book == nullptr) return false;
        GLockGuard hold(book->Entries());
        const int32_t index = book->FindByAddress(item);
        GContact* group = nullptr;
        if (index < 0 || book->FindByAlias(pattern.c_str(), &group) < 0 || group == nullptr || !group->IsGroup()) {
          return false;
        }
        return group->IsIndirectMember(*book, *book->At(index));
      }
      default:
        return false;
    }
  }

  int32_t OtherFilter(const Rule& rule, Path* path) {
    ConfigProfile* profile = context_->profile;
    if (profile == nullptr) return kFilterFalse;
    ConfigFilter* other = profile->FindFilter(rule.text);
    if (other == nullptr) return kFilterFalse;
    if (std::find(chain_.begin(), chain_.end(), other) != chain_.end()) {
      Note(rule, GString("filter \"") + other->name + "\" refers back to itself; taken as not matching");
      return kFilterFalse;
    }
    if (static_cast<int32_t>(chain_.size()) >= ConfigFilter::kMaxFilterDepth) {
      Note(rule, "filters refer to other filters too deeply; taken as not matching");
      return kFilterFalse;
    }
    chain_.push_back(other);
    GSharedLockGuard hold(*other);
    const int32_t result = EvaluateRules(other->rules, ConfigFilter::kOr, path);
    chain_.pop_back();
    return result;
  }

  void Note(const Rule& rule, const GString& text) {
    if (context_->notes == nullptr) return;
    const GString filterName = chain_.empty() ? GString() : chain_.back()->name;
    context_->notes->Add(GString("Filter \"") + filterName + "\", rule \"" +
                        ConfigFilter::Describe(rule, context_->profile) + "\": " + text);
  }

  // The text of a field, upper-cased, made once per evaluation.
  TextSlot& FieldTextOf(int32_t field) {
    TextSlot& slot = texts_[static_cast<size_t>(field)];
    if (!slot.made) MakeFieldText(field);
    slot.Upper();
    return slot;
  }

  // The text of a field as the message has it, made once per evaluation;
  // upper-cased only when a search needs it.
  __attribute__((noinline)) TextSlot& MakeFieldText(int32_t field) {
    TextSlot& slot = texts_[static_cast<size_t>(field)];
    const GInternetMessage& m = *input_->message;
    std::string& text = slot.text;
    text.clear();
    auto utf8 = [&text](const GText& t) { t.AppendTextIn("utf-8", text); };
    auto body = [this, &text] {
      if (input_->body != nullptr) text += input_->body->Buffer();
    };
    switch (field) {
      case ConfigFilter::kFieldSubject:
        utf8(m.subject);
        break;
      case ConfigFilter::kFieldBody:
        body();
        break;
      case ConfigFilter::kFieldSender:
        utf8(m.from);
        break;
      case ConfigFilter::kFieldToOrCc:
        utf8(m.to);
        text += ',';
        utf8(m.cc);
        break;
      case ConfigFilter::kFieldSubjectOrBody:
        utf8(m.subject);
        text += '\n';
        body();
        break;
      case ConfigFilter::kFieldIdOrReferences:
        text += m.messageId.Buffer();
        text += ' ';
        text += m.references.Buffer();
        break;
      case ConfigFilter::kFieldTo:
        utf8(m.to);
        break;
      case ConfigFilter::kFieldCc:
        utf8(m.cc);
        break;
      case ConfigFilter::kFieldAttachmentName:
        if (input_->attachmentNames != nullptr) {
          for (int32_t i = 0; i < input_->attachmentNames->Count(); ++i) {
            if (i > 0) text += "\\";
            text += input_->attachmentNames->At(i);
          }
        }
        break;
      case ConfigFilter::kFieldMessageId:
        text += m.messageId.Buffer();
        break;
      case ConfigFilter::kFieldReferences:
        text += m.references.Buffer();
        break;
      case ConfigFilter::kFieldNewsgroups:
        text += m.newsgroups.Buffer();
        break;
      case ConfigFilter::kFieldSizeKB:
        text += std::to_string(m.size / 1024);
        break;
      case ConfigFilter::kFieldAgeDays:
      case ConfigFilter::kFieldDate:
        text += m.date.Buffer();
        break;
      default:
        break;
    }
    slot.made = true;
    slot.upper = false;
    slot.pairsMade = false;
    madeTexts_ |= uint32_t{1} << field;
    return slot;
  }

  // The value of a named header field, upper-cased, made once per evaluation.
  TextSlot& HeaderTextOf(const GString& name) {
    for (size_t i = 0; i < headersUsed_; ++i) {
      if (headers_[i].first == name) return headers_[i].second;
    }
    if (headersUsed_ == headers_.size()) headers_.emplace_back();
    auto& known = headers_[headersUsed_++];
    known.first = name;
    MakeHeaderText(name, known.second);
    known.second.Upper();
    return known.second;
  }

  // The value of a named header field as the message has it.
  void MakeHeaderText(const GString& name, TextSlot& slot) {
    slot.text.clear();
    GText header;
    if (input_->message->HeaderValue(name, header)) header.AppendTextIn("utf-8", slot.text);
    slot.made = true;
    slot.upper = false;
    slot.pairsMade = false;
  }

  // The message date, read once per evaluation.
  const platform::SystemTime& MessageDate() {
    if (!dateRead_) {
      date_ = GInternetMessage::ParseDate(input_->message->date);
      dateRead_ = true;
    }
    return date_;
  }

  void TakeValue(const Rule& rule, Value& value) {
    const GInternetMessage& m = *input_->message;
    const int32_t field = rule.field;
    value.text = &value.own;
    if (field == ConfigFilter::kFieldHeader) {
      value.slot = &HeaderTextOf(rule.secondText);
      value.text = &value.slot->text;
      return;
    }
    if (field >= 0 && field <= ConfigFilter::kFieldDate) {
      value.slot = &FieldTextOf(field);
      value.text = &value.slot->text;
      value.field = field;
    }
    if (field == ConfigFilter::kFieldSizeKB) {
      value.kind = ValueKind::kNumber;
      value.number = m.size / 1024.0;
    } else if (field == ConfigFilter::kFieldAgeDays || field == ConfigFilter::kFieldDate) {
      const platform::SystemTime& date = MessageDate();
      value.valid = IsDate(date);
      value.date = date;
      if (field == ConfigFilter::kFieldAgeDays) {
        value.kind = ValueKind::kNumber;
        value.valid = value.valid && IsDate(context_->now);
        if (value.valid) {
          const int64_t seconds = SecondsOf(context_->now) - SecondsOf(date);
          value.number = static_cast<double>(seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400));
          value.own = std::to_string(static_cast<int64_t>(value.number));
          value.text = &value.own;
          value.slot = nullptr;
          value.field = -1;
        }
      } else {
        value.kind = ValueKind::kDate;
      }
    }
  }

  const FilterInput* input_ = nullptr;
  const FilterContext* context_ = nullptr;
  const bool count_;
  const bool convertPatterns_;
  std::vector<const ConfigFilter*> chain_;
  // The plan's filters being evaluated, the outermost first.
  int32_t planChain_[ConfigFilter::kMaxFilterDepth];
  uint32_t message_ = 0;  // counts the messages begun
  // The keys present in the slots quick tests look at, for this message:
  // a slot's entry is known when its bit in quickKnown_ is set.
  uint64_t quickPresent_[kMaxQuickSlots];
  uint32_t quickKnown_ = 0;
  std::vector<int32_t> leafResults_;
  std::vector<uint32_t> leafMessages_;  // the message each answer is for
  int32_t planDepth_ = 0;
  TextSlot texts_[ConfigFilter::kFieldDate + 1];
  AddressSlot addresses_[ConfigFilter::kFieldDate + 1];
  uint32_t madeTexts_ = 0;      // a bit for each slot of texts_ made
  uint32_t madeAddresses_ = 0;  // and of addresses_
  static_assert(ConfigFilter::kFieldDate + 1 <= 32);
  // A deque keeps the texts where they are; the first headersUsed_ are this message's.
  std::deque<std::pair<GString, TextSlot>> headers_;
  size_t headersUsed_ = 0;
  bool dateRead_ = false;
  platform::SystemTime date_;
  // The plan's header values, by the place of their names.
  const std::vector<GString>* planHeaderNames_ = nullptr;
  std::vector<TextSlot> planHeaders_;
  // This message's age in days lies in [ageLow_, ageHigh_] once read.
  enum class AgeState : uint8_t { kUnread, kInvalid, kBounded, kExact };
  AgeState ageState_ = AgeState::kUnread;
  double ageLow_ = 0;
  double ageHigh_ = 0;
};

// The list lock, when there is a list (kind-23 lookups take it too, and
// saving takes it before each filter's: the same order here).
class ListHold {
 public:
  explicit ListHold(const ConfigProfile* profile) : profile_(profile) {
    if (profile_ != nullptr) const_cast<GPointerVector<ConfigFilter>&>(profile_->filters).Lock();
  }
  ~ListHold() {
    if (profile_ != nullptr) const_cast<GPointerVector<ConfigFilter>&>(profile_->filters).Unlock();
  }
  ListHold(const ListHold&) = delete;
  ListHold& operator=(const ListHold&) = delete;

 private:
  const ConfigProfile* profile_;
};

}  // namespace

int32_t ConfigFilter::Matches(const char* mailboxName, const FilterInput& input, const FilterContext& context) {
  ListHold hold(context.profile);
  FilterEvaluator evaluator(input, context, true);
  return evaluator.EvaluateFilter(*this, mailboxName, nullptr);
}

int32_t ConfigFilter::Explain(const char* mailboxName, const FilterInput& input, const FilterContext& context,
                              Explanation& explanation) {
  ListHold hold(context.profile);
  FilterEvaluator evaluator(input, context, false);
  std::vector<GString> path;
  explanation.result = evaluator.EvaluateFilter(*this, mailboxName, &path);
  explanation.path.RemoveAll();
  for (const GString& step : path) explanation.path.Add(step);
  return explanation.result;
}

int32_t ConfigProfile::MatchingFilters(const char* mailboxName, const FilterInput& input, const FilterContext& context,
                                       std::vector<ConfigFilter*>& matching, const std::vector<ConfigFilter*>* subset) {
  matching.clear();
  FilterContext own = context;
  if (own.profile == nullptr) own.profile = this;
  ListHold hold(own.profile);
  GLockGuard list(filters);
  FilterEvaluator evaluator(input, own, true);
  int32_t best = kFilterFalse;
  auto consider = [&](ConfigFilter* filter, const char* name) {
    const int32_t r = evaluator.EvaluateFilter(*filter, name, nullptr);
    if (r == kFilterFalse) return false;
    matching.push_back(filter);
    best = std::max(best, r);
    GSharedLockGuard flagsHold(*filter);
    return (filter->flags & ConfigFilter::kFlagContinue) == 0;
  };
  if (subset != nullptr) {
    for (ConfigFilter* filter : *subset) {
      // Only filters of this profile: a stale pointer is never followed.
      if (filter == nullptr || filters.IndexOf(filter) < 0) continue;
      if (consider(filter, nullptr)) break;
    }
  } else {
    for (ConfigFilter* filter : filters) {
      if (consider(filter, mailboxName)) break;
    }
  }
  return best;
}

std::atomic<uint64_t> ConfigFilter::changes_{0};

uint64_t ConfigFilter::NextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

struct FilterPlan::Impl {
  Impl(ConfigProfile& p, const char* mailboxName)
      : profile(p),
        mailbox(mailboxName != nullptr ? mailboxName : ""),
        anyMailbox(mailboxName == nullptr),
        convert(FilterEvaluator::ConvertsPatterns()),
        evaluator(true, convert) {}

  const char* MailboxName() const { return anyMailbox ? nullptr : mailbox.Buffer(); }

  uint32_t HeaderSlot(const GString& name) {
    for (size_t i = 0; i < headerNames.size(); ++i) {
      if (headerNames[i] == name) return kHeaderSlots + static_cast<uint32_t>(i);
    }
    headerNames.push_back(name);
    return kHeaderSlots + static_cast<uint32_t>(headerNames.size() - 1);
  }

  // Appends rules and their sub-rules to steps, each decided as its field
  // and kind allow. The sub-rules of a plain OR in an OR list (of an AND in
  // an AND list) join the list: the answer is the same.
  void Compile(const GPointerVector<Rule>& rules, std::vector<PlanStep>& steps, How list = How::kOr) {
    for (const Rule* rule : rules) {
      if ((rule->flags & ConfigFilter::kRuleNot) == 0 && Plain(rule->field)) {
        const How how = rule->kind == ConfigFilter::kAnd                                    ? How::kAnd
                        : rule->kind == ConfigFilter::kOr || rule->kind == ConfigFilter::kGroup ? How::kOr
                                                                                                : How::kFalse;
        if (how == list) {
          Compile(rule->rules, steps, list);
          continue;
        }
      }
      const size_t at = steps.size();
      steps.emplace_back();
      {
        PlanStep& step = steps[at];
        step.kind = rule->kind;
        step.negate = (rule->flags & ConfigFilter::kRuleNot) != 0;
        switch (rule->field) {
          case ConfigFilter::kFieldBody:
          case ConfigFilter::kFieldSubjectOrBody:
          case ConfigFilter::kFieldAttachmentName:
            step.gate = Gate::kBody;
            break;
          case ConfigFilter::kFieldHeader:
            step.gate = Gate::kHeaders;
            break;
          case ConfigFilter::kFieldNewsgroups:
            step.gate = Gate::kNewsgroups;
            break;
          default:
            break;
        }
      }
      switch (rule->kind) {
        case ConfigFilter::kAnd:
        case ConfigFilter::kOr:
        case ConfigFilter::kGroup:
        case ConfigFilter::kNot:
          steps[at].how = rule->kind == ConfigFilter::kAnd ? How::kAnd
                          : rule->kind == ConfigFilter::kNot ? How::kNot
                                                             : How::kOr;
          Compile(rule->rules, steps, steps[at].how == How::kAnd ? How::kAnd : How::kOr);
          steps[at].end = static_cast<uint32_t>(steps.size());
          continue;
        default:
          break;
      }
      PlanStep& step = steps[at];
      step.end = static_cast<uint32_t>(at + 1);
      step.leaf = std::make_unique<Rule>();
      step.leaf->field = rule->field;
      step.leaf->kind = rule->kind;
      step.leaf->text = rule->text;
      step.leaf->flags = rule->flags;
      step.leaf->secondText = rule->secondText;
      step.derived = &step.leaf->DerivedFor(convert);
      switch (rule->kind) {
        case ConfigFilter::kPhrase:
        case ConfigFilter::kAddress:
          step.literals.emplace_back(step.derived->pattern);
          break;
        case ConfigFilter::kAnyWord:
        case ConfigFilter::kAllWords:
          for (const std::string& word : step.derived->words) step.literals.emplace_back(word);
          break;
        case ConfigFilter::kRegex:
        case ConfigFilter::kWildcard:
          for (std::string& run : step.derived->matcher->RequiredRuns()) step.literals.emplace_back(std::move(run));
          break;
        default:
          break;
      }
      Choose(step, *rule);
    }
  }

  // Whether a rule on field asks for no part before it is decided.
  static bool Plain(int32_t field) {
    return field != ConfigFilter::kFieldBody && field != ConfigFilter::kFieldSubjectOrBody &&
           field != ConfigFilter::kFieldAttachmentName && field != ConfigFilter::kFieldHeader &&
           field != ConfigFilter::kFieldNewsgroups;
  }

  // How a match kind is decided.
  void Choose(PlanStep& step, const Rule& rule) {
    const int32_t field = rule.field;
    const bool numberKind = rule.kind == ConfigFilter::kExactPhrase || rule.kind == ConfigFilter::kGreater ||
                            rule.kind == ConfigFilter::kLess;
    switch (rule.kind) {
      case ConfigFilter::kAlwaysTrue:
        step.how = How::kTrue;
        return;
      case ConfigFilter::kOtherFilter:
        step.how = How::kOther;
        return;
      default:
        if (!TestsAField(rule.kind)) {
          step.how = How::kFalse;
          return;
        }
        break;
    }
    step.how = How::kGeneral;
    if (field == ConfigFilter::kFieldSizeKB && numberKind) {
      step.how = How::kSize;
      return;
    }
    if (field == ConfigFilter::kFieldAgeDays && numberKind) {
      step.how = How::kAge;
      return;
    }
    // Fields whose value is their text as made once per message.
    const bool text = field >= 0 && field <= ConfigFilter::kFieldDate && field != ConfigFilter::kFieldSizeKB &&
                      field != ConfigFilter::kFieldAgeDays;
    if (!text) return;
    step.slot = field == ConfigFilter::kFieldHeader ? HeaderSlot(rule.secondText) : static_cast<uint32_t>(field);
    switch (rule.kind) {
      case ConfigFilter::kPhrase:
        step.how = How::kPhrase;
        break;
      case ConfigFilter::kAnyWord:
        step.how = How::kAnyWord;
        break;
      case ConfigFilter::kAllWords:
        step.how = How::kAllWords;
        break;
      case ConfigFilter::kRegex:
      case ConfigFilter::kWildcard:
        step.how = How::kPattern;
        break;
      case ConfigFilter::kAddress:
        step.how = How::kAddress;
        break;
      default:
        break;
    }
  }

  void Build(PlanEntry& entry, ConfigFilter* filter) {
    GSharedLockGuard hold(*filter);
    entry.filter = filter;
    entry.serial = filter->Serial();
    entry.stamp = filter->Stamp();
    entry.applies = (filter->flags & ConfigFilter::kFlagEnabled) != 0 &&
                    (anyMailbox || FilterEvaluator::Names(*filter, mailbox.Buffer()));
    entry.continues = (filter->flags & ConfigFilter::kFlagContinue) != 0;
    entry.steps.clear();
    Compile(filter->rules, entry.steps);
    entry.leaf = false;
    if (entry.steps.size() == 1 && entry.steps[0].gate != Gate::kNewsgroups) {
      switch (entry.steps[0].how) {
        case How::kPhrase:
        case How::kAnyWord:
        case How::kAllWords:
        case How::kPattern:
        case How::kAddress:
        case How::kSize:
          entry.leaf = true;
          break;
        default:
          break;
      }
    }
  }

  void Resolve(std::vector<PlanStep>& steps) {
    for (PlanStep& step : steps) {
      if (step.how != How::kOther) continue;
      step.target = -1;
      const ConfigFilter* other = profile.FindFilter(step.leaf->text);
      for (size_t i = 0; other != nullptr && i < entries.size(); ++i) {
        if (entries[i].filter == other) step.target = static_cast<int32_t>(i);
      }
      if (step.target >= 0) entries[static_cast<size_t>(step.target)].named = true;
    }
  }

  // Brings the plan up to the list (held) and its filters: a filter that
  // is another, or was held exclusively since it was copied, is copied again.
  void Refresh() {
    // The list is held: its generation moved by one with this hold, and by
    // more when anyone else held it since the last message.
    const uint32_t listGeneration = static_cast<uint32_t>(profile.filters.Stamp() >> 32);
    // Read before the stamps: a change that moves it later is seen next time.
    const uint64_t changes = ConfigFilter::Changes();
    if (stampsChecked && changes == seenChanges && listGeneration == seenList + 1) {
      seenList = listGeneration;
      return;
    }
    seenList = listGeneration;
    ConfigFilter* const* begin = profile.filters.begin();
    const size_t count = static_cast<size_t>(profile.filters.end() - begin);
    bool changed = false;
    if (entries.size() != count) {
      entries.resize(count);
      changed = true;
    }
    const bool stamps = !stampsChecked || changes != seenChanges;
    for (size_t i = 0; i < count; ++i) {
      ConfigFilter* filter = begin[i];
      PlanEntry& entry = entries[i];
      if (filter == nullptr) {
        if (entry.filter != nullptr) {
          entry = PlanEntry();
          changed = true;
        }
        continue;
      }
      if (entry.filter != filter || entry.serial != filter->Serial() ||
          (stamps && !filter->UnchangedSince(entry.stamp))) {
        Build(entry, filter);
        changed = true;
      }
    }
    seenChanges = changes;
    stampsChecked = true;
    if (changed) {
      // Names may have changed with any filter: kind-23 rules look again.
      active.clear();
      for (PlanEntry& entry : entries) entry.named = false;
      for (size_t i = 0; i < count; ++i) {
        Resolve(entries[i].steps);
        if (entries[i].filter != nullptr && entries[i].applies) active.push_back(static_cast<uint32_t>(i));
      }
      AssignKeys();
      evaluator.UseHeaders(headerNames, slotKeys);
      evaluator.UseEntries(entries.size());
      quick.clear();
      std::vector<uint32_t> quickSlots;
      for (const uint32_t i : active) {
        QuickTest test = QuickTestOf(entries[i]);
        test.entry = i;
        test.named = entries[i].named;
        if (test.kind != QuickTest::kNone) {
          auto at = std::find(quickSlots.begin(), quickSlots.end(), test.slot);
          if (at == quickSlots.end() && quickSlots.size() == kMaxQuickSlots) {
            test.kind = QuickTest::kNone;
          } else {
            if (at == quickSlots.end()) at = quickSlots.insert(quickSlots.end(), test.slot);
            test.index = static_cast<uint32_t>(at - quickSlots.begin());
          }
        }
        quick.push_back(test);
      }
    }
  }

  // The quick test of a filter (kNone when there is none).
  static QuickTest QuickTestOf(const PlanEntry& entry) {
    QuickTest test;
    const std::vector<PlanStep>& steps = entry.steps;
    if (steps.empty() || steps[0].end != steps.size()) return test;
    size_t at = 0;
    // The first rule of an AND decides it first: its false ends the AND.
    while (steps[at].how == How::kAnd && !steps[at].negate && steps[at].gate == Gate::kNone &&
           steps[at].end > at + 1) {
      ++at;
    }
    const PlanStep& step = steps[at];
    if (step.negate || (step.gate != Gate::kNone && step.gate != Gate::kHeaders)) return test;
    test.slot = step.slot;
    switch (step.how) {
      case How::kPhrase:
      case How::kAllWords:
      case How::kPattern:
      case How::kAddress:
        for (const Literal& literal : step.literals) test.need |= literal.need;
        if (test.need != 0) test.kind = QuickTest::kAllOf;
        break;
      case How::kAnyWord:
        if (step.literals.empty() || step.literals.size() > QuickTest::kMaxAny) break;
        for (const Literal& literal : step.literals) {
          // A phrase with no key may be anywhere.
          if (literal.need == 0) return test;
          test.any[test.anyCount++] = literal.need;
        }
        test.kind = QuickTest::kAnyOf;
        break;
      default:
        break;
    }
    return test;
  }

  // Gives the pair keys of the literals of each slot their bits, afresh.
  void AssignKeys() {
    slotKeys.clear();
    slotKeys.resize(kHeaderSlots + headerNames.size());
    std::vector<std::vector<uint16_t>> given(slotKeys.size());
    for (PlanEntry& entry : entries) {
      for (PlanStep& step : entry.steps) {
        const bool onSlot = step.how == How::kPhrase || step.how == How::kAnyWord || step.how == How::kAllWords ||
                            step.how == How::kPattern || step.how == How::kAddress;
        for (Literal& literal : step.literals) {
          literal.need = 0;
          if (!onSlot) continue;
          std::vector<uint16_t>& keys = given[step.slot];
          for (uint32_t k = 0; k < literal.keyCount; ++k) {
            const uint16_t key = literal.keys[k];
            auto at = std::find(keys.begin(), keys.end(), key);
            // A key past the room is not asked about: the search decides.
            if (at == keys.end() && keys.size() == SlotKeys::kRoom) continue;
            if (at == keys.end()) at = keys.insert(keys.end(), key);
            literal.need |= uint64_t{1} << (at - keys.begin());
          }
        }
      }
    }
    for (size_t slot = 0; slot < given.size(); ++slot) {
      if (given[slot].empty()) continue;
      auto table = std::make_unique<SlotKeys>();
      for (size_t bit = 0; bit < given[slot].size(); ++bit) {
        const uint32_t key = given[slot][bit];
        for (uint32_t byte = 0; byte < 256; ++byte) {
          const uint32_t upper = byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
          if ((upper & 0x3fu) == key >> 6) table->first[byte] |= uint64_t{1} << bit;
          if ((upper & 0x3fu) == (key & 0x3fu)) table->second[byte] |= uint64_t{1} << bit;
        }
      }
      slotKeys[slot] = std::move(table);
    }
  }

  ConfigProfile& profile;
  const GString mailbox;
  const bool anyMailbox;
  const bool convert;
  FilterEvaluator evaluator;
  std::vector<PlanEntry> entries;
  std::vector<uint32_t> active;  // the entries that apply, in list order
  std::vector<QuickTest> quick;  // the quick test of each of them, with its entry
  uint64_t seenChanges = 0;      // ConfigFilter::Changes() when the stamps were last checked
  uint32_t seenList = 0;         // the list lock's generation in the last hold
  bool stampsChecked = false;
  std::vector<GString> headerNames;
  std::vector<std::unique_ptr<SlotKeys>> slotKeys;  // per slot; nullptr: no key asked about
};

FilterPlan::FilterPlan(ConfigProfile& profile, const char* mailboxName)
    : impl_(std::make_unique<Impl>(profile, mailboxName)) {}

FilterPlan::~FilterPlan() = default;

int32_t FilterPlan::MatchingFilters(const FilterInput& input, const FilterContext& context,
                                    std::vector<ConfigFilter*>& matching) {
  Impl& plan = *impl_;
  // Nothing to look at, or another profile's filters named by the context:
  // the plain evaluation.
  if (input.message == nullptr || (context.profile != nullptr && context.profile != &plan.profile)) {
    return plan.profile.MatchingFilters(plan.MailboxName(), input, context, matching);
  }
  matching.clear();
  FilterContext own = context;
  own.profile = &plan.profile;
  GLockGuard list(plan.profile.filters);
  plan.Refresh();
  FilterEvaluator& evaluator = plan.evaluator;
  evaluator.Begin(input, own);
  const PlanEntry* entries = plan.entries.data();
  int32_t best = kFilterFalse;
  // One test per filter that applies, in list order.
  const QuickTest* const quick = plan.quick.data();
  const size_t count = plan.quick.size();
  for (size_t a = 0; a < count; ++a) {
    const QuickTest& test = quick[a];
    const uint32_t i = test.entry;
    if (evaluator.RuledOut(test)) {
      if (test.named) evaluator.KeepLeaf(i, kFilterFalse);
      continue;
    }
    const PlanEntry& entry = entries[i];
    int32_t r = evaluator.PlanFilter(entries, i);
    if (r == FilterEvaluator::kSlow) r = evaluator.EvaluateFilter(*entry.filter, plan.MailboxName(), nullptr);
    if (r == kFilterFalse) continue;
    matching.push_back(entry.filter);
    best = std::max(best, r);
    if (!entry.continues) break;
  }
  return best;
}
