/*
 * Converts text between numbered code pages and UTF-16 or UTF-8, and checks whether text survives
 * a round trip unchanged. Each public call first maps code page 0 to the ANSI code page. It then
 * tries built-in paths for UTF-8, Latin-1, ASCII and windows-1252, then a per-thread table learnt
 * from iconv, and only then iconv itself through a per-thread cache of open descriptors. All
 * caches, tables and scratch buffers are per thread, so there is no locking; only the ANSI code
 * page setting is shared between threads.
 */
#include "platform/CodePage.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace platform {
namespace {

struct CodePageName {
  uint32_t codePage;
  const char* iconvName;
};

// The code pages this layer knows. A number missing here has no iconv name, so every iconv path
// reports it as not installed. The array's length also sizes PageTables.
const CodePageName kCodePages[] = {
    {437, "CP437"},          {850, "CP850"},          {852, "CP852"},          {866, "CP866"},
    {874, "CP874"},          {932, "CP932"},          {936, "CP936"},          {949, "CP949"},
    {950, "CP950"},          {1200, "UTF-16LE"},      {1201, "UTF-16BE"},      {1250, "CP1250"},
    {1251, "CP1251"},        {1252, "CP1252"},        {1253, "CP1253"},        {1254, "CP1254"},
    {1255, "CP1255"},        {1256, "CP1256"},        {1257, "CP1257"},        {1258, "CP1258"},
    {10000, "MACINTOSH"},    {20127, "ASCII"},        {20866, "KOI8-R"},       {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},   {28600, "ISO-8859-10"},  {28603, "ISO-8859-13"},  {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},  {28606, "ISO-8859-16"},  {50220, "ISO-2022-JP"},  {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},       {51936, "EUC-CN"},       {51949, "EUC-KR"},       {54936, "GB18030"},
    {65000, "UTF-7"},        {65001, "UTF-8"},
};

// Locale charset names that are not the iconv name above.
const CodePageName kLocaleAliases[] = {
    {20127, "ANSI_X3.4-1968"}, {20127, "US-ASCII"}, {936, "GB2312"}, {936, "GBK"},
    {950, "BIG5"},             {874, "TIS-620"},    {932, "SHIFT_JIS"}, {932, "SJIS"},
};

const char16_t kReplacement = 0xFFFD;
// What iconv returns on failure, with the reason in errno.
const size_t kIconvError = static_cast<size_t>(-1);

// Characters of windows-1252 bytes 0x80..0x9F, indexed by byte minus 0x80. It is read in both
// directions, so an entry equal to its own byte value round-trips as that C1 code point.
const char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// 0 means unset, so AnsiCodePage falls back to the locale. Only relaxed loads and stores are used,
// since the value orders no other data.
std::atomic<uint32_t> g_ansiCodePage{0};

// Compares charset names ignoring case, "-" and "_".
bool SameCharsetName(const char* a, const char* b) {
  // Each pass skips separators in both names, then compares one upper-cased character. For example
  // "utf_8" and "UTF-8" reach their terminators together and match, while "UTF8x" fails at the x.
  for (;;) {
    while (*a == '-' || *a == '_') ++a;
    while (*b == '-' || *b == '_') ++b;
    char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (ca != cb) return false;
    if (ca == 0) return true;
    ++a;
    ++b;
  }
}

// iconv descriptors are not thread-safe and costly to open, so each thread
// keeps the few it used last.
class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  ~ConverterCache() {
    for (int i = 0; i < count_; ++i) iconv_close(items_[i].cd);
  }

  // A descriptor in its initial state, or (iconv_t)-1.
  iconv_t Get(uint32_t codePage, bool toWide) {
    for (int i = 0; i < count_; ++i) {
      if (items_[i].codePage == codePage && items_[i].toWide == toWide) {
        // Null buffers reset the descriptor to its initial shift state, so what an earlier
        // conversion left cannot affect this one.
        iconv(items_[i].cd, nullptr, nullptr, nullptr, nullptr);
        return items_[i].cd;
      }
    }
    const char* name = CodePageIconvName(codePage);
    if (name == nullptr) return reinterpret_cast<iconv_t>(-1);
    iconv_t cd = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    // A failed open is not cached, so the next call tries again.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    int slot;
    // Slots fill in order. Once all twelve are used, next_ evicts them round-robin and closes the
    // old descriptor, so a returned descriptor stays valid only until a later Get on the same
    // thread; callers here use it at once and never close it.
    if (count_ < kSize) {
      slot = count_++;
    } else {
      slot = next_;
      next_ = (next_ + 1) % kSize;
      iconv_close(items_[slot].cd);
    }
    items_[slot] = {codePage, toWide, cd};
    return cd;
  }

 private:
  struct Item {
    uint32_t codePage = 0;
    bool toWide = false;
    iconv_t cd = nullptr;
  };
  static constexpr int kSize = 12;
  Item items_[kSize];
  int count_ = 0;
  int next_ = 0;
};

// One cache per thread, so no descriptor is used by two threads; the destructor closes them when
// the thread ends.
thread_local ConverterCache t_converters;

// Code pages of one byte per character with no shift state: each byte
// converts on its own, so a table of the 256 bytes gives what iconv gives.
bool IsSingleBytePage(uint32_t codePage) {
  switch (codePage) {
    case 437: case 850: case 852: case 866: case 874: case 10000: case 20866: case 21866:
      return true;
    default:
      // Latin-1 (28591) is left out because it has its own path in every caller.
      return (codePage >= 1250 && codePage <= 1258) || (codePage >= 28592 && codePage <= 28606);
  }
}

// Code pages without shift state (or, for ISO-2022-JP, starting and staying
// in ASCII while the text is ASCII) in which ASCII bytes never belong to a
// longer sequence: a run of printable ASCII fits when each byte does.
bool IsAsciiCompatiblePage(uint32_t codePage) {
  switch (codePage) {
    case 932: case 936: case 949: case 950: case 50220: case 51932: case 51936: case 51949: case 54936:
      return true;
    default:
      return IsSingleBytePage(codePage);
  }
}

bool SlowFitsCodePage(uint32_t codePage, const char* bytes, size_t count);
bool IconvWiden(iconv_t cd, const char* bytes, size_t count, std::u16string& wide);

// The last text widened through iconv, per thread: a merge asks whether a
// text fits and then converts the same text, and iconv is slow to set going.
// A converter starts from its initial state each time, so the same bytes
// always widen the same way.
struct WidenMemo {
  // Keyed by code page and the exact bytes; it stays invalid until the first successful widening
  // of at most kMemoLimit bytes.
  uint32_t codePage = 0;
  std::string bytes;
  std::u16string wide;
  bool valid = false;
};
thread_local WidenMemo t_widenMemo;
constexpr size_t kMemoLimit = 4096;

// Widens through iconv alone (what the tables below are learnt from).
bool WidenIconv(uint32_t codePage, const char* bytes, size_t count, std::u16string& wide) {
  // Cleared first, so a failure leaves wide empty, as MultiByteToWide promises.
  wide.clear();
  WidenMemo& memo = t_widenMemo;
  // A hit needs the same code page and identical bytes; for empty text memcmp is not called.
  if (memo.valid && memo.codePage == codePage && memo.bytes.size() == count &&
      (count == 0 || std::memcmp(memo.bytes.data(), bytes, count) == 0)) {
    wide = memo.wide;
    return true;
  }
  iconv_t cd = t_converters.Get(codePage, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool ok = IconvWiden(cd, bytes, count, wide);
  if (ok && count <= kMemoLimit) {
    // valid drops before the fields change, so a throw from assign leaves no half-written memo
    // marked valid.
    memo.valid = false;
    memo.codePage = codePage;
    memo.bytes.assign(bytes, count);
    memo.wide = wide;
    memo.valid = true;
  }
  return ok;
}

// What a code page does with single bytes, learnt once per thread through
// the same conversions as the slow path. Saves a trip through iconv and
// UTF-16 for every short piece of header text.
struct PageTable {
  uint32_t codePage = 0;
  bool installed = false;
  bool singleByte = false;      // wide[] and fits[] hold
  bool asciiFits = false;       // printable ASCII text fits
  // wide[b] is the one UTF-16 unit that byte b widens to, and fits[b] is whether that byte alone
  // passes SlowFitsCodePage. Both are read only when singleByte is set.
  char16_t wide[256] = {};
  bool fits[256] = {};
};

class PageTables {
 public:
  // A miss builds and fills a table, so the first use of a single-byte page on a thread costs 256
  // widenings and round trips, and later uses cost none.
  const PageTable* Get(uint32_t codePage) {
    for (int i = 0; i < count_; ++i) {
      if (items_[i]->codePage == codePage) return items_[i].get();
    }
    // Every code page this layer knows has room: a table is learnt once.
    int slot = count_ < kSize ? count_++ : 0;
    // A table whose Fill failed is cached anyway with installed false, so this thread does not
    // probe a missing page again.
    items_[slot] = std::make_unique<PageTable>();
    items_[slot]->codePage = codePage;
    Fill(*items_[slot]);
    return items_[slot].get();
  }

 private:
  static void Fill(PageTable& table) {
    std::u16string wide;
    // Widening empty text only opens the converter, so it succeeds exactly when iconv knows the
    // page.
    if (!WidenIconv(table.codePage, "", 0, wide)) return;
    table.installed = true;
    if (IsSingleBytePage(table.codePage)) {
      table.singleByte = true;
      // Each byte is widened alone. If any byte gives zero or two units, the loop stops and
      // callers stay on the iconv path.
      for (int b = 0; b < 256 && table.singleByte; ++b) {
        char byte = static_cast<char>(b);
        WidenIconv(table.codePage, &byte, 1, wide);
        if (wide.size() != 1) table.singleByte = false;
        table.wide[b] = wide.empty() ? 0 : wide[0];
        // SlowFitsCodePage narrows through WideToMultiByte, which never consults page tables, so
        // filling one table cannot recurse into Get.
        table.fits[b] = SlowFitsCodePage(table.codePage, &byte, 1);
      }
    }
    if (IsAsciiCompatiblePage(table.codePage)) {
      char printable[95];
      for (int b = 0; b < 95; ++b) printable[b] = static_cast<char>(32 + b);
      bool each = true;
      for (int b = 0; b < 95 && each; ++b) each = SlowFitsCodePage(table.codePage, printable + b, 1);
      // Besides each printable byte alone, the whole 95-byte run from space to tilde must
      // round-trip, so a page in which neighbouring ASCII bytes combined would fail.
      table.asciiFits = each && SlowFitsCodePage(table.codePage, printable, 95);
    }
  }

  static constexpr int kSize = static_cast<int>(sizeof(kCodePages) / sizeof(kCodePages[0]));
  std::unique_ptr<PageTable> items_[kSize];
  int count_ = 0;
};

thread_local PageTables t_pageTables;

// Only bytes 32..126 count; a tab or line break sends the text down the slow path.
bool IsPrintableAscii(const unsigned char* s, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (s[i] < 32 || s[i] > 126) return false;
  }
  return true;
}

// Scratch buffers for conversions, kept per thread so that converting many
// short pieces allocates nothing.
thread_local std::u16string t_wide;
thread_local std::string t_narrow;

// Code page 0 means the ANSI code page at the moment of the call.
uint32_t Resolve(uint32_t codePage) { return codePage == 0 ? AnsiCodePage() : codePage; }

// Writes the UTF-8 form of a code point below U+110000 at w (room for 4).
inline char* PutUtf8(uint32_t cp, char* w) {
  // A value at or above 0x110000 writes nothing and returns w unchanged. Example: U+20AC takes the
  // third branch and writes E2 82 AC.
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Appends count characters of the BMP, each given by unit(i), as UTF-8.
template <typename Unit>
void AppendBmpAsUtf8(size_t count, std::string& out, Unit unit) {
  const size_t old = out.size();
  // Three bytes per character is the most a BMP code point needs; the string is trimmed afterwards
  // to what was written, so the loop never allocates.
  out.resize(old + count * 3);
  char* w = out.data() + old;
  for (size_t i = 0; i < count; ++i) w = PutUtf8(unit(i), w);
  out.resize(static_cast<size_t>(w - out.data()));
}

// Decodes UTF-8 the strict way; an invalid sequence gives one U+FFFD and
// decoding resumes after its longest valid prefix. Returns whether all was valid.
bool Utf8ToWide(const unsigned char* s, size_t n, std::u16string* wide, bool rejectC1) {
  bool valid = true;
  size_t i = 0;
  while (i < n) {
    if (wide == nullptr) {
      // Only checking: runs of ASCII are passed over eight bytes at a time.
      while (n - i >= 8) {
        // memcpy reads eight bytes without needing alignment. Any high bit set means a non-ASCII
        // byte, and the byte-wise loop takes over.
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
      }
      if (i >= n) break;
    }
    unsigned char b = s[i];
    if (b < 0x80) {
      if (wide) wide->push_back(b);
      ++i;
      continue;
    }
    size_t need;
    uint32_t cp;
    // lo and hi bound only the first continuation byte. They reject overlong forms (E0 needs A0 or
    // more, F0 needs 90 or more), surrogates (ED at most 9F) and code points past U+10FFFF (F4 at
    // most 8F).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // C0, C1, F5..FF and stray continuation bytes cannot start a sequence; each one gives one
      // U+FFFD.
      valid = false;
      if (wide) wide->push_back(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      unsigned char c = s[i + k];
      if (c < lo || c > hi) break;
      // After the first continuation byte, every later one may be any of 80..BF.
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k <= need) {
      valid = false;
      if (wide) wide->push_back(kReplacement);
      // Skips the lead byte and the valid continuation bytes, so the failing byte is decoded
      // afresh. Example: E2 82 41 fails at k = 2, gives one U+FFFD, and resumes at 41, which
      // becomes 'A'.
      i += k;
      continue;
    }
    i += need + 1;
    // A multi-byte sequence always decodes to U+0080 or above, so this rejects exactly
    // U+0080..U+00A0 (C2 80 to C2 A0).
    if (rejectC1 && cp <= 0xA0) valid = false;
    if (wide) {
      // Example: U+1F600 becomes the surrogate pair D83D DE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        wide->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        wide->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        wide->push_back(static_cast<char16_t>(cp));
      }
    }
  }
  return valid;
}

void WideToUtf8(const char16_t* w, size_t n, std::string& out, bool* usedDefault) {
  // At most three bytes per unit (a pair of units gives four).
  const size_t old = out.size();
  // Three bytes are reserved per unit: a lone surrogate becomes U+FFFD (three bytes), and a pair
  // takes four bytes out of the six reserved for its two units.
  out.resize(old + n * 3);
  char* o = out.data() + old;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
      if (usedDefault) *usedDefault = true;
    }
    o = PutUtf8(cp, o);
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

// Every invalid byte becomes U+FFFD and conversion carries on after it; it returns true whatever
// iconv reports.
bool IconvWiden(iconv_t cd, const char* bytes, size_t count, std::u16string& wide) {
  // Starts with two output bytes per input byte plus room for the flush. grow enlarges the buffer
  // only when fewer than atLeast bytes remain, and rebases out because resize may move the data.
  std::string buffer(count * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes);
  size_t inLeft = count;
  char* out = buffer.data();
  size_t outLeft = buffer.size();
  auto grow = [&](size_t atLeast) {
    size_t used = static_cast<size_t>(out - buffer.data());
    if (outLeft >= atLeast) return;
    buffer.resize(buffer.size() * 2 + atLeast);
    out = buffer.data() + used;
    outLeft = buffer.size() - used;
  };
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != kIconvError) break;
    int error = errno;
    // grow(outLeft + 64) always enlarges the buffer, and iconv resumes where it stopped.
    if (error == E2BIG) {
      grow(outLeft + 64);
      continue;
    }
    // Any other error ends the conversion with what was written so far.
    if (error != EILSEQ && error != EINVAL) break;
    grow(2);
    *out++ = static_cast<char>(kReplacement & 0xFF);
    *out++ = static_cast<char>(kReplacement >> 8);
    outLeft -= 2;
    if (error == EINVAL) break;  // a sequence cut off at the end
    // Only the offending byte is skipped, so the rest of a broken sequence is tried again as new
    // input.
    ++in;
    --inLeft;
  }
  for (;;) {
    grow(16);
    // The flush with null input writes whatever returns the converter to its initial state, and is
    // retried after growing while the space is short.
    if (iconv(cd, nullptr, nullptr, &out, &outLeft) != kIconvError || errno != E2BIG) break;
    grow(outLeft + 64);
  }
  // Each two bytes form one little-endian unit; 41 00 gives 'A'.
  size_t used = static_cast<size_t>(out - buffer.data());
  wide.resize(used / 2);
  for (size_t i = 0; i < used / 2; ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(buffer[2 * i]) |
                                    (static_cast<unsigned char>(buffer[2 * i + 1]) << 8));
  }
  return true;
}

bool IconvNarrow(iconv_t cd, const char16_t* wide, size_t count, std::string& bytes, bool* usedDefault) {
  // The units are laid out as UTF-16LE bytes to match the converter's source charset.
  std::string source(count * 2, '\0');
  for (size_t i = 0; i < count; ++i) {
    source[2 * i] = static_cast<char>(wide[i] & 0xFF);
    source[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  bytes.assign(count * 2 + 16, '\0');
  char* in = source.data();
  size_t inLeft = source.size();
  char* out = bytes.data();
  size_t outLeft = bytes.size();
  auto grow = [&](size_t extra) {
    size_t used = static_cast<size_t>(out - bytes.data());
    bytes.resize(bytes.size() * 2 + extra);
    out = bytes.data() + used;
    outLeft = bytes.size() - used;
  };
  // The substitute goes through the converter itself, so that a stateful
  // target (ISO-2022) shifts back to ASCII before it.
  auto substitute = [&]() {
    if (usedDefault) *usedDefault = true;
    // '?' written as one UTF-16LE unit, the converter's own input form.
    char question[2] = {'?', 0};
    char* q = question;
    size_t qLeft = 2;
    while (qLeft > 0) {
      if (iconv(cd, &q, &qLeft, &out, &outLeft) != kIconvError) break;
      if (errno != E2BIG) break;
      grow(64);
    }
  };
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != kIconvError) break;
    int error = errno;
    if (error == E2BIG) {
      grow(64);
      continue;
    }
    if (error != EILSEQ && error != EINVAL) break;
    substitute();
    // EINVAL means the input ends inside a character, such as a final lone high surrogate; after
    // its '?', nothing is left to convert.
    if (error == EINVAL) break;
    // in points at the unit iconv rejected. A valid surrogate pair is skipped as one character, so
    // it costs a single '?'.
    size_t skip = 2;
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8));
    if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) {
      char16_t next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) | (static_cast<unsigned char>(in[3]) << 8));
      if (next >= 0xDC00 && next <= 0xDFFF) skip = 4;
    }
    in += skip;
    inLeft -= skip;
  }
  // Flushes the shift state, so a stateful target ends back in its initial state.
  for (;;) {
    if (iconv(cd, nullptr, nullptr, &out, &outLeft) != kIconvError || errno != E2BIG) break;
    grow(64);
  }
  bytes.resize(static_cast<size_t>(out - bytes.data()));
  return true;
}

// Aliases are tried first, then the iconv names, each compared loosely. Example: "ansi_x3.4-1968"
// matches the first alias and gives 20127.
uint32_t CodePageOfLocaleName(const char* name) {
  if (name == nullptr || *name == 0) return kCodePageUtf8;
  for (const auto& alias : kLocaleAliases) {
    if (SameCharsetName(alias.iconvName, name)) return alias.codePage;
  }
  for (const auto& page : kCodePages) {
    if (SameCharsetName(page.iconvName, name)) return page.codePage;
  }
  return kCodePageUtf8;
}

}  // namespace

// A number not in kCodePages gives nullptr, even if iconv could convert it under another name.
const char* CodePageIconvName(uint32_t codePage) {
  for (const auto& page : kCodePages) {
    if (page.codePage == codePage) return page.iconvName;
  }
  return nullptr;
}

// Opens and closes a converter in each direction outside the per-thread cache; both must open.
bool IsCodePageInstalled(uint32_t codePage) {
  const char* name = CodePageIconvName(codePage);
  if (name == nullptr) return false;
  iconv_t in = iconv_open("UTF-16LE", name);
  if (in == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(in);
  iconv_t out = iconv_open(name, "UTF-16LE");
  if (out == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(out);
  return true;
}

uint32_t LocaleCodePage() {
  // Computed only on the first call (the static's initialisation is thread-safe), so later changes
  // to the environment's locale are not seen.
  static const uint32_t codePage = [] {
    // The environment's locale, read without changing the process's own.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return kCodePageUtf8;
    uint32_t found = CodePageOfLocaleName(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return found;
  }();
  return codePage;
}

uint32_t AnsiCodePage() {
  // Read on every resolution, so a SetAnsiCodePage call affects the next conversion on any thread.
  uint32_t set = g_ansiCodePage.load(std::memory_order_relaxed);
  return set != 0 ? set : LocaleCodePage();
}

void SetAnsiCodePage(uint32_t codePage) { g_ansiCodePage.store(codePage, std::memory_order_relaxed); }

char16_t Windows1252ToUnicode(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? k1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// PutUtf8 writes at most four bytes, and exactly that many are appended.
void AppendUtf8(uint32_t cp, std::string& out) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(PutUtf8(cp, bytes) - bytes));
}

bool MultiByteToWide(uint32_t codePage, const char* bytes, size_t count, std::u16string& wide) {
  codePage = Resolve(codePage);
  wide.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  switch (codePage) {
    // Invalid UTF-8 is replaced with U+FFFD, not reported: the validity result is dropped and the
    // call succeeds.
    case kCodePageUtf8:
      wide.reserve(count);
      Utf8ToWide(s, count, &wide, false);
      return true;
    case kCodePageLatin1:
      wide.assign(s, s + count);
      return true;
    // Bytes 0x80 and above are not ASCII and become U+FFFD.
    case kCodePageAscii:
      wide.resize(count);
      for (size_t i = 0; i < count; ++i) wide[i] = s[i] < 0x80 ? s[i] : kReplacement;
      return true;
    case kCodePageWindows1252:
      wide.resize(count);
      for (size_t i = 0; i < count; ++i) wide[i] = Windows1252ToUnicode(s[i]);
      return true;
    default:
      break;
  }
  if (IsSingleBytePage(codePage)) {
    const PageTable* table = t_pageTables.Get(codePage);
    if (!table->installed) return false;
    if (table->singleByte) {
      wide.resize(count);
      for (size_t i = 0; i < count; ++i) wide[i] = table->wide[s[i]];
      return true;
    }
  }
  // Multi-byte pages, and single-byte pages whose table is not usable, go through iconv and its
  // memo.
  return WidenIconv(codePage, bytes, count, wide);
}

bool WideToMultiByte(uint32_t codePage, const char16_t* wide, size_t count, std::string& bytes,
                     bool* usedDefault) {
  codePage = Resolve(codePage);
  if (usedDefault) *usedDefault = false;
  bytes.clear();
  // Shared by the one-byte targets. toByte returns the byte, or -1 for a character the target
  // lacks, which becomes '?'.
  auto single = [&](auto toByte) {
    bytes.resize(count);
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
      char16_t u = wide[i];
      // A surrogate pair is one character: one "?".
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) ++i;
      // For a pair, only the high surrogate reaches toByte, so the pair gives at most one byte.
      int b = toByte(u);
      if (b < 0) {
        b = '?';
        if (usedDefault) *usedDefault = true;
      }
      bytes[n++] = static_cast<char>(b);
    }
    bytes.resize(n);
    return true;
  };
  switch (codePage) {
    case kCodePageUtf8:
      bytes.reserve(count + count / 2);
      WideToUtf8(wide, count, bytes, usedDefault);
      return true;
    case kCodePageLatin1:
      return single([](char16_t u) { return u < 0x100 ? static_cast<int>(u) : -1; });
    case kCodePageAscii:
      return single([](char16_t u) { return u < 0x80 ? static_cast<int>(u) : -1; });
    case kCodePageWindows1252:
      // Below U+0080 and from U+00A0 to U+00FF a character is its own byte; the 32-entry search is
      // the reverse of Windows1252ToUnicode.
      return single([](char16_t u) {
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) return static_cast<int>(u);
        for (int i = 0; i < 32; ++i) {
          if (k1252High[i] == u) return 0x80 + i;
        }
        return -1;
      });
    default:
      break;
  }
  // An uninstalled page fails here with bytes left empty.
  iconv_t cd = t_converters.Get(codePage, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  return IconvNarrow(cd, wide, count, bytes, usedDefault);
}

bool ConvertCodePage(uint32_t from, uint32_t to, const char* bytes, size_t count, std::string& out) {
  out.clear();
  return AppendConverted(from, to, bytes, count, out);
}

bool AppendConverted(uint32_t from, uint32_t to, const char* bytes, size_t count, std::string& out) {
  from = Resolve(from);
  to = Resolve(to);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  if (to == kCodePageUtf8) {
    // Valid UTF-8 reads back as the same bytes; one byte per character
    // converts through its table.
    if (from == kCodePageUtf8 && Utf8ToWide(s, count, nullptr, false)) {
      // Only valid input is copied as it is. Invalid UTF-8 falls through to the general path,
      // which writes U+FFFD for each bad sequence.
      out.append(bytes, count);
      return true;
    }
    if (from == kCodePageLatin1) {
      AppendBmpAsUtf8(count, out, [s](size_t i) { return static_cast<uint32_t>(s[i]); });
      return true;
    }
    if (from == kCodePageWindows1252) {
      AppendBmpAsUtf8(count, out, [s](size_t i) { return static_cast<uint32_t>(Windows1252ToUnicode(s[i])); });
      return true;
    }
    if (IsSingleBytePage(from)) {
      const PageTable* table = t_pageTables.Get(from);
      // Returns before touching out, so out stays as it was.
      if (!table->installed) return false;
      if (table->singleByte) {
        AppendBmpAsUtf8(count, out, [s, table](size_t i) { return static_cast<uint32_t>(table->wide[s[i]]); });
        return true;
      }
    }
  }
  // Through UTF-16, in buffers kept for the next call (std::move keeps a
  // nested call from sharing them).
  std::u16string wide = std::move(t_wide);
  std::string narrow = std::move(t_narrow);
  // Narrowing runs only after widening succeeds, and out is appended to only when both succeed.
  bool ok = MultiByteToWide(from, bytes, count, wide) && WideToMultiByte(to, wide.data(), wide.size(), narrow);
  if (ok) out.append(narrow);
  // The buffers go back with their capacity for the next call on this thread.
  t_wide = std::move(wide);
  t_narrow = std::move(narrow);
  return ok;
}

namespace {

// The round trip itself, for a code page that FitsCodePage has no shortcut for.
bool SlowFitsCodePage(uint32_t codePage, const char* bytes, size_t count) {
  std::u16string wide;
  // Widens through iconv even for pages that have a table, which is what lets Fill learn tables
  // from this function.
  if (!WidenIconv(codePage, bytes, count, wide)) return false;
  for (char16_t u : wide) {
    if (u >= 0x80 && u <= 0xA0) return false;
  }
  std::string back;
  if (!WideToMultiByte(codePage, wide.data(), wide.size(), back)) return false;
  // The narrowed bytes must equal the input exactly; any change, such as a '?' for a lost
  // character, fails the check.
  return back.size() == count && std::memcmp(back.data(), bytes, count) == 0;
}

}  // namespace

bool FitsCodePage(uint32_t codePage, const char* bytes, size_t count) {
  codePage = Resolve(codePage);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  switch (codePage) {
    // Valid UTF-8 always reads back as the same bytes, so checking validity and the C1 range is
    // enough.
    case kCodePageUtf8:
      return Utf8ToWide(s, count, nullptr, true);
    case kCodePageLatin1:
      for (size_t i = 0; i < count; ++i) {
        if (s[i] >= 0x80 && s[i] <= 0xA0) return false;
      }
      return true;
    case kCodePageAscii:
      for (size_t i = 0; i < count; ++i) {
        if (s[i] >= 0x80) return false;
      }
      return true;
    // Byte A0 and the bytes that map to C1 controls fail; every other byte round-trips through the
    // reverse search.
    case kCodePageWindows1252:
      for (size_t i = 0; i < count; ++i) {
        char16_t u = Windows1252ToUnicode(s[i]);
        if (u >= 0x80 && u <= 0xA0) return false;
      }
      return true;
    default:
      break;
  }
  // Single-byte pages are checked per byte from the table. Multi-byte pages accept printable ASCII
  // at once when asciiFits is set. Anything else takes the full round trip.
  if (IsAsciiCompatiblePage(codePage)) {
    const PageTable* table = t_pageTables.Get(codePage);
    if (!table->installed) return false;
    if (table->singleByte) {
      for (size_t i = 0; i < count; ++i) {
        if (!table->fits[s[i]]) return false;
      }
      return true;
    }
    if (table->asciiFits && IsPrintableAscii(s, count)) return true;
  }
  return SlowFitsCodePage(codePage, bytes, count);
}

bool FitsThroughWide(uint32_t from, uint32_t to, const char* bytes, size_t count) {
  std::u16string wide = std::move(t_wide);
  std::string narrow = std::move(t_narrow);
  // When widening fails (an uninstalled from), every later step is skipped, since each one tests
  // fits first.
  bool fits = MultiByteToWide(from, bytes, count, wide);
  for (size_t i = 0; fits && i < wide.size(); ++i) {
    char16_t unit = wide[i];
    // Any U+FFFD fails the check, even one the source text held on purpose.
    if ((unit >= 0x80 && unit <= 0xA0) || unit == kReplacement) fits = false;
  }
  if (fits && Resolve(to) == kCodePageUtf8) {
    // UTF-8 holds every character, and reads back the same: only a lone
    // surrogate would need a substitute.
    for (size_t i = 0; fits && i < wide.size(); ++i) {
      char16_t unit = wide[i];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        fits = false;
      }
    }
  } else if (fits) {
    bool usedDefault = false;
    // usedDefault catches characters the target lacks; widening back catches characters that
    // narrow to different ones.
    fits = WideToMultiByte(to, wide.data(), wide.size(), narrow, &usedDefault) && !usedDefault;
    if (fits) {
      std::u16string back;
      fits = MultiByteToWide(to, narrow.data(), narrow.size(), back) && back == wide;
    }
  }
  // The buffers are returned whatever the outcome, so a failed check keeps their capacity too.
  t_wide = std::move(wide);
  t_narrow = std::move(narrow);
  return fits;
}

}  // namespace platform
