#include "agents/GMailboxIndex.h"

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "foundation/GFile.h"
#include "foundation/GStream.h"
#include "message/Encodings.h"
#include "platform/File.h"

// The texts of the entries read from a file, laid out one after the other
// in large blocks; the entries' strings borrow them (GString::Borrow), so a
// read makes no allocation per field. Freed with the block of messages,
// once no entry can hold any of them.
class IndexTextArena {
 public:
  explicit IndexTextArena(size_t first) : first_(first) {}
  IndexTextArena(const IndexTextArena&) = delete;
  IndexTextArena& operator=(const IndexTextArena&) = delete;

  // Room for n bytes at the returned place; nullptr when memory runs out.
  char* Room(size_t n) {
    if (static_cast<size_t>(end_ - next_) >= n) return next_;
    constexpr size_t kChunk = 256 * 1024;
    if (n > SIZE_MAX / 2) return nullptr;
    platform::LargeBlock chunk;
    if (!chunk.Allocate(std::max({n, first_, kChunk}))) return nullptr;
    next_ = chunk.Data();
    end_ = chunk.Data() + chunk.Size();
    chunks_.push_back(std::move(chunk));
    first_ = 0;
    return next_;
  }
  // The bytes up to end (within the last Room) are taken.
  void Commit(char* end) { next_ = end; }

 private:
  std::vector<platform::LargeBlock> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t first_;
};

namespace {

constexpr int32_t kCompactFields = 8;
constexpr int32_t kFullFields = 29;
constexpr int32_t kVersion1Fields = 30;
// The shortest entry line: 8 fields of which 5 hold a digit, 8 TABs, CR LF.
constexpr int64_t kShortestLine = 15;
// Preallocation cap when the stream's size is unknown.
constexpr int32_t kUnknownSizeCap = 65536;
constexpr int32_t kWriteChunk = 65536;

struct Field {
  const char* text;
  int32_t length;
  bool escaped;  // holds a backslash
  bool encoded;  // holds "=?"
};

// Splits a line into TAB-terminated fields, noting on the way which fields
// need unescaping or decoding (most need neither).
bool SplitFields(const char* line, Field* fields, int32_t capacity, int32_t& count, GString& reason) {
  count = 0;
  const char* start = line;
  const char* const end = line + std::strlen(line);
  while (start < end) {
    const char* tab = static_cast<const char*>(std::memchr(start, '\t', static_cast<size_t>(end - start)));
    if (tab == nullptr) {
      reason = "the last field has no closing tab";
      return false;
    }
    if (count == capacity) {
      reason = "too many fields";
      return false;
    }
    const auto length = static_cast<size_t>(tab - start);
    bool encoded = false;
    for (const char* p = start; p + 1 < tab; ++p) {
      p = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(tab - 1 - p)));
      if (p == nullptr) break;
      if (p[1] == '?') {
        encoded = true;
        break;
      }
    }
    fields[count++] = {start, static_cast<int32_t>(length), std::memchr(start, '\\', length) != nullptr, encoded};
    start = tab + 1;
  }
  return true;
}

bool ParseNumber(const Field& f, int32_t& value) {
  const char* p = f.text;
  const char* end = f.text + f.length;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p == end || end - p > 10) return false;
  int64_t v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Whether a run of bytes holds "=?", the start of an encoded word.
bool HoldsEncodedWordStart(const char* text, int32_t length) {
  for (const char* p = text, *end = text + length - 1; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    if (p == nullptr) return false;
    if (p[1] == '?') return true;
  }
  return false;
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether the writer puts byte b into an encoded word as "=XY".
bool WrittenAsHex(unsigned char b) {
  return b < 32 || b > 126 || b == '=' || b == '_' || b == '?';
}

// The parts of a field that is exactly one "=?charset?Q?data?=" word.
struct QWord {
  const char* charset;
  int32_t charsetLength;
  const char* data;
  int32_t dataLength;
  bool upperQ;  // "Q", not "q"
};

bool SplitQWord(const char* text, int32_t length, QWord& word) {
  if (length < 6 || text[0] != '=' || text[1] != '?' || text[length - 2] != '?' || text[length - 1] != '=') {
    return false;
  }
  // The last "?" inside the word closes "?Q?"; the data holds none.
  const char* inner = text + 2;
  const char* innerEnd = text + length - 2;
  const char* mark = static_cast<const char*>(memrchr(inner, '?', static_cast<size_t>(innerEnd - inner)));
  if (mark == nullptr || mark - inner < 2 || mark[-2] != '?' || (mark[-1] != 'Q' && mark[-1] != 'q')) return false;
  word.charset = inner;
  word.charsetLength = static_cast<int32_t>(mark - 2 - inner);
  if (word.charsetLength >= 64) return false;
  word.data = mark + 1;
  word.dataLength = static_cast<int32_t>(innerEnd - (mark + 1));
  word.upperQ = mark[-1] == 'Q';
  return true;
}

// Decodes the data of word into out, which has room for its length and 16
// bytes more (a vector step may store past the end); the decoded length.
// canonical: whether the writer writes this very data for the bytes decoded.
int32_t DecodeQData(const QWord& word, char* out, bool& canonical) {
  // The writer's word: "Q", a charset that is not "us-ascii" (such text is
  // written plain), upper-case hex, and each byte in the one form it gives.
  // Each byte's meaning: kClass 0 for one the writer writes as it is ("_"
  // for a space among them), 1 for one it never writes as it is, 3 for "=";
  // kOut the byte it stands for.
  // kHex: the digit's value, +16 for a lower-case one, -1 for none.
  // kNotHexForm: 1 for a byte the writer does not write as "=XY" (a 0
  // becomes a space).
  struct Tables {
    uint8_t kClass[256];
    uint8_t kOut[256];
    int8_t kHex[256];
    uint8_t kNotHexForm[256];
  };
  static const Tables* const kTables = [] {
    static Tables t;
    for (int b = 0; b < 256; ++b) {
      const auto c = static_cast<unsigned char>(b);
      t.kClass[b] = c == '=' ? 3 : c == '_' ? 0 : (WrittenAsHex(c) || c == ' ' || c == '\\') ? 1 : 0;
      t.kOut[b] = c == '_' || c == 0 ? ' ' : c;
      const int v = HexNibble(static_cast<char>(b));
      t.kHex[b] = static_cast<int8_t>(v < 0 ? -1 : b >= 'a' ? v + 16 : v);
      t.kNotHexForm[b] = WrittenAsHex(c) && c != 0 ? 0 : 1;
    }
    return &t;
  }();
  const uint8_t* const kClass = kTables->kClass;
  const uint8_t* const kOut = kTables->kOut;
  const int8_t* const kHex = kTables->kHex;
  const uint8_t* const kNotHexForm = kTables->kNotHexForm;
  uint32_t odd = 0;  // 1 once the word is not in the writer's form
  const auto* p = reinterpret_cast<const unsigned char*>(word.data);
  const auto* const end = p + word.dataLength;
  char* __restrict w = out;
  while (p < end) {
#if defined(__SSE2__)
    // 16 bytes a step up to the next "=": the plain bytes as they are, "_"
    // (and a NUL) as a space, noting any byte the writer never leaves plain.
    if (end - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto equals = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('='))));
      const uint32_t take = equals == 0 ? 16 : static_cast<uint32_t>(__builtin_ctz(equals));
      // Outside 32..126 (bytes - 32 above 94 unsigned), or "?", " ", "\\".
      const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8(32)), _mm_set1_epi8(static_cast<char>(0x80)));
      const __m128i strange = _mm_or_si128(
          _mm_or_si128(_mm_cmpgt_epi8(shifted, _mm_set1_epi8(static_cast<char>(94 - 128))),
                       _mm_cmpeq_epi8(x, _mm_set1_epi8('?'))),
          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
      const uint32_t within = take == 16 ? 0xFFFFu : (1u << take) - 1;
      odd |= (static_cast<uint32_t>(_mm_movemask_epi8(strange)) & within) != 0 ? 1u : 0u;
      const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('_')), _mm_cmpeq_epi8(x, _mm_setzero_si128()));
      const __m128i converted = _mm_or_si128(_mm_andnot_si128(space, x), _mm_and_si128(space, _mm_set1_epi8(' ')));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), converted);
      w += take;
      p += take;
      if (take == 16) continue;
    }
#endif
    // A run of "=XY", as text in most charsets but ASCII is written.
    while (end - p >= 3 && p[0] == '=') {
      const int high = kHex[p[1]];
      const int low = kHex[p[2]];
      if ((high | low) < 0) break;
      const auto b = static_cast<unsigned char>((high & 15) * 16 + (low & 15));
      odd |= static_cast<uint32_t>(((high | low) >> 4) | kNotHexForm[b]);
      *w++ = static_cast<char>(b | (b == 0 ? ' ' : 0));
      p += 3;
    }
    if (p == end) break;
    const unsigned char c = *p++;
    const uint32_t k = kClass[c];
    *w = static_cast<char>(kOut[c]);
    if (k != 3) {
      odd |= k;
      ++w;
    } else {
      // "=": two hex digits make a byte; otherwise it stands for itself.
      const int high = p + 1 < end ? kHex[p[0]] : -1;
      const int low = high >= 0 ? kHex[p[1]] : -1;
      if (low < 0) {
        odd = 1;
        *w++ = '=';
        continue;
      }
      const auto b = static_cast<unsigned char>((high & 15) * 16 + (low & 15));
      // Upper-case digits for a byte the writer encodes (a 0 becomes a space).
      odd |= static_cast<uint32_t>(((high | low) >> 4) | kNotHexForm[b]);
      *w++ = static_cast<char>(b | (b == 0 ? ' ' : 0));
      p += 2;
    }
  }
  canonical = odd == 0;
  return static_cast<int32_t>(w - out);
}

// Whether the writer would write a word in this charset: not for "us-ascii"
// (such text is written plain).
bool WrittenCharset(const char* charset, int32_t length) {
  return length > 0 && !(length == 8 && strncasecmp(charset, "us-ascii", 8) == 0);
}

// Decodes a field that is exactly one "=?charset?Q?data?=" word as
// DecodeTextField would; false (value untouched) for any other form.
bool DecodeQWord(const char* text, int32_t length, GText& value) {
  QWord word;
  if (!SplitQWord(text, length, word)) return false;
  char charset[64];
  std::memcpy(charset, word.charset, static_cast<size_t>(word.charsetLength));
  charset[word.charsetLength] = 0;
  // Room for the decoded bytes and the 16 a vector step may store past them.
  constexpr int32_t kLocal = 1024;
  constexpr int32_t kSlack = 16;
  char local[kLocal + kSlack];
  std::unique_ptr<char[]> heap;
  char* out = local;
  if (word.dataLength > kLocal) {
    heap.reset(new (std::nothrow) char[static_cast<size_t>(word.dataLength) + kSlack]);
    if (heap == nullptr) return false;
    out = heap.get();
  }
  bool canonical = false;
  const int32_t n = DecodeQData(word, out, canonical);
  value.Set(charset, out, n);
  return true;
}

// ---------------------------------------------------------------------------
// Entry lines as the writer writes them, formatted straight into a buffer.

constexpr int32_t kNumbers = 10;
// The 0-based line field of each number, in the order of EntryView::numbers.
constexpr int32_t kNumberField[kNumbers] = {1, 2, 3, 4, 7, 18, 20, 22, 23, 27};

struct TextRef {
  const char* p;
  int32_t n;
};

TextRef Ref(const GString& s) {
  const char* b = s.Buffer();
  // Most fields are empty: no call to measure them.
  return {b, b[0] == 0 ? 0 : static_cast<int32_t>(std::strlen(b))};
}

struct GTextRef {
  TextRef text;
  TextRef charset;  // n 0: the default "us-ascii"
  bool plain;       // written as it is (when it holds no "=?")
};

GTextRef Ref(const GText& t) {
  GTextRef r;
  r.text = Ref(t.Text());
  if (t.HasDefaultCharset()) {
    r.charset = {"", 0};
    r.plain = true;
  } else {
    r.charset = Ref(t.Charset());
    r.plain = r.charset.n == 8 && strcasecmp(r.charset.p, "us-ascii") == 0;
  }
  return r;
}

// What the line of one entry holds: its numbers as written, its texts.
struct EntryView {
  bool summary = false;
  int32_t numbers[kNumbers] = {};
  TextRef uid, cacheFile, label;
  GTextRef subject, from, to, cc, bcc, dispositionTo, receiptTo;
  TextRef replyTo, newsgroups, date, messageId, references, charset, subtype, followupTo;
  // The most bytes the texts take written (View sums it as it goes).
  int64_t textBound = 0;
};

// The numbers of the entry's line; whether the line holds the summary.
bool Numbers(const GInternetMessage& m, bool full, bool hidden, int32_t (&numbers)[kNumbers]) {
  const bool summary = full && m.state.cacheLevel >= GMailboxIndex::kLevelSummary;
  numbers[0] = hidden ? GMailboxIndex::kMarkHidden : m.state.mark;
  numbers[1] = m.state.read;
  numbers[2] = full ? m.state.cacheLevel : GMailboxIndex::kLevelStatus;
  numbers[3] = m.state.onServer;
  numbers[4] = m.size;
  numbers[5] = summary && m.isMultipart ? 1 : 0;
  numbers[6] = summary ? m.Disposition : 0;
  numbers[7] = summary ? m.TransferEncoding : 0;
  numbers[8] = summary ? m.priority : 0;
  numbers[9] = summary ? m.ContentClass : 0;
  return summary;
}

void View(const GInternetMessage& m, bool full, bool hidden, EntryView& v) {
  v.summary = Numbers(m, full, hidden, v.numbers);
  int64_t bound = 0;
  // A text takes at most 2 bytes a byte escaped and its TAB; an encoded
  // word 6 a byte ("=XY" escaped), its charset twice, and its frame.
  auto text = [&bound](const GString& s) {
    const TextRef r = Ref(s);
    bound += 2 * static_cast<int64_t>(r.n) + 1;
    return r;
  };
  auto gtext = [&bound](const GText& t) {
    const GTextRef r = Ref(t);
    bound += 6 * static_cast<int64_t>(r.text.n) + 2 * static_cast<int64_t>(r.charset.n) + 32;
    return r;
  };
  v.uid = text(m.uid);
  v.cacheFile = text(m.state.cacheFile);
  v.label = text(m.state.label);
  if (v.summary) {
    v.subject = gtext(m.subject);
    v.from = gtext(m.from);
    v.to = gtext(m.to);
    v.cc = gtext(m.cc);
    v.bcc = gtext(m.bcc);
    v.dispositionTo = gtext(m.dispositionNotificationTo);
    v.receiptTo = gtext(m.returnReceiptTo);
    v.replyTo = text(m.replyTo);
    bound += 2 * static_cast<int64_t>(v.replyTo.n) + 1;  // written twice
    v.newsgroups = text(m.newsgroups);
    v.date = text(m.date);
    v.messageId = text(m.messageId);
    v.references = text(m.references);
    v.charset = text(m.charset);
    v.subtype = text(m.subtype);
    v.followupTo = text(m.followupTo);
  }
  v.textBound = bound;
}

// Hashing of lines: equal hashes and numbers stand for equal lines. The
// keys differ per process, so no text from outside can be made to hide a
// change of another field.
uint64_t Load(const char* p, int32_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, static_cast<size_t>(n));
  return w;
}

uint64_t Multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

struct HashKeys {
  uint64_t a;
  uint64_t b;
};

const HashKeys& Keys() {
  static const HashKeys keys = [] {
    static int anchor;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t x = Multiply(reinterpret_cast<uintptr_t>(&anchor) ^ 0xA0761D6478BD642Full, now ^ 0xE7037ED1A0B428DBull);
    return HashKeys{Multiply(x ^ 0x8EBC6AF09C88C6E3ull, 0x589965CC75374CC3ull) | 1,
                    Multiply(x ^ 0x1D8E4E27C47D124Full, 0xEB44ACCAB455D165ull) | 1};
  }();
  return keys;
}

// 16 bytes a step; the length goes in first, so fields cannot run together.
inline __attribute__((always_inline)) uint64_t HashText(uint64_t h, TextRef t, const HashKeys& k) {
  const char* p = t.p;
  int32_t n = t.n;
  // Most fields are empty: a step that cannot be confused with a length.
  if (n == 0) return (h ^ k.b) * k.a;
  h = Multiply(h ^ k.a, static_cast<uint64_t>(n) ^ k.b);
  for (; n >= 16; p += 16, n -= 16) h = Multiply(Load(p, 8) ^ k.a, Load(p + 8, 8) ^ h);
  // The rest in fixed-size loads that may overlap (the length is in the
  // hash already, so they still tell every text of that length apart).
  if (n > 8) {
    h = Multiply(Load(p, 8) ^ k.a, Load(p + n - 8, 8) ^ h);
  } else if (n >= 4) {
    const uint64_t w = Load(p, 4) << 32 | Load(p + n - 4, 4);
    h = Multiply(w ^ k.a, h ^ k.b);
  } else if (n > 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const uint64_t w = static_cast<uint64_t>(u[0]) << 16 | static_cast<uint64_t>(u[n >> 1]) << 8 | u[n - 1];
    h = Multiply(w ^ k.a, h ^ k.b);
  }
  return h;
}

// The hash of a line's texts: the line's bytes but its number fields, which
// the records hold apart (numbers alone are changed in place). The fields
// end in TABs and the texts' own TABs are escaped, so the bytes hashed tell
// every set of texts apart that the writer writes apart. Collected as the
// runs of texts between the numbers, hashed at the end.
class LineHash {
 public:
  // A line of v.summary's form begins at line.
  void Start(const char* line, bool summary) {
    line_ = line;
    summary_ = summary;
    count_ = 0;
  }
  void Add(const char* from, const char* to) {
    runs_[count_++] = {static_cast<int32_t>(from - line_), static_cast<int32_t>(to - from)};
  }
  // The line ends at end.
  void End(const char* end) { length_ = static_cast<int32_t>(end - line_); }
  // Whether Start was called (a line was formatted).
  bool Started() const { return count_ > 0; }
  // The hash of the line, wherever its bytes are now.
  uint64_t Value(const char* line) const;

 private:
  struct Run {
    int32_t at;
    int32_t n;
  };
  static constexpr int32_t kRuns = 7;
  const char* line_ = nullptr;
  Run runs_[kRuns];
  int32_t count_ = 0;
  int32_t length_ = 0;
  bool summary_ = false;
};

// The most bytes FormatView writes for v, line end included.
int64_t BoundView(const EntryView& v) { return 2 + kNumbers * 12 + v.textBound; }

char* PutNumber(char* w, int32_t value) {
  // Most numbers of a line (flags, levels, kinds) are one digit.
  if (static_cast<uint32_t>(value) < 10) {
    w[0] = static_cast<char>('0' + value);
    w[1] = '\t';
    return w + 2;
  }
  if (static_cast<uint32_t>(value) < 100) {  // cache levels
    w[0] = static_cast<char>('0' + value / 10);
    w[1] = static_cast<char>('0' + value % 10);
    w[2] = '\t';
    return w + 3;
  }
  char digits[12];
  char* p = digits + sizeof digits;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  const auto n = static_cast<size_t>(digits + sizeof digits - p);
  std::memcpy(w, p, n);
  w[n] = '\t';
  return w + n + 1;
}

// Writes into line (length bytes) each number field that differs between
// before and after, when every such field holds before's digits and after's
// take as many; false, line untouched, otherwise. lowest and highest
// (optional) receive the first and last byte written (untouched when none).
bool RewriteNumbers(char* line, int32_t length, const int32_t (&before)[kNumbers], const int32_t (&after)[kNumbers],
                    char** lowest = nullptr, char** highest = nullptr) {
  char* places[kNumbers] = {};
  char digits[kNumbers][16];
  int32_t widths[kNumbers] = {};
  char* const end = line + length;
  char* field = line;
  int32_t at = 0;  // the field that field starts
  for (int32_t k = 0; k < kNumbers; ++k) {
    if (before[k] == after[k]) continue;
    for (; at < kNumberField[k]; ++at) {
      field = static_cast<char*>(std::memchr(field, '\t', static_cast<size_t>(end - field)));
      if (field == nullptr) return false;
      ++field;
    }
    char was[16];
    const auto n = static_cast<int32_t>(PutNumber(was, before[k]) - was);  // with its TAB
    if (static_cast<int32_t>(PutNumber(digits[k], after[k]) - digits[k]) != n || end - field < n ||
        std::memcmp(field, was, static_cast<size_t>(n)) != 0) {
      return false;
    }
    places[k] = field;
    widths[k] = n - 1;
  }
  for (int32_t k = 0; k < kNumbers; ++k) {
    if (places[k] == nullptr) continue;
    // Only the bytes that differ count as written.
    for (int32_t i = 0; i < widths[k]; ++i) {
      if (places[k][i] == digits[k][i]) continue;
      places[k][i] = digits[k][i];
      if (lowest != nullptr && (*lowest == nullptr || places[k] + i < *lowest)) *lowest = places[k] + i;
      if (highest != nullptr && (*highest == nullptr || places[k] + i > *highest)) *highest = places[k] + i;
    }
  }
  return true;
}

// Whether any of 8 bytes is below 0x20 (TAB, CR, LF among them) or a backslash.
bool MayNeedEscape(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t control = (x - kOnes * 0x20) & ~x & kHighs;
  const uint64_t b = x ^ (kOnes * '\\');
  return (control | ((b - kOnes) & ~b & kHighs)) != 0;
}

char* PutEscapedByte(char* w, char c) {
  char letter;
  switch (c) {
    case '\\': letter = '\\'; break;
    case '\t': letter = 't'; break;
    case '\r': letter = 'r'; break;
    case '\n': letter = 'n'; break;
    default: *w = c; return w + 1;
  }
  w[0] = '\\';
  w[1] = letter;
  return w + 2;
}

// Whether any of 4 bytes (the low half of x) is below 0x20 or a backslash.
bool MayNeedEscape4(uint64_t x) { return MayNeedEscape(x | x << 32); }

// The escaped text, byte by byte from p on.
char* PutEscapedSlow(char* w, const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if (!MayNeedEscape(x)) {
      std::memcpy(w, &x, 8);
      w += 8;
      p += 8;
      continue;
    }
    for (const char* stop = p + 8; p < stop; ++p) w = PutEscapedByte(w, *p);
  }
  for (; p < end; ++p) w = PutEscapedByte(w, *p);
  return w;
}

#if defined(__x86_64__)
// GCC 12's 512-bit intrinsics start from "undefined" vectors that its
// warnings take for uninitialized ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define ORBEL_WIDE512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// Whether the reader and the writer take 64-byte (AVX-512) steps: the CPU
// has them, and ORBEL_INDEX_STEPS is not "narrow" (the tests' way to check
// the other forms too).
inline bool HasAvx512Steps() {
  static const bool wide = [] {
    const char* steps = getenv("ORBEL_INDEX_STEPS");
    if (steps != nullptr && std::strcmp(steps, "narrow") == 0) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }();
  return wide;
}

// PutEscaped, 64 bytes a step (masked: no byte past the text is read);
// from a step that holds a byte to escape on, byte by byte.
ORBEL_WIDE512 char* PutEscaped512(char* w, const char* p, int32_t n) {
  const __m512i space = _mm512_set1_epi8(0x20);
  const __m512i backslash = _mm512_set1_epi8('\\');
  while (n > 0) {
    const int32_t step = n < 64 ? n : 64;
    const __mmask64 m = _bzhi_u64(~0ull, static_cast<uint32_t>(step));
    const __m512i x = _mm512_maskz_loadu_epi8(m, p);
    if ((_mm512_mask_cmplt_epu8_mask(m, x, space) | _mm512_mask_cmpeq_epi8_mask(m, x, backslash)) != 0) {
      return PutEscapedSlow(w, p, p + n);
    }
    _mm512_mask_storeu_epi8(w, m, x);
    w += step;
    p += step;
    n -= step;
  }
  return w;
}

// For 16 bytes read, the places of the 48 a step may write: byte i's
// first, second and third form byte (as laid out by PutQData512) at 3i,
// 3i + 1 and 3i + 2; and which of the three each place is.
struct QOrder {
  alignas(64) uint8_t at[64];
  alignas(64) uint8_t of[64];  // the byte each place is of
  alignas(64) uint8_t rank[64];
};
constexpr QOrder MakeQOrder() {
  QOrder o{};
  for (int i = 0; i < 64; ++i) {
    o.rank[i] = i < 48 ? static_cast<uint8_t>(i % 3) : 3;
    o.of[i] = i < 48 ? static_cast<uint8_t>(i / 3) : 0;
  }
  for (int i = 0; i < 16; ++i) {
    o.at[3 * i] = static_cast<uint8_t>(i);
    o.at[3 * i + 1] = static_cast<uint8_t>(16 + i);
    o.at[3 * i + 2] = static_cast<uint8_t>(32 + i);
  }
  return o;
}
constexpr QOrder kQOrder = MakeQOrder();

// PutQData, 16 bytes a step whatever they hold: each byte's three possible
// form bytes are made side by side ("=XY", "\\\\", or the byte with " " as
// "_"), and those its form uses are packed together (no branch on the
// bytes, which mixed text would mispredict).
ORBEL_WIDE512 char* PutQData512(char* w, const unsigned char* p, const unsigned char* end) {
  const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m512i order = _mm512_load_si512(kQOrder.at);
  const __m512i of = _mm512_load_si512(kQOrder.of);
  const __m512i rank = _mm512_load_si512(kQOrder.rank);
  while (p < end) {
    const auto step = static_cast<uint32_t>(end - p < 16 ? end - p : 16);
    const auto m = static_cast<__mmask16>(_bzhi_u32(0xFFFFu, step));
    const __m128i x = _mm_maskz_loadu_epi8(m, p);
    const __mmask16 hex =
        m & (_mm_cmplt_epu8_mask(x, _mm_set1_epi8(32)) | _mm_cmpgt_epu8_mask(x, _mm_set1_epi8(126)) |
             _mm_cmpeq_epi8_mask(x, _mm_set1_epi8('=')) | _mm_cmpeq_epi8_mask(x, _mm_set1_epi8('_')) |
             _mm_cmpeq_epi8_mask(x, _mm_set1_epi8('?')));
    const __mmask16 slash = _mm_mask_cmpeq_epi8_mask(m, x, _mm_set1_epi8('\\'));
    const __mmask16 space = _mm_cmpeq_epi8_mask(x, _mm_set1_epi8(' '));
    __m128i first = _mm_mask_blend_epi8(space, x, _mm_set1_epi8('_'));
    first = _mm_mask_blend_epi8(hex, first, _mm_set1_epi8('='));
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
    const __m128i second = _mm_mask_blend_epi8(slash, high, _mm_set1_epi8('\\'));
    const __m128i third = _mm_shuffle_epi8(digits, _mm_and_si128(x, nibble));
    // How many form bytes each byte takes: 1, 2 ("\\\\") or 3 ("=XY"); 0
    // past the end.
    __m128i used = _mm_maskz_mov_epi8(m, _mm_set1_epi8(1));
    used = _mm_mask_mov_epi8(used, slash, _mm_set1_epi8(2));
    used = _mm_mask_mov_epi8(used, hex, _mm_set1_epi8(3));
    __m512i forms = _mm512_castsi128_si512(first);
    forms = _mm512_inserti32x4(forms, second, 1);
    forms = _mm512_inserti32x4(forms, third, 2);
    forms = _mm512_permutexvar_epi8(order, forms);
    const __mmask64 keep = _mm512_cmplt_epu8_mask(rank, _mm512_permutexvar_epi8(of, _mm512_zextsi128_si512(used)));
    const __m512i out = _mm512_maskz_compress_epi8(keep, forms);
    const auto count = static_cast<uint32_t>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(w, _bzhi_u64(~0ull, count), out);
    w += count;
    p += step;
  }
  return w;
}

// Keys of the wide line hash, 8 at a time: one per lane for each of 8
// blocks in turn, for the stirring, to start with; then one for the lines
// with a summary.
struct WideKeys {
  alignas(64) uint64_t k[8 * 10 + 1];
};

const WideKeys& KeysWide() {
  static const WideKeys keys = [] {
    WideKeys w{};
    uint64_t x = Keys().a ^ Multiply(Keys().b, 0x9E3779B97F4A7C15ull);
    for (uint64_t& k : w.k) {
      // splitmix64
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      k = z ^ (z >> 31);
    }
    return w;
  }();
  return keys;
}

ORBEL_WIDE512 inline __attribute__((always_inline)) __m512i AddBlock512(__m512i acc, __m512i data,
                                                                        const uint64_t* key) {
  const __m512i keyed = _mm512_xor_si512(data, _mm512_load_si512(key));
  const __m512i product = _mm512_mul_epu32(keyed, _mm512_srli_epi64(keyed, 32));
  return _mm512_add_epi64(acc, _mm512_add_epi64(product, _mm512_shuffle_epi32(data, _MM_PERM_BADC)));
}

// Lines up to this long are hashed whole by HashLine512.
constexpr int32_t kWholeLineHash = 4096;

// The line hash of a line of length bytes (kWholeLineHash at most), 64
// bytes a step over the whole line with the bytes of its numbers (the gaps
// between runs, 48 bytes at most) read as zeros: one pass with few
// branches. No text byte is zero, so the zeros still tell where the numbers
// stand. Each block, keyed by its place among 8, adds the products of its
// keyed 32-bit halves (and itself) to 8 lanes; the lanes are stirred after
// every 8 blocks, so blocks cannot trade places.
ORBEL_WIDE512 uint64_t HashLine512(const char* line, int32_t length, const TextRef* runs, int32_t count, bool summary) {
  const WideKeys& keys = KeysWide();
  // Which bytes of each block count, one word a block (and one spare).
  alignas(64) uint64_t words[kWholeLineHash / 64 + 8];
  for (int32_t i = 0; i < kWholeLineHash / 64; i += 8) _mm512_store_si512(words + i, _mm512_set1_epi64(-1));
  const int32_t blocks = (length + 63) >> 6;
  words[blocks] = 0;
  if ((length & 63) != 0) words[blocks - 1] = _bzhi_u64(~0ull, static_cast<uint32_t>(length & 63));
  auto clear = [&words](int32_t at, int32_t n) {
    n = n < 64 ? n : 64;  // (never more than 48)
    const unsigned __int128 bits = ((static_cast<unsigned __int128>(1) << n) - 1) << (at & 63);
    words[at >> 6] &= ~static_cast<uint64_t>(bits);
    words[(at >> 6) + 1] &= ~static_cast<uint64_t>(bits >> 64);
  };
  int32_t next = 0;  // where the last run ended
  for (int32_t r = 0; r < count; ++r) {
    const auto at = static_cast<int32_t>(runs[r].p - line);
    clear(next, at - next);
    next = at + runs[r].n;
  }
  clear(next, length - next);
  __m512i acc = _mm512_load_si512(keys.k + 72);
  for (int32_t b = 0; b < blocks; ++b) {
    acc = AddBlock512(acc, _mm512_maskz_loadu_epi8(words[b], line + 64 * b), keys.k + 8 * (b & 7));
    if ((b & 7) == 7) {
      acc = _mm512_xor_si512(acc, _mm512_srli_epi64(acc, 47));
      acc = _mm512_xor_si512(acc, _mm512_load_si512(keys.k + 64));
      acc = _mm512_mullo_epi64(acc, _mm512_set1_epi64(static_cast<long long>(0x9E3779B185EBCA87ull)));
    }
  }
  const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(acc), _mm512_extracti64x4_epi64(acc, 1));
  const __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  const HashKeys& k = Keys();
  const uint64_t h = Multiply(static_cast<uint64_t>(_mm_cvtsi128_si64(quarter)) ^ k.a,
                              static_cast<uint64_t>(_mm_extract_epi64(quarter, 1)) ^ (summary ? keys.k[80] : 0));
  return Multiply(h ^ k.b, static_cast<uint64_t>(length) ^ k.a);
}
#pragma GCC diagnostic pop
#endif

uint64_t LineHash::Value(const char* line) const {
  TextRef runs[kRuns];
  for (int32_t i = 0; i < count_; ++i) runs[i] = {line + runs_[i].at, runs_[i].n};
#if defined(__x86_64__)
  // A line always by the same one of the two (longer lines are rare).
  if (length_ <= kWholeLineHash && HasAvx512Steps()) return HashLine512(line, length_, runs, count_, summary_);
#endif
  const HashKeys& k = Keys();
  uint64_t h = summary_ ? 1 : 0;
  for (int32_t i = 0; i < count_; ++i) h = HashText(h, runs[i], k);
  return h;
}

#if defined(__SSE2__)
// The bytes of x below 0x20 or a backslash, as a bit mask.
inline int SpecialMask(__m128i x) {
  // Below 0x20 (signed compare after moving 0x00..0x1F to the bottom), or "\\".
  const __m128i shifted = _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i special = _mm_or_si128(_mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + 0x20))),
                                       _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
  return _mm_movemask_epi8(special);
}
#endif

// The escaped text (room for 2 bytes a byte, and 8 more). Most fields hold
// nothing to escape: that is checked in a few loads (overlapping for a
// length that is not a multiple of theirs) and the field copied whole.
char* PutEscaped(char* w, const char* p, int32_t n) {
#if defined(__x86_64__)
  if (n > 16 && HasAvx512Steps()) return PutEscaped512(w, p, n);
#endif
  const char* end = p + n;
  if (n < 4) {
    for (; p < end; ++p) w = PutEscapedByte(w, *p);
    return w;
  }
  if (n <= 8) {
    const uint64_t x = Load(p, 4), y = Load(end - 4, 4);
    if (MayNeedEscape4(x) || MayNeedEscape4(y)) return PutEscapedSlow(w, p, end);
    std::memcpy(w, &x, 4);
    std::memcpy(w + n - 4, &y, 4);
    return w + n;
  }
  if (n <= 16) {
    const uint64_t x = Load(p, 8), y = Load(end - 8, 8);
    if (MayNeedEscape(x) || MayNeedEscape(y)) return PutEscapedSlow(w, p, end);
    std::memcpy(w, &x, 8);
    std::memcpy(w + n - 8, &y, 8);
    return w + n;
  }
#if defined(__SSE2__)
  // 16 bytes a step while none of them needs escaping; the last step ends
  // at the end, overlapping the one before.
  const char* start = p;
  char* out = w;
  for (;;) {
    if (end - p < 16) p = end - 16;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (SpecialMask(x) != 0) return PutEscapedSlow(out + (p - start), p, end);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (p - start)), x);
    p += 16;
    if (p == end) return out + n;
  }
#else
  return PutEscapedSlow(w, p, end);
#endif
}

char* PutText(char* w, TextRef t) {
  w = PutEscaped(w, t.p, t.n);
  *w = '\t';
  return w + 1;
}

// Each byte's form in an encoded word: up to three bytes, and their count in
// the top byte.
const uint32_t* QForms() {
  static const auto* const forms = [] {
    static uint32_t table[256];
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (uint32_t b = 0; b < 256; ++b) {
      if (!WrittenAsHex(static_cast<unsigned char>(b))) {
        table[b] = b == ' ' ? (1u << 24) | '_' : b == '\\' ? (2u << 24) | ('\\' << 8) | '\\' : (1u << 24) | b;
      } else {
        table[b] = (3u << 24) | (static_cast<uint32_t>(kHex[b & 15]) << 16) |
                   (static_cast<uint32_t>(kHex[b >> 4]) << 8) | '=';
      }
    }
    return table;
  }();
  return forms;
}

// The Q encoded bytes, one a step (room for 6 bytes a byte).
inline char* PutQBytes(char* w, const unsigned char* p, const unsigned char* end, const uint32_t* forms) {
  for (; p < end; ++p) {
    const uint32_t form = forms[*p];
    std::memcpy(w, &form, 4);  // little-endian: the bytes first
    w += form >> 24;
  }
  return w;
}

// The Q encoded bytes (room for 6 bytes a byte). A run of 16 bytes that
// holds nothing written as hex or escaped is copied with its spaces turned
// into "_"; a run with a few such bytes is copied up to the first of them.
char* PutQData(char* w, const unsigned char* p, const unsigned char* end, const uint32_t* forms) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Below 32 or above 126 (signed: 128..255 are below 0), "=", "_", "?"
    // and the backslash the field escapes.
    __m128i hex = _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(32)), _mm_cmpeq_epi8(x, _mm_set1_epi8(127)));
    hex = _mm_or_si128(hex, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('=')), _mm_cmpeq_epi8(x, _mm_set1_epi8('_'))));
    hex = _mm_or_si128(hex, _mm_cmpeq_epi8(x, _mm_set1_epi8('?')));
    const auto hexMask = static_cast<uint32_t>(_mm_movemask_epi8(hex));
    if (hexMask == 0xFFFF) {
      // Every byte as "=XY" (text in another script): each form has its
      // place, so the 16 go side by side.
      for (int i = 0; i < 16; ++i) std::memcpy(w + 3 * i, &forms[p[i]], 4);
      w += 48;
      p += 16;
      continue;
    }
    const auto mask = hexMask | static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
    uint32_t beyondFour = mask;  // the mask without its 4 lowest bits set
    for (int k = 0; k < 4; ++k) beyondFour &= beyondFour - 1;
    if (beyondFour != 0) {
      // Mostly written as hex (text in another script): byte by byte.
      w = PutQBytes(w, p, p + 16, forms);
      p += 16;
      continue;
    }
    const __m128i spaces = _mm_cmpeq_epi8(x, _mm_set1_epi8(' '));
    const __m128i plain = _mm_xor_si128(x, _mm_and_si128(spaces, _mm_set1_epi8(' ' ^ '_')));
    // The 16 bytes fit: what follows writes at least one byte a byte.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), plain);
    if (mask == 0) {
      w += 16;
      p += 16;
      continue;
    }
    const int skip = __builtin_ctz(mask);
    w += skip;
    p += skip;
    w = PutQBytes(w, p, p + 1, forms);
    ++p;
  }
#endif
  return PutQBytes(w, p, end, forms);
}

char* PutGText(char* w, const GTextRef& t) {
  if (t.plain && !HoldsEncodedWordStart(t.text.p, t.text.n)) return PutText(w, t.text);
  const TextRef cs = t.charset.n > 0 ? t.charset : TextRef{"us-ascii", 8};
  for (int32_t i = 0; i < cs.n; ++i) {
    const char c = cs.p[i];
    if (c == '\\' || c == '\t' || c == '\r' || c == '\n') {
      // A charset name that needs escaping: the general road.
      GText text;
      text.Set(cs.p, t.text.p, t.text.n);
      return PutText(w, Ref(GMailboxIndex::EncodeTextField(text)));
    }
  }
  *w++ = '=';
  *w++ = '?';
  std::memcpy(w, cs.p, static_cast<size_t>(cs.n));
  w += cs.n;
  std::memcpy(w, "?Q?", 3);
  w += 3;
  const auto* p = reinterpret_cast<const unsigned char*>(t.text.p);
#if defined(__x86_64__)
  if (HasAvx512Steps()) {
    w = PutQData512(w, p, p + t.text.n);
  } else {
    w = PutQData(w, p, p + t.text.n, QForms());
  }
#else
  w = PutQData(w, p, p + t.text.n, QForms());
#endif
  std::memcpy(w, "?=\t", 3);
  return w + 3;
}

// The line of v without its line end; with runs, the runs of texts that its
// LineHash takes.
char* FormatView(char* w, const EntryView& v, LineHash* runs) {
  const int32_t* n = v.numbers;
  if (runs != nullptr) runs->Start(w, v.summary);
  auto texts = [runs](const char* from, const char* to) {
    if (runs != nullptr) runs->Add(from, to);
  };
  char* from = w;
  w = PutText(w, v.uid);
  texts(from, w);
  w = PutNumber(w, n[0]);
  w = PutNumber(w, n[1]);
  w = PutNumber(w, n[2]);
  w = PutNumber(w, n[3]);
  from = w;
  w = PutText(w, v.cacheFile);
  w = PutText(w, v.label);
  texts(from, w);
  w = PutNumber(w, n[4]);
  if (v.summary) {
    from = w;
    w = PutGText(w, v.subject);
    w = PutGText(w, v.from);
    w = PutGText(w, v.to);
    w = PutGText(w, v.cc);
    w = PutGText(w, v.bcc);
    w = PutText(w, v.replyTo);
    w = PutText(w, v.newsgroups);
    w = PutText(w, v.date);
    w = PutText(w, v.messageId);
    w = PutText(w, v.references);
    texts(from, w);
    w = PutNumber(w, n[5]);
    from = w;
    w = PutText(w, v.charset);
    texts(from, w);
    w = PutNumber(w, n[6]);
    from = w;
    w = PutGText(w, v.dispositionTo);
    texts(from, w);
    w = PutNumber(w, n[7]);
    w = PutNumber(w, n[8]);
    from = w;
    w = PutText(w, v.replyTo);
    w = PutGText(w, v.receiptTo);
    w = PutText(w, v.subtype);
    texts(from, w);
    w = PutNumber(w, n[9]);
    from = w;
    w = PutText(w, v.followupTo);
    texts(from, w);
  }
  if (runs != nullptr) runs->End(w);
  return w;
}

// A growing byte buffer that FormatView writes into.
class LineBuffer {
 public:
  // Room for n more bytes at End(); nullptr when memory runs out.
  char* Room(int64_t n) {
    if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX / 2 - length_) return nullptr;
    const size_t need = length_ + static_cast<size_t>(n);
    if (need > capacity_) {
      const size_t capacity = std::max(need, capacity_ * 2);
      std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
      if (grown == nullptr) return nullptr;
      if (length_ > 0) std::memcpy(grown.get(), data_.get(), length_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + length_;
  }
  void Commit(const char* end) { length_ = static_cast<size_t>(end - data_.get()); }
  void Append(const char* bytes, size_t n) {
    char* w = Room(static_cast<int64_t>(n));
    if (w == nullptr) {
      failed_ = true;
      return;
    }
    std::memcpy(w, bytes, n);
    Commit(w + n);
  }
  // Formats v and its line end; the line's length (without the end), or -1.
  // runs (optional) receives the runs its LineHash takes.
  int32_t AppendLine(const EntryView& v, LineHash* runs = nullptr) {
    char* w = Room(BoundView(v));
    if (w == nullptr) {
      failed_ = true;
      return -1;
    }
    char* end = FormatView(w, v, runs);
    const auto length = static_cast<int32_t>(end - w);
    end[0] = '\r';
    end[1] = '\n';
    Commit(end + 2);
    return length;
  }
  const char* Data() const { return data_.get(); }
  size_t Length() const { return length_; }
  bool Failed() const { return failed_; }
  void Clear() { length_ = 0; }
  // Clears (a failure too) and frees the room.
  void Release() {
    data_.reset();
    capacity_ = 0;
    length_ = 0;
    failed_ = false;
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t length_ = 0;
  bool failed_ = false;
};

// The LineHash of the line v gives.
uint64_t HashView(const EntryView& v) {
  // Most lines fit here: no allocation.
  char local[4096];
  LineHash runs;
  if (BoundView(v) <= static_cast<int64_t>(sizeof local)) {
    FormatView(local, v, &runs);
    return runs.Value(local);
  }
  LineBuffer line;
  return line.AppendLine(v, &runs) < 0 ? 0 : runs.Value(line.Data());
}

// Reads the fields of one line by position (0-based), naming the 1-based
// field in the reason when one does not parse.
class FieldReader {
 public:
  FieldReader(const Field* fields, GString& reason) : fields_(fields), reason_(reason) {}

  bool Number(int32_t i, const char* what, int32_t& value) {
    if (ParseNumber(fields_[i], value)) return true;
    return Fail(i, what, "is not a number");
  }
  bool Text(int32_t i, const char* what, GString& value) {
    const Field& f = fields_[i];
    if (!f.escaped) {
      value.AssignBytes(f.text, f.length);
      return true;
    }
    if (GMailboxIndex::UnescapeField(f.text, f.length, value)) return true;
    return Fail(i, what, "holds a bad escape");
  }
  bool Encoded(int32_t i, const char* what, GText& value) {
    const Field& f = fields_[i];
    // Plain text, the usual case, is taken as it is.
    if (!f.escaped && !f.encoded) {
      value.Set(nullptr, f.text, f.length);
      return true;
    }
    // One Q encoded word, the writer's form for other charsets, is decoded
    // in place without the copies of the general path.
    if (!f.escaped && DecodeQWord(f.text, f.length, value)) return true;
    if (!Text(i, what, scratch_)) return false;
    if (!HoldsEncodedWordStart(scratch_.Buffer(), scratch_.Length())) {
      value.Set(nullptr, scratch_);
    } else {
      value = GMailboxIndex::DecodeTextField(scratch_);
    }
    return true;
  }

 private:
  bool Fail(int32_t i, const char* what, const char* problem) {
    char text[128];
    std::snprintf(text, sizeof text, "field %d (%s) %s", static_cast<int>(i + 1), what, problem);
    reason_ = text;
    return false;
  }

  const Field* fields_;
  GString& reason_;
  GString scratch_;
};

// The fields of format 2 after the identifier and state.
bool ParseSummary2(FieldReader& r, GInternetMessage& m) {
  int32_t multipart = 0;
  return r.Encoded(8, "Subject", m.subject) && r.Encoded(9, "From", m.from) && r.Encoded(10, "To", m.to) &&
         r.Encoded(11, "CC", m.cc) && r.Encoded(12, "BCC", m.bcc) && r.Text(13, "Reply-To", m.replyTo) &&
         r.Text(14, "Newsgroups", m.newsgroups) && r.Text(15, "Date", m.date) &&
         r.Text(16, "Message-ID", m.messageId) && r.Text(17, "References", m.references) &&
         r.Number(18, "multipart", multipart) && r.Text(19, "charset", m.charset) &&
         r.Number(20, "disposition", m.Disposition) &&
         r.Encoded(21, "Disposition-Notification-To", m.dispositionNotificationTo) &&
         r.Number(22, "transfer encoding", m.TransferEncoding) && r.Number(23, "priority", m.priority) &&
         r.Text(24, "Reply-To", m.replyTo) && r.Encoded(25, "Return-Receipt-To", m.returnReceiptTo) &&
         r.Text(26, "content type", m.subtype) && r.Number(27, "content class", m.ContentClass) &&
         r.Text(28, "Followup-To", m.followupTo) && (m.isMultipart = multipart != 0, true);
}

bool ParseVersion2(const Field* fields, int32_t count, GInternetMessage& m, GString& reason) {
  if (count < kCompactFields) {
    reason = "too few fields";
    return false;
  }
  FieldReader r(fields, reason);
  if (!r.Text(0, "identifier", m.uid) || !r.Number(1, "mark", m.state.mark) || !r.Number(2, "read", m.state.read) ||
      !r.Number(3, "cache level", m.state.cacheLevel) || !r.Number(4, "on server", m.state.onServer) ||
      !r.Text(5, "cache file", m.state.cacheFile) || !r.Text(6, "label", m.state.label) ||
      !r.Number(7, "size", m.size)) {
    return false;
  }
  const bool full = m.state.cacheLevel >= GMailboxIndex::kLevelSummary;
  if (count != (full ? kFullFields : kCompactFields)) {
    reason = full ? "a full entry needs 29 fields" : "a compact entry needs 8 fields";
    return false;
  }
  if (full && !ParseSummary2(r, m)) return false;
  if (m.charset.IsEmpty()) m.charset = "us-ascii";
  return true;
}

// A number as the writer writes it: no sign but "-" before a digit other
// than 0, no leading zero.
inline __attribute__((always_inline)) bool ParseCanonicalNumber(const char* p, int32_t n, int32_t& value) {
  if (n == 1) {
    // Most number fields are one digit.
    const auto d = static_cast<unsigned>(p[0] - '0');
    value = static_cast<int32_t>(d);
    return d <= 9;
  }
  if (n == 0 || n > 11) return false;
  const bool negative = *p == '-';
  const char* digits = p + (negative ? 1 : 0);
  const int32_t count = n - (negative ? 1 : 0);
  if (count == 0 || count > 10 || (digits[0] == '0' && (count > 1 || negative))) return false;
  int64_t v = 0;
  for (int32_t i = 0; i < count; ++i) {
    const auto d = static_cast<unsigned>(digits[i] - '0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// The positions of the TABs in a line, at most capacity of them (-1 when
// there are more). tabs has room for capacity + kTabSlack positions: a
// step stores all the TABs of its bytes before the count is checked.
constexpr int32_t kTabSlack = 64;

// One pass over n bytes at p: the offset of the first CR, LF or NUL (-1
// when none), and FindTabs's answer for the bytes before it. The byte-wise
// form; the wide forms below give the same answer in fewer steps.
int64_t ScanLineBytes(const char* p, size_t n, int32_t* tabs, int32_t capacity, int32_t& tabCount, bool& escapes) {
  int32_t count = 0;
  bool backslashes = false;
  size_t i = 0;
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '\r' || c == '\n' || c == 0) break;
    backslashes = backslashes || c == '\\';
    if (c != '\t' || count < 0) continue;
    if (count == capacity) {
      count = -1;
      continue;
    }
    tabs[count++] = static_cast<int32_t>(i);
  }
  tabCount = count;
  escapes = backslashes;
  return i < n ? static_cast<int64_t>(i) : -1;
}

// The wide forms take 32 bytes or more.
using LineScan = int64_t (*)(const char* p, size_t n, int32_t* tabs, int32_t capacity, int32_t& tabCount,
                             bool& escapes);

#if defined(__x86_64__)
bool HasAvx2Steps() {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  return wide;
}

// ScanLineBytes in steps of 32 bytes (n of 32 or more: the last step
// overlaps the one before it).
__attribute__((target("avx2,bmi"))) int64_t ScanLineWide(const char* p, size_t n, int32_t* tabs, int32_t capacity,
                                                         int32_t& tabCount, bool& escapes) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i backslash = _mm256_set1_epi8('\\');
  // Counted here, not in tabCount, which tabs might alias.
  int32_t count = 0;
  uint32_t backslashes = 0;
  size_t at = 0;
  uint32_t keep = ~0u;
  for (;;) {
    if (at + 32 > n) {
      if (at >= n) break;
      // The last step ends at the end, keeping only the bytes not seen yet.
      keep = ~0u << (at - (n - 32));
      at = n - 32;
    }
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(x, lf)),
                                        _mm256_cmpeq_epi8(x, zero));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, tab))) & keep;
    uint32_t slashes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, backslash))) & keep;
    const uint32_t ends = static_cast<uint32_t>(_mm256_movemask_epi8(hit)) & keep;
    if (ends != 0) {
      // Only the bytes before the end count.
      const uint32_t before = (ends & (0u - ends)) - 1;
      mask &= before;
      slashes &= before;
    }
    backslashes |= slashes;
    if (count >= 0) {
      for (; mask != 0; mask &= mask - 1) tabs[count++] = static_cast<int32_t>(at + _tzcnt_u32(mask));
      if (count > capacity) count = -1;
    }
    if (ends != 0) {
      tabCount = count;
      escapes = backslashes != 0;
      return static_cast<int64_t>(at + _tzcnt_u32(ends));
    }
    if (keep != ~0u) break;
    at += 32;
  }
  tabCount = count;
  escapes = backslashes != 0;
  return -1;
}

// Offsets 16k to 16k + 15 of a step's TABs (bytes in offsets), widened and
// moved by base. The zeroing forms: the plain ones leave GCC 12 warning of
// undefined lanes.
template <int k>
__attribute__((target("avx512f"), always_inline)) inline void StoreTabs(int32_t* out, __m512i offsets,
                                                                         __m512i base) {
  const __m128i sixteen = _mm512_maskz_extracti32x4_epi32(0xf, offsets, k);
  _mm512_storeu_si512(out + 16 * k, _mm512_add_epi32(_mm512_maskz_cvtepu8_epi32(0xffff, sixteen), base));
}

// ScanLineBytes in steps of 64 bytes. The last step's load is masked, so it
// reads no byte past the n held; a step's TAB offsets are compressed out of
// a vector of byte indices rather than taken one TAB at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))) int64_t ScanLine64(
    const char* p, size_t n, int32_t* tabs, int32_t capacity, int32_t& tabCount, bool& escapes) {
  alignas(64) static constexpr uint8_t kIndices[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i indices = _mm512_load_si512(kIndices);
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i tab = _mm512_set1_epi8('\t');
  const __m512i backslash = _mm512_set1_epi8('\\');
  // Counted here, not in tabCount, which tabs might alias.
  int32_t count = 0;
  uint64_t backslashes = 0;
  for (size_t at = 0; at < n; at += 64) {
    const size_t left = n - at;
    const __mmask64 live = left >= 64 ? ~__mmask64{0} : _bzhi_u64(~uint64_t{0}, static_cast<uint32_t>(left));
    // Bytes not loaded read as 0: only a NUL among the live ones ends the line.
    const __m512i x = _mm512_maskz_loadu_epi8(live, p + at);
    const uint64_t ends = _mm512_cmpeq_epi8_mask(x, cr) | _mm512_cmpeq_epi8_mask(x, lf) |
                          _mm512_mask_testn_epi8_mask(live, x, x);
    uint64_t mask = _mm512_cmpeq_epi8_mask(x, tab);
    uint64_t slashes = _mm512_cmpeq_epi8_mask(x, backslash);
    if (ends != 0) {
      // Only the bytes before the end count.
      const uint64_t before = _blsmsk_u64(ends) >> 1;
      mask &= before;
      slashes &= before;
    }
    backslashes |= slashes;
    if (count >= 0) {
      // The step's TAB offsets, in order, widened 16 at a time.
      const __m512i offsets = _mm512_maskz_compress_epi8(mask, indices);
      const __m512i base = _mm512_set1_epi32(static_cast<int32_t>(at));
      const auto found = static_cast<int32_t>(_mm_popcnt_u64(mask));
      int32_t* out = tabs + count;
      StoreTabs<0>(out, offsets, base);
      if (found > 16) {
        StoreTabs<1>(out, offsets, base);
        if (found > 32) {
          StoreTabs<2>(out, offsets, base);
          StoreTabs<3>(out, offsets, base);
        }
      }
      count += found;
      if (count > capacity) count = -1;
    }
    if (ends != 0) {
      tabCount = count;
      escapes = backslashes != 0;
      return static_cast<int64_t>(at + _tzcnt_u64(ends));
    }
  }
  tabCount = count;
  escapes = backslashes != 0;
  return -1;
}
#endif

// The widest form of ScanLineBytes this CPU runs (nullptr when none); each
// takes 32 bytes or more.
LineScan WideScan() {
#if defined(__x86_64__)
  static const LineScan scan = HasAvx512Steps() ? ScanLine64 : HasAvx2Steps() ? ScanLineWide : nullptr;
  return scan;
#else
  return nullptr;
#endif
}

// FindTabs without the wide forms: 16 bytes a step, then byte by byte.
int32_t FindTabsNarrow(const char* p, int32_t n, int32_t* tabs, int32_t capacity, bool& escapes) {
  int32_t count = 0;
  int32_t i = 0;
  uint32_t backslashes = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, tab)));
    backslashes |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)));
    for (; mask != 0; mask &= mask - 1) tabs[count++] = i + __builtin_ctz(mask);
    if (count > capacity) return -1;
  }
#endif
  for (; i < n; ++i) {
    backslashes |= p[i] == '\\' ? 1u : 0u;
    if (p[i] != '\t') continue;
    if (count == capacity) return -1;
    tabs[count++] = i;
  }
  escapes = backslashes != 0;
  return count;
}

int32_t FindTabs(const char* p, int32_t n, int32_t* tabs, int32_t capacity, bool& escapes) {
  if (n >= 32) {
    if (const LineScan scan = WideScan()) {
      // A line's text holds no line end or NUL: the scan runs to its end.
      int32_t count = 0;
      if (scan(p, static_cast<size_t>(n), tabs, capacity, count, escapes) < 0) return count;
    }
  }
  return FindTabsNarrow(p, n, tabs, capacity, escapes);
}

}  // namespace

bool GMailboxIndex::ScanLineForm(int form, const char* p, size_t n, int32_t* tabs, int32_t capacity, int64_t& end,
                                 int32_t& tabCount, bool& escapes) {
  switch (form) {
    case 0: end = ScanLineBytes(p, n, tabs, capacity, tabCount, escapes); return true;
    case 1: {
      size_t text = 0;
      while (text < n && p[text] != '\r' && p[text] != '\n' && p[text] != 0) ++text;
      end = text < n ? static_cast<int64_t>(text) : -1;
      tabCount = FindTabsNarrow(p, static_cast<int32_t>(text), tabs, capacity, escapes);
      return true;
    }
#if defined(__x86_64__)
    case 2:
      if (n < 32 || !HasAvx2Steps()) return false;
      end = ScanLineWide(p, n, tabs, capacity, tabCount, escapes);
      return true;
    case 3:
      if (!HasAvx512Steps()) return false;
      end = ScanLine64(p, n, tabs, capacity, tabCount, escapes);
      return true;
#endif
    default: return false;
  }
}

namespace {

// Undoes the escapes of n bytes at p into out (room for n bytes); the
// length written, or -1 for a bad escape.
int32_t UnescapeInto(const char* p, int32_t n, char* out) {
  char* w = out;
  for (const char* end = p + n; p < end; ++p) {
    if (*p != '\\') {
      *w++ = *p;
      continue;
    }
    if (++p == end) return -1;
    switch (*p) {
      case '\\': *w++ = '\\'; break;
      case 't': *w++ = '\t'; break;
      case 'r': *w++ = '\r'; break;
      case 'n': *w++ = '\n'; break;
      default: return -1;
    }
  }
  return static_cast<int32_t>(w - out);
}

// A text field, unescaped into the arena and lent to value (an empty one
// too, as one NUL), so that every text of an entry read lies in the arena in
// the order of the fields: see TextsAsRead. ok turns false on a bad escape
// or when memory runs out.
void AssignField(const Field& f, GString& value, IndexTextArena& arena, bool& ok) {
  char* w = arena.Room(static_cast<size_t>(f.length) + 1);
  int32_t n = -1;
  if (w != nullptr) {
    if (!f.escaped) {
      std::memcpy(w, f.text, static_cast<size_t>(f.length));
      n = f.length;
    } else {
      n = UnescapeInto(f.text, f.length, w);
    }
  }
  if (n < 0) {
    ok = false;
    return;
  }
  w[n] = 0;
  arena.Commit(w + n + 1);
  value.Borrow(w, n);
}

// A GText field in the forms the writer gives: plain, or one Q word. False
// for any other form, or when memory runs out.
bool AssignTextField(const Field& f, GText& value, IndexTextArena& arena, bool& canonical) {
  if (f.escaped) return false;
  if (!HoldsEncodedWordStart(f.text, f.length)) {
    char* w = arena.Room(static_cast<size_t>(f.length) + 1);
    if (w == nullptr) return false;
    std::memcpy(w, f.text, static_cast<size_t>(f.length));
    w[f.length] = 0;
    arena.Commit(w + f.length + 1);
    value.Borrow(nullptr, 0, w, f.length);
    return true;
  }
  QWord word;
  if (!SplitQWord(f.text, f.length, word)) return false;
  // The charset and its NUL, then the data decoded (with room for the
  // bytes a vector step may store past them) and its NUL.
  const size_t charsetRoom = static_cast<size_t>(word.charsetLength) + 1;
  char* w = arena.Room(charsetRoom + static_cast<size_t>(word.dataLength) + 17);
  if (w == nullptr) return false;
  std::memcpy(w, word.charset, static_cast<size_t>(word.charsetLength));
  w[word.charsetLength] = 0;
  char* data = w + charsetRoom;
  bool same = false;
  const int32_t n = DecodeQData(word, data, same);
  data[n] = 0;
  arena.Commit(data + n + 1);
  canonical = canonical && same && word.upperQ && WrittenCharset(w, word.charsetLength);
  value.Borrow(w, word.charsetLength, data, n);
  return true;
}

// Whether the texts of m are still the very ones a read lent it (the
// writer's form of its line: ParseWrittenLine): each still borrowed, in the
// arena, one after the other in the order the read lent them: the
// identifier, cache file and label; then the header summary (summary set),
// which a later decoding may have lent apart from them (DecodeDeferred). A
// borrowed string never changes its lent bytes (an edit gives it a block of
// its own), a copy of one owns its bytes, and only a read lends, once per
// field; so texts found so are the texts of the line as read, without
// reading them. Any other state (a text set again, even to the same value)
// answers false. A summary not yet decoded (deferred) is the line's.
bool TextsAsRead(const GInternetMessage& m, bool summary, bool deferred) {
  if (!m.uid.IsBorrowed()) return false;
  const char* next = m.uid.Buffer();
  auto text = [&next](const GString& s) {
    if (!s.IsBorrowed() || s.Buffer() != next) return false;
    next += s.Capacity();  // the bytes and their NUL, as lent
    return true;
  };
  auto gtext = [&text](const GText& t) { return (t.HasDefaultCharset() || text(t.Charset())) && text(t.Text()); };
  if (!text(m.uid) || !text(m.state.cacheFile) || !text(m.state.label)) return false;
  if (!summary || deferred) return true;
  next = m.subject.HasDefaultCharset() ? m.subject.Text().Buffer() : m.subject.Charset().Buffer();
  return gtext(m.subject) && gtext(m.from) && gtext(m.to) && gtext(m.cc) && gtext(m.bcc) &&
         gtext(m.dispositionNotificationTo) && gtext(m.returnReceiptTo) && text(m.newsgroups) && text(m.date) &&
         text(m.messageId) && text(m.references) && text(m.charset) && text(m.replyTo) && text(m.subtype) &&
         text(m.followupTo);
}

// The texts of a full line's header summary (fields as split), lent to m
// from the arena in the order SummaryAsRead checks. False when a field takes
// another form or memory runs out; canonical turns false when the writer
// would write the line otherwise.
bool LendSummary(const Field* f, GInternetMessage& m, IndexTextArena& arena, bool& canonical) {
  if (!AssignTextField(f[8], m.subject, arena, canonical) || !AssignTextField(f[9], m.from, arena, canonical) ||
      !AssignTextField(f[10], m.to, arena, canonical) || !AssignTextField(f[11], m.cc, arena, canonical) ||
      !AssignTextField(f[12], m.bcc, arena, canonical) ||
      !AssignTextField(f[21], m.dispositionNotificationTo, arena, canonical) ||
      !AssignTextField(f[25], m.returnReceiptTo, arena, canonical)) {
    return false;
  }
  bool ok = true;
  AssignField(f[14], m.newsgroups, arena, ok);
  AssignField(f[15], m.date, arena, ok);
  AssignField(f[16], m.messageId, arena, ok);
  AssignField(f[17], m.references, arena, ok);
  AssignField(f[19], m.charset, arena, ok);
  AssignField(f[24], m.replyTo, arena, ok);
  AssignField(f[26], m.subtype, arena, ok);
  AssignField(f[28], m.followupTo, arena, ok);
  if (!ok) return false;
  // The reader keeps the second Reply-To; the writer writes it twice.
  if (f[13].length != f[24].length || std::memcmp(f[13].text, f[24].text, static_cast<size_t>(f[13].length)) != 0) {
    canonical = false;
  }
  if (m.charset.IsEmpty()) canonical = false;
  return true;
}

// Splits a line of count TAB-terminated fields (TAB positions in tabs) into f.
void SplitAtTabs(const char* line, const int32_t* tabs, int32_t count, bool escapes, Field* f) {
  for (int32_t i = 0, start = 0; i < count; start = tabs[i++] + 1) {
    const int32_t n = tabs[i] - start;
    f[i] = {line + start, n, escapes && std::memchr(line + start, '\\', static_cast<size_t>(n)) != nullptr,
            HoldsEncodedWordStart(line + start, n)};
  }
}

// Parses a format 2 line (length bytes, no NUL among them) in the forms the
// writer gives, as ParseVersion2 would, and gives the numbers and form of
// its view (not its texts). False when the line takes any other form:
// ParseEntry then decides. canonical tells whether the writer writes this
// very line for the entry read (false: it may not). With defer set, a full
// line without escapes leaves its summary texts undecoded (deferred turns
// true): the line is then known to parse whole (DecodeDeferred), and it is
// taken as the writer's.
bool ParseWrittenLine(const char* line, int32_t length, GInternetMessage& m, IndexTextArena& arena, bool& canonical,
                      EntryView& v, bool defer, bool& deferred, const int32_t* found = nullptr, int32_t foundCount = 0,
                      bool foundEscapes = false) {
  deferred = false;
  int32_t own[kFullFields + kTabSlack];
  bool escapes = foundEscapes;
  const int32_t count = found != nullptr ? foundCount : FindTabs(line, length, own, kFullFields, escapes);
  const int32_t* tabs = found != nullptr ? found : own;
  if ((count != kCompactFields && count != kFullFields) || tabs[count - 1] != length - 1) return false;
  // Fields are taken from the TAB positions as needed: a deferred line
  // needs few of them.
  auto field = [&](int32_t i) {
    const int32_t start = i == 0 ? 0 : tabs[i - 1] + 1;
    const int32_t n = tabs[i] - start;
    return Field{line + start, n, escapes && std::memchr(line + start, '\\', static_cast<size_t>(n)) != nullptr, false};
  };
  int32_t* numbers = v.numbers;
  // The fields' places are constants once the loops are unrolled.
  constexpr int32_t kCompactNumbers = 5;
#pragma GCC unroll 5
  for (int32_t i = 0; i < kCompactNumbers; ++i) {
    const int32_t k = kNumberField[i];
    const int32_t start = tabs[k - 1] + 1;
    if (!ParseCanonicalNumber(line + start, tabs[k] - start, numbers[i])) return false;
  }
  const bool full = numbers[2] >= GMailboxIndex::kLevelSummary;
  if (full != (count == kFullFields)) return false;
  if (full) {
#pragma GCC unroll 5
    for (int32_t i = kCompactNumbers; i < kNumbers; ++i) {
      const int32_t k = kNumberField[i];
      const int32_t start = tabs[k - 1] + 1;
      if (!ParseCanonicalNumber(line + start, tabs[k] - start, numbers[i])) return false;
    }
  } else {
    for (int32_t i = kCompactNumbers; i < kNumbers; ++i) numbers[i] = 0;
  }
  v.summary = full;
  canonical = true;
  if (!escapes) {
    // The identifier, cache file and label as AssignField lends them, in one
    // room: the identifier, then the cache file and label, which lie side
    // by side in the line, copied at once and split at their TAB.
    const int32_t idLength = tabs[0];
    const int32_t pairStart = tabs[4] + 1;
    const int32_t pairLength = tabs[6] - pairStart;
    const int32_t cacheLength = tabs[5] - pairStart;
    char* w = arena.Room(static_cast<size_t>(idLength) + static_cast<size_t>(pairLength) + 2);
    if (w == nullptr) return false;
    std::memcpy(w, line, static_cast<size_t>(idLength));
    w[idLength] = 0;
    char* pair = w + idLength + 1;
    std::memcpy(pair, line + pairStart, static_cast<size_t>(pairLength));
    pair[cacheLength] = 0;
    pair[pairLength] = 0;
    arena.Commit(pair + pairLength + 1);
    m.uid.Borrow(w, idLength);
    m.state.cacheFile.Borrow(pair, cacheLength);
    m.state.label.Borrow(pair + cacheLength + 1, pairLength - cacheLength - 1);
  } else {
    bool ok = true;
    AssignField(field(0), m.uid, arena, ok);
    AssignField(field(5), m.state.cacheFile, arena, ok);
    AssignField(field(6), m.state.label, arena, ok);
    if (!ok) return false;
  }
  if (full) {
    if (numbers[5] != 0 && numbers[5] != 1) return false;
    deferred = defer && !escapes;
    if (!deferred) {
      Field f[kFullFields];
      for (int32_t i = 0; i < count; ++i) f[i] = field(i);
      if (!LendSummary(f, m, arena, canonical)) return false;
    }
    m.isMultipart = numbers[5] != 0;
    m.Disposition = numbers[6];
    m.TransferEncoding = numbers[7];
    m.priority = numbers[8];
    m.ContentClass = numbers[9];
  }
  m.state.mark = numbers[0];
  m.state.read = numbers[1];
  m.state.cacheLevel = numbers[2];
  m.state.onServer = numbers[3];
  m.size = numbers[4];
  if (m.charset.IsEmpty()) m.charset = "us-ascii";
  return true;
}

bool ParseVersion1(const Field* fields, int32_t count, GInternetMessage& m, GString& reason) {
  if (count != kVersion1Fields) {
    reason = "an entry of version 1 needs 30 fields";
    return false;
  }
  FieldReader r(fields, reason);
  int32_t multipart = 0;
  GString inReplyTo;
  if (!r.Text(0, "identifier", m.uid) || !r.Encoded(1, "Subject", m.subject) || !r.Encoded(2, "From", m.from) ||
      !r.Encoded(3, "To", m.to) || !r.Encoded(4, "CC", m.cc) || !r.Encoded(5, "BCC", m.bcc) ||
      !r.Text(6, "Reply-To", m.replyTo) || !r.Text(7, "Newsgroups", m.newsgroups) || !r.Text(8, "Date", m.date) ||
      !r.Text(9, "Message-ID", m.messageId) || !r.Text(10, "References", m.references) ||
      !r.Number(11, "size", m.size) || !r.Number(12, "multipart", multipart) || !r.Text(13, "charset", m.charset) ||
      !r.Number(14, "disposition", m.Disposition) ||
      !r.Encoded(15, "Disposition-Notification-To", m.dispositionNotificationTo) ||
      !r.Number(16, "transfer encoding", m.TransferEncoding) || !r.Text(17, "In-Reply-To", inReplyTo) ||
      !r.Number(18, "priority", m.priority) || !r.Text(19, "Reply-To", m.replyTo) ||
      !r.Encoded(20, "Return-Receipt-To", m.returnReceiptTo) || !r.Text(21, "content type", m.subtype) ||
      !r.Number(22, "content class", m.ContentClass) || !r.Number(23, "mark", m.state.mark) ||
      !r.Number(24, "read", m.state.read) || !r.Number(25, "cache level", m.state.cacheLevel) ||
      !r.Number(26, "on server", m.state.onServer) || !r.Text(27, "Followup-To", m.followupTo) ||
      !r.Text(28, "cache file", m.state.cacheFile) || !r.Text(29, "label", m.state.label)) {
    return false;
  }
  m.isMultipart = multipart != 0;
  if (m.state.cacheLevel == 0) m.state.cacheLevel = GMailboxIndex::kLevelSummary;
  if (!inReplyTo.IsEmpty()) {
    if (m.references.IsEmpty()) {
      m.references = inReplyTo;
    } else if (!m.references.EndsWith(inReplyTo)) {
      m.references += " ";
      m.references += inReplyTo;
    }
  }
  if (m.charset.IsEmpty()) m.charset = "us-ascii";
  return true;
}

// Writes all of text (a device may take less per call).
bool WriteAllBytes(GStream& out, const char* text, int32_t length) {
  while (length > 0) {
    uint32_t written = 0;
    if (!out.Write(text, static_cast<uint32_t>(length), written) || written == 0) return false;
    text += written;
    length -= static_cast<int32_t>(written);
  }
  return true;
}

// Parses the version line: the version (1 or more; above kFormatVersion
// for a newer file), or 0 with a reason.
int32_t ParseVersionLine(const GString& line, GString& reason) {
  int32_t version = 0;
  const GString digits = line.Mid(1);
  if (!ParseNumber({digits.Buffer(), digits.Length(), false, false}, version) || version < 1) {
    reason = "the first line is not a version";
    return 0;
  }
  return version;
}

// A file written by a newer program is not damaged: it is refused whole, so
// that nothing rewrites it in a form that would lose what it holds.
GError NewerFile(const char* name, int32_t version) {
  char text[160];
  std::snprintf(text, sizeof text, " is of version %d; this program reads version %d and older.",
                static_cast<int>(version), static_cast<int>(GMailboxIndex::kFormatVersion));
  return GError::FromText(GString("The index file ") + name + text, GMailboxIndex::kErrorNewerVersion);
}

GError DamagedFile(const char* name, int32_t lineNumber, const GString& reason, int32_t badLines) {
  char where[64];
  std::snprintf(where, sizeof where, ": line %d: ", static_cast<int>(lineNumber));
  GString text = GString("The index file ") + name + " is damaged" + where + reason + ".";
  if (badLines > 1) {
    char more[96];
    std::snprintf(more, sizeof more, " %d unreadable lines were skipped.", static_cast<int>(badLines));
    text += more;
  }
  return GError::FromText(text);
}

void AppendHeader(GStringBuffer& out, int32_t count) {
  char head[32];
  std::snprintf(head, sizeof head, "V%d\r\n%d\r\n", static_cast<int>(GMailboxIndex::kFormatVersion),
                static_cast<int>(count));
  out.Append(head);
}

// The header of a version 2 file with count entries; its length.
int32_t FormatHeader(char (&head)[32], int32_t count) {
  return std::snprintf(head, sizeof head, "V%d\r\n%d\r\n", static_cast<int>(GMailboxIndex::kFormatVersion),
                       static_cast<int>(count));
}

template <typename Stamp>
bool ReadStamp(int fd, Stamp& stamp) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

template <typename Stamp>
bool SameStamp(const Stamp& a, const Stamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

bool WriteAllFd(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    uint32_t written = 0;
    const auto n = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
    if (!platform::WriteFile(fd, bytes, n, written) || written == 0) return false;
    bytes += written;
    length -= written;
  }
  return true;
}

// Writes the file beside path through fill and moves it over path only when
// complete, so a failure leaves the old file as it was. stamp receives the
// new file's identity.
template <typename Stamp, typename Fill>
GError ReplaceFile(const char* path, Fill fill, Stamp& stamp) {
  const GString temporary = GString(path) + ".new";
  const int fd = platform::OpenFile(temporary, 3);
  if (fd == platform::kInvalidFile) return GError::FromSystem(platform::LastError());
  if (!fill(fd)) {
    const uint32_t error = platform::LastError();
    platform::CloseFile(fd);
    platform::DeleteFile(temporary);
    return GError::FromSystem(error);
  }
  if (!platform::MoveFile(temporary, path, true)) {
    const uint32_t error = platform::LastError();
    platform::CloseFile(fd);
    platform::DeleteFile(temporary);
    return GError::FromSystem(error);
  }
  // After the move, which changes the file's status time.
  if (!ReadStamp(fd, stamp)) stamp.size = -1;
  platform::CloseFile(fd);
  return GError();
}

}  // namespace

// The lines of an index file as GStream::ReadLine gives them (CR LF, CR or
// LF ends a line; a NUL ends its text), read in large blocks and handed out
// in place with their offsets.
class IndexLineSource {
 public:
  struct Line {
    const char* text = "";
    int32_t length = 0;  // up to a NUL
    int64_t raw = 0;     // bytes before the line end
    int64_t offset = 0;  // of the line in the stream
    bool crlf = false;   // ended by CR LF
    // FindTabs's answer for the line, when the search for its end found
    // it on the way (tabs nullptr otherwise).
    const int32_t* tabs = nullptr;
    int32_t tabCount = 0;
    bool escapes = false;
  };

  explicit IndexLineSource(int64_t sizeHint) {
    // The whole file in one read when its size is known and moderate.
    constexpr int64_t kSmallest = 64 * 1024;
    constexpr int64_t kLargest = 64 * 1024 * 1024;
    hint_ = static_cast<size_t>(std::clamp<int64_t>(sizeHint + 1, kSmallest, kLargest));
  }
  virtual ~IndexLineSource() = default;

  // The buffer, when it holds the stream from its first byte, so that every
  // line delivered lies at its offset in it; nullptr otherwise.
  platform::LargeBlock TakeWhole() {
    if (base_ != 0) return platform::LargeBlock();
    capacity_ = start_ = end_ = 0;
    return std::move(buffer_);
  }
  IndexLineSource(const IndexLineSource&) = delete;
  IndexLineSource& operator=(const IndexLineSource&) = delete;

  // Reads on to the end of the stream while that fits the buffer without
  // moving it; true when the buffer then holds the whole stream from its
  // first byte, so that every line delivered stays where it is until
  // TakeWhole hands the buffer over.
  bool ReadWhole() {
    while (!eof_ && base_ == 0 && end_ < capacity_) {
      if (!More()) return false;
    }
    return eof_ && base_ == 0;
  }

  // False on a device error or a line longer than GStream allows (errno
  // says which); end (with an empty line) once the stream is used up.
  bool Next(Line& line, bool& end) {
    end = false;
    for (;;) {
      char* p = buffer_.Data() + start_;
      const size_t held = end_ - start_;
      bool maybeNul = true;
      char* stop = nullptr;
      line.tabs = nullptr;
      if (scan_ != nullptr && held >= 32) {
        const int64_t at = scan_(p, held, tabs_, kFullFields, line.tabCount, line.escapes);
        if (at >= 0 && p[at] != 0) {
          stop = p + at;
          maybeNul = false;
          line.tabs = tabs_;
        }
      }
      if (line.tabs == nullptr) {
        stop = held > 0 ? FindEnd(p, held) : nullptr;
      }
      if (stop != nullptr && !(*stop == '\r' && stop + 1 == buffer_.Data() + end_ && !eof_)) {
        const auto raw = static_cast<size_t>(stop - p);
        if (raw > GStream::kDefaultMaxLineLength) {
          errno = EMSGSIZE;
          return false;
        }
        size_t take = raw + 1;
        line.crlf = *stop == '\r' && stop + 1 < buffer_.Data() + end_ && stop[1] == '\n';
        if (line.crlf) ++take;
        Deliver(line, p, raw, maybeNul);
        start_ += take;
        return true;
      }
      if (stop == nullptr && eof_) {
        if (held == 0) {
          Deliver(line, p, 0);
          end = true;
          return true;
        }
        if (held > GStream::kDefaultMaxLineLength) {
          errno = EMSGSIZE;
          return false;
        }
        line.crlf = false;
        Deliver(line, p, held);
        start_ = end_;
        return true;
      }
      if (held > static_cast<size_t>(GStream::kDefaultMaxLineLength) + 1) {
        errno = EMSGSIZE;
        return false;
      }
      if (!More()) return false;
    }
  }

 protected:
  virtual bool Fill(char* buffer, uint32_t size, uint32_t& received) = 0;

 private:
  // The first CR or LF in n bytes at p (nullptr when none).
  static char* FindEnd(char* p, size_t n) {
    char* lf = static_cast<char*>(std::memchr(p, '\n', n));
    char* cr = static_cast<char*>(std::memchr(p, '\r', lf != nullptr ? static_cast<size_t>(lf - p) : n));
    return cr != nullptr ? cr : lf;
  }

  void Deliver(Line& line, char* p, size_t raw, bool maybeNul = true) {
    line.text = p;
    const void* nul = maybeNul ? std::memchr(p, 0, raw) : nullptr;
    line.length = static_cast<int32_t>(nul != nullptr ? static_cast<const char*>(nul) - p : static_cast<ptrdiff_t>(raw));
    line.raw = static_cast<int64_t>(raw);
    line.offset = base_ + static_cast<int64_t>(start_);
  }

  bool More() {
    // Lines already handed out are dropped only when the room is used up, so
    // a stream that fits stays whole from its first byte (TakeWhole).
    if (start_ > 0 && end_ == capacity_) {
      std::memmove(buffer_.Data(), buffer_.Data() + start_, end_ - start_);
      base_ += static_cast<int64_t>(start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == capacity_) {
      const size_t capacity = capacity_ == 0 ? hint_ : capacity_ * 2;
      platform::LargeBlock grown;
      if (!grown.Allocate(capacity)) {
        errno = ENOMEM;
        return false;
      }
      if (end_ > 0) std::memcpy(grown.Data(), buffer_.Data(), end_);
      buffer_ = std::move(grown);
      capacity_ = capacity;
    }
    uint32_t received = 0;
    // The first read takes only the head of the file: the count line then
    // lets the messages be prepared while the rest is read.
    const size_t most = base_ == 0 && end_ == 0 ? kHeadRead : size_t{1} << 30;
    const auto room = static_cast<uint32_t>(std::min(capacity_ - end_, most));
    if (!Fill(buffer_.Data() + end_, room, received)) return false;
    if (received == 0) eof_ = true;
    end_ += received;
    return true;
  }

  static constexpr size_t kHeadRead = 4096;

  int32_t tabs_[kFullFields + kTabSlack];
  const LineScan scan_ = WideScan();

  platform::LargeBlock buffer_;
  size_t hint_ = 0;
  size_t capacity_ = 0;
  size_t start_ = 0;  // the next line
  size_t end_ = 0;    // of the bytes held
  int64_t base_ = 0;  // stream offset of buffer_[0]
  bool eof_ = false;
};

namespace {

class FileLineSource : public IndexLineSource {
 public:
  FileLineSource(int fd, int64_t size) : IndexLineSource(size), fd_(fd) {}

 protected:
  bool Fill(char* buffer, uint32_t size, uint32_t& received) override {
    return platform::ReadFile(fd_, buffer, size, received);
  }

 private:
  int fd_;
};

class StreamLineSource : public IndexLineSource {
 public:
  StreamLineSource(GStream& in, int64_t sizeHint) : IndexLineSource(sizeHint), in_(in) {}

 protected:
  bool Fill(char* buffer, uint32_t size, uint32_t& received) override { return in_.Read(buffer, size, received); }

 private:
  GStream& in_;
};

// The number fields of a format 2 entry line, by 0-based position: mark,
// read, cache level, on-server flag, size; multipart flag, disposition,
// transfer encoding, priority, content class.
bool IsNumberField(int32_t field) {
  switch (field) {
    case 1: case 2: case 3: case 4: case 7: case 18: case 20: case 22: case 23: case 27: return true;
    default: return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes to write in place: [begin, end) of the file, taken from bytes[source].
struct Patch {
  int64_t begin;
  int64_t end;
  size_t source;
};

struct InPlacePlan {
  std::vector<Patch> patches;
  std::string bytes;
};

// Compares a piece of the file Write would write (image, n bytes from file
// offset base, starting at a line start; base 0 holds the version line)
// with the file's bytes at the same place (old), and notes the ranges to
// write in place. False when they differ otherwise than by digits of the
// count line and one digit per number field of an entry line: every other
// byte must be equal, so no line changes its length or its fields.
bool ComparePiece(const char* old, const char* image, int64_t base, int64_t n, InPlacePlan& plan) {
  static constexpr char kHead[] = "V2\r\n";
  constexpr int64_t kHeadLength = sizeof kHead - 1;
  // Ranges closer than this are written as one (the bytes between are equal).
  constexpr int64_t kMergeGap = 512;
  constexpr int64_t kBlock = 4096;
  int64_t pos = 0;
  int32_t line = 2;  // 0-based: 1 is the count line
  if (base == 0) {
    if (n < kHeadLength || std::memcmp(old, kHead, kHeadLength) != 0 || std::memcmp(image, kHead, kHeadLength) != 0) {
      return false;
    }
    pos = kHeadLength;
    line = 1;
  }
  int64_t lineStart = pos;       // of the line holding the last difference
  int64_t counted = pos;         // line ends are counted up to here
  int64_t lastFieldStart = -1;   // the field of the last difference
  while (pos < n) {
    const int64_t end = pos + std::min(kBlock, n - pos);
    if (std::memcmp(old + pos, image + pos, static_cast<size_t>(end - pos)) == 0) {
      pos = end;
      continue;
    }
    for (; pos < end; ++pos) {
      if (old[pos] == image[pos]) continue;
      if (!IsDigit(old[pos]) || !IsDigit(image[pos])) return false;
      for (const char* p = old + counted;
           (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(old + pos - p)))) != nullptr;) {
        ++line;
        lineStart = ++p - old;
      }
      counted = pos;
      if (line > 1) {
        int32_t field = 0;
        int64_t fieldStart = lineStart;
        for (const char* p = old + lineStart;
             (p = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(old + pos - p)))) != nullptr;) {
          ++field;
          fieldStart = ++p - old;
        }
        // A second digit in one field could leave, torn, a value that is
        // neither the old nor the new one.
        if (!IsNumberField(field) || fieldStart == lastFieldStart) return false;
        lastFieldStart = fieldStart;
      }
      const int64_t at = base + pos;
      if (!plan.patches.empty() && plan.patches.back().end >= base && at - plan.patches.back().end <= kMergeGap) {
        Patch& last = plan.patches.back();
        plan.bytes.append(image + (last.end - base), static_cast<size_t>(at + 1 - last.end));
        last.end = at + 1;
      } else {
        plan.patches.push_back({at, at + 1, plan.bytes.size()});
        plan.bytes.push_back(image[pos]);
      }
    }
  }
  return true;
}

// Reads the whole of an open file of size bytes.
bool ReadAll(int fd, char* buffer, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    const int64_t want = std::min<int64_t>(size - done, 1 << 20);
    uint32_t received = 0;
    if (!platform::ReadFile(fd, buffer + done, static_cast<uint32_t>(want), received) || received == 0) return false;
    done += received;
  }
  return true;
}

bool WriteAt(int fd, int64_t offset, const char* bytes, int64_t length) {
  int64_t position = 0;
  return platform::SeekFile(fd, offset, platform::SeekOrigin::Begin, position) &&
         WriteAllFd(fd, bytes, static_cast<size_t>(length));
}

}  // namespace

// Brings the file at path to what Write would write by appending and
// single-digit writes when ComparePiece allows it. False when it did not
// (the file may then hold some of the changes, always as a whole readable
// file): the caller rewrites it.
//
// Crash safety: the tail is written first with one write at the old end;
// until it is complete the file is the old one followed by part of the new
// lines, and a torn last line is reported as damage by the reader, which
// keeps every other entry and leaves the index to be rewritten whole. The
// digits follow; each is one byte in a number field of a line that keeps
// its length and all its other bytes, so any subset of them written gives
// lines that parse, each field holding its old or its new value. The count
// line is a hint only, so an old or new count is right either way.
bool GMailboxIndex::UpdateInPlace(const char* path, bool full) {
  const int fd = platform::OpenFile(path, 1);
  if (fd == platform::kInvalidFile) return false;
  struct Closer {
    int fd;
    ~Closer() { platform::CloseFile(fd); }
  } closer{fd};
  int64_t size = 0;
  if (!platform::FileSize(fd, size) || size < 4) return false;

  // The lines are formatted and compared a piece at a time, each piece
  // ending at a line end; only the new tail and the digits are kept.
  InPlacePlan plan;
  std::string tail;
  std::vector<char> old;
  GStringBuffer piece;
  int64_t offset = 0;  // of the piece in the file
  auto compare = [&]() {
    if (piece.Failed()) return false;
    const int64_t n = piece.Length();
    const int64_t shared = std::min(n, std::max<int64_t>(0, size - offset));
    if (shared > 0) {
      old.resize(static_cast<size_t>(shared));
      if (!ReadAll(fd, old.data(), shared) || !ComparePiece(old.data(), piece.Buffer(), offset, shared, plan)) {
        return false;
      }
      // The file must end where a line ends.
      if (shared < n && old[static_cast<size_t>(shared - 1)] != '\n') return false;
    }
    tail.append(piece.Buffer() + shared, static_cast<size_t>(n - shared));
    offset += n;
    piece.Clear();
    return true;
  };
  AppendHeader(piece, visible_.Count() + hidden_.Count());
  for (int pass = 0; pass < 2; ++pass) {
    for (const Entry& e : pass == 0 ? visible_ : hidden_) {
      FormatEntry(*Decoded(e), full, pass == 1, piece);
      piece.Append("\r\n", 2);
      if (piece.Length() >= kWriteChunk && !compare()) return false;
    }
  }
  if (!compare() || offset < size) return false;

  if (!tail.empty() && !WriteAt(fd, size, tail.data(), static_cast<int64_t>(tail.size()))) {
    // Whatever part of the tail was written goes, so no torn line stays
    // (should that fail too, the reader reports the torn line).
    [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(size));
    return false;
  }
  for (const Patch& p : plan.patches) {
    if (!WriteAt(fd, p.begin, plan.bytes.data() + p.source, p.end - p.begin)) return false;
  }
  return true;
}

GMailboxIndex::GMailboxIndex() = default;

GMailboxIndex::~GMailboxIndex() {
  for (Entry& e : visible_) DestroyMessage(e.message);
  for (Entry& e : hidden_) DestroyMessage(e.message);
  for (GInternetMessage* m : released_) DestroyMessage(m);
}

// ---------------------------------------------------------------------------
// Lookups

int32_t GMailboxIndex::Count() const {
  GSharedLockGuard hold(*this);
  return visible_.Count();
}

int32_t GMailboxIndex::HiddenCount() const {
  GSharedLockGuard hold(*this);
  return hidden_.Count();
}

GInternetMessage* GMailboxIndex::At(int32_t i) const {
  GSharedLockGuard hold(*this);
  return i >= 0 && i < visible_.Count() ? Decoded(visible_.begin()[i]) : nullptr;
}

GInternetMessage* GMailboxIndex::HiddenAt(int32_t i) const {
  GSharedLockGuard hold(*this);
  return i >= 0 && i < hidden_.Count() ? Decoded(hidden_.begin()[i]) : nullptr;
}

GInternetMessage* GMailboxIndex::Decoded(const Entry& e) const {
  if (__atomic_load_n(&e.deferred, __ATOMIC_ACQUIRE) != nullptr) DecodeDeferred(e);
  return e.message;
}

void GMailboxIndex::DecodeDeferred(const Entry& e) const {
  std::lock_guard<std::mutex> hold(deferredLock_);
  const char* line = e.deferred;
  if (line == nullptr) return;  // another thread was first
  GInternetMessage& m = *e.message;
  // The read found the line whole: 29 fields, canonical numbers, no escape.
  int32_t tabs[kFullFields + kTabSlack];
  bool escapes = false;
  const int32_t count = FindTabs(line, e.deferredLength, tabs, kFullFields, escapes);
  Field f[kFullFields];
  SplitAtTabs(line, tabs, count, false, f);
  bool canonical = true;
  if (count != kFullFields || arena_ == nullptr || !LendSummary(f, m, *arena_, canonical)) {
    // Another form of a field (or no memory for the lent texts): the
    // general reader, into strings of their own.
    // The number fields keep the values the read gave the entry.
    const int32_t multipart = m.isMultipart ? 1 : 0, disposition = m.Disposition,
                  encoding = m.TransferEncoding, priority = m.priority, contentClass = m.ContentClass;
    GString reason;
    FieldReader r(f, reason);
    if (count == kFullFields) ParseSummary2(r, m);
    m.isMultipart = multipart != 0;
    m.Disposition = disposition;
    m.TransferEncoding = encoding;
    m.priority = priority;
    m.ContentClass = contentClass;
    canonical = false;
  }
  if (m.charset.IsEmpty()) m.charset = "us-ascii";
  if (!canonical) {
    // A line the writer would write otherwise, as a read that decodes it at
    // once records it: no line of the entry known in the file, so the next
    // save writes the writer's. Only this thread touches the entry's record
    // (the index is not held for changes while it is shared).
    const_cast<Entry&>(e).disk = DiskLine();
  }
  __atomic_store_n(&e.deferred, nullptr, __ATOMIC_RELEASE);
}

GInternetMessage* GMailboxIndex::StateAt(int32_t i) const {
  GSharedLockGuard hold(*this);
  return i >= 0 && i < visible_.Count() ? visible_.begin()[i].message : nullptr;
}

GInternetMessage* GMailboxIndex::HiddenStateAt(int32_t i) const {
  GSharedLockGuard hold(*this);
  return i >= 0 && i < hidden_.Count() ? hidden_.begin()[i].message : nullptr;
}

int32_t GMailboxIndex::SequenceAt(int32_t i) const {
  GSharedLockGuard hold(*this);
  return i >= 0 && i < visible_.Count() ? visible_.begin()[i].sequence : 0;
}

int32_t GMailboxIndex::HiddenSequenceAt(int32_t i) const {
  GSharedLockGuard hold(*this);
  return i >= 0 && i < hidden_.Count() ? hidden_.begin()[i].sequence : 0;
}

int32_t GMailboxIndex::IndexOf(const GInternetMessage* message) const {
  GSharedLockGuard hold(*this);
  int32_t i = 0;
  for (const Entry& e : visible_) {
    if (e.message == message) return i;
    ++i;
  }
  return -1;
}

int32_t GMailboxIndex::FindIn(const GVector<Entry>& list, const char* id) const {
  if (id == nullptr) id = "";
  int32_t i = 0;
  for (const Entry& e : list) {
    if (e.message->uid.Equals(id, caseSensitive_ != 0)) return i;
    ++i;
  }
  return -1;
}

int32_t GMailboxIndex::Find(const char* id) const {
  GSharedLockGuard hold(*this);
  return FindIn(visible_, id);
}

int32_t GMailboxIndex::FindHidden(const char* id) const {
  GSharedLockGuard hold(*this);
  return FindIn(hidden_, id);
}

int32_t GMailboxIndex::FindByMessageId(const char* text) const {
  GSharedLockGuard hold(*this);
  if (text == nullptr) text = "";
  int32_t i = 0;
  for (const Entry& e : visible_) {
    if (Decoded(e)->messageId == text) return i;
    ++i;
  }
  return -1;
}

int32_t GMailboxIndex::CountUnread() const {
  GSharedLockGuard hold(*this);
  int32_t n = 0;
  for (const Entry& e : visible_) n += e.message->state.read == 0 ? 1 : 0;
  return n;
}

int32_t GMailboxIndex::CountMarkedUnread() const {
  GSharedLockGuard hold(*this);
  int32_t n = 0;
  for (const Entry& e : visible_) n += e.message->state.mark == kMarkNew && e.message->state.read == 0 ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------
// Changes

bool GMailboxIndex::Append(GVector<Entry>& list, GInternetMessage* message, const DiskLine* disk) {
  // The lists are reached only under the index's lock: their own locks
  // would cost a read of thousands of entries more than the parsing.
  const int32_t count = list.CountHeld();
  Entry entry;
  entry.message = message;
  entry.sequence = count > 0 ? list.begin()[count - 1].sequence + 1 : 1;
  if (disk != nullptr) entry.disk = *disk;
  // Doubling: a check that lists thousands of messages must not copy the
  // list once per ten entries.
  if (!list.AddHeld(entry)) return false;
  dirty_ = 1;
  return true;
}

bool GMailboxIndex::Add(std::unique_ptr<GInternetMessage> message) {
  GLockGuard hold(*this);
  if (message == nullptr) return false;
  const int32_t h = FindIn(hidden_, message->uid);
  if (h >= 0) {
    Release(hidden_.begin()[h].message);
    hidden_.RemoveAt(h);
  }
  if (!Append(visible_, message.get())) return false;
  message.release();
  return true;
}

bool GMailboxIndex::AddHidden(std::unique_ptr<GInternetMessage> message) {
  GLockGuard hold(*this);
  if (message == nullptr || !Append(hidden_, message.get())) return false;
  message.release();
  return true;
}

bool GMailboxIndex::Replace(int32_t i, std::unique_ptr<GInternetMessage> message) {
  GLockGuard hold(*this);
  if (message == nullptr || i < 0 || i >= visible_.Count()) return false;
  if (released_.Add(visible_.begin()[i].message) < 0) return false;
  visible_.begin()[i].message = message.release();
  visible_.begin()[i].disk = DiskLine();
  visible_.begin()[i].deferred = nullptr;
  dirty_ = 1;
  return true;
}

bool GMailboxIndex::Hide(int32_t i) {
  GLockGuard hold(*this);
  if (i < 0 || i >= visible_.Count()) return false;
  // The hidden entry is a new one: the summary is decoded before it moves.
  GInternetMessage* m = Decoded(visible_.begin()[i]);
  if (!Append(hidden_, m)) return false;
  visible_.RemoveAt(i);
  if (ownsState_ != 0) {
    m->state.cacheLevel = kLevelStatus;
    m->state.mark = kMarkHidden;
    m->state.read = 1;
    m->state.label = "";
  }
  return true;
}

bool GMailboxIndex::Remove(int32_t i) {
  GLockGuard hold(*this);
  if (i < 0 || i >= visible_.Count()) return false;
  Release(visible_.begin()[i].message);
  visible_.RemoveAt(i);
  dirty_ = 1;
  return true;
}

bool GMailboxIndex::RemoveHidden(int32_t i) {
  GLockGuard hold(*this);
  if (i < 0 || i >= hidden_.Count()) return false;
  Release(hidden_.begin()[i].message);
  hidden_.RemoveAt(i);
  dirty_ = 1;
  return true;
}

void GMailboxIndex::Clear() {
  GLockGuard hold(*this);
  ReleaseAll(visible_);
  ReleaseAll(hidden_);
  dirty_ = 1;
}

void GMailboxIndex::Release(GInternetMessage* message) {
  // Out of memory for the released list: destroy at once rather than leak,
  // unless the message lives in the block (which goes with the lists).
  if (released_.Add(message) < 0 && !InBlock(message)) delete message;
}

void GMailboxIndex::ReleaseAll(GVector<Entry>& list) {
  const int32_t count = list.Count();
  if (released_.SetCapacity(released_.Count() + count)) {
    for (Entry& e : list) released_.Add(e.message);
  } else {
    for (Entry& e : list) Release(e.message);
  }
  list.RemoveAll();
}

void GMailboxIndex::ReleasePending() {
  GLockGuard hold(*this);
  for (GInternetMessage* m : released_) DestroyMessage(m);
  released_.RemoveAll();
  if (visible_.Count() == 0 && hidden_.Count() == 0) {
    block_.Reset();
    keptLines_.Free();
    arena_.reset();
  }
}

int32_t GMailboxIndex::PendingCount() const {
  GSharedLockGuard hold(*this);
  return released_.Count();
}

bool GMailboxIndex::InBlock(const GInternetMessage* message) const {
  return block_.Holds(message);
}

namespace {
// Below this many messages a thread costs more than it saves.
constexpr int32_t kBuildAheadFrom = 1024;
// How far the builder may run ahead of the read: far enough to build most
// of a large index while the file is read, and bounded when the count line
// lies.
constexpr int32_t kBuildAhead = 8192;
// How many messages ahead of the read their memory is fetched.
constexpr int32_t kFetchAhead = 3;
// How many messages' pages the builder asks for at a time.
constexpr int32_t kPopulateMessages = 256;
}  // namespace

bool GMailboxIndex::MessageBlock::Allocate(int32_t capacity, uint32_t owner) {
  Reset();
  if (capacity <= 0 || !memory_.Allocate(static_cast<size_t>(capacity) * sizeof(GInternetMessage))) return false;
  capacity_ = capacity;
  owner_ = owner;
  if (capacity < kBuildAheadFrom) return true;
  slots_.reset(new (std::nothrow) std::atomic<uint8_t>[static_cast<size_t>(capacity)]);
  if (slots_ == nullptr) return true;
  for (int32_t i = 0; i < capacity; ++i) slots_[i].store(kFree, std::memory_order_relaxed);
  reached_.store(0, std::memory_order_relaxed);
  limit_.store(std::min(capacity, kBuildAhead), std::memory_order_relaxed);
  stop_.store(false, std::memory_order_relaxed);
  try {
    builder_ = std::thread([this] { BuildAhead(); });
  } catch (...) {
    slots_.reset();  // no thread: Build makes every message itself
  }
  return true;
}

GInternetMessage* GMailboxIndex::MessageBlock::At(int32_t i) const {
  return reinterpret_cast<GInternetMessage*>(memory_.Data()) + i;
}

void GMailboxIndex::MessageBlock::BuildAhead() {
  for (int32_t i = 0; i < capacity_; ++i) {
    for (int32_t limit = limit_.load(std::memory_order_acquire); i >= limit;
         limit = limit_.load(std::memory_order_acquire)) {
      if (stop_.load(std::memory_order_acquire)) return;
      limit_.wait(limit, std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    // Places the read has passed are not worth building any more.
    i = std::max(i, reached_.load(std::memory_order_relaxed));
    if (i >= capacity_) return;
    uint8_t free = kFree;
    if (!slots_[i].compare_exchange_strong(free, kBuilding, std::memory_order_acquire)) continue;
    // The pages of the next messages in one call: cheaper than a fault for
    // each page, and this thread's time, not the read's.
    if (i % kPopulateMessages == 0) {
      const size_t from = static_cast<size_t>(i) * sizeof(GInternetMessage);
      memory_.Populate(from, static_cast<size_t>(std::min(capacity_ - i, kPopulateMessages)) * sizeof(GInternetMessage));
    }
    new (At(i)) GInternetMessage(owner_);
    slots_[i].store(kReady, std::memory_order_release);
  }
}

GInternetMessage* GMailboxIndex::MessageBlock::Build(uint32_t owner) {
  if (slots_ == nullptr) {
    if (next_ >= capacity_) return nullptr;
    return new (At(next_++)) GInternetMessage(owner);
  }
  // The read fills the message in at once: its lines, likely still in the
  // builder's cache or not yet touched, are fetched a few messages ahead.
  if (next_ + kFetchAhead < capacity_) {
    const char* ahead = reinterpret_cast<const char*>(At(next_ + kFetchAhead));
#pragma GCC unroll 32
    for (size_t at = 0; at < sizeof(GInternetMessage); at += 64) __builtin_prefetch(ahead + at, 1);
  }
  for (; next_ < capacity_; ++next_) {
    if (next_ % 256 == 0) {
      reached_.store(next_, std::memory_order_relaxed);
      limit_.store(std::min(capacity_, next_ + kBuildAhead), std::memory_order_release);
      limit_.notify_one();
    }
    uint8_t state = slots_[next_].load(std::memory_order_acquire);
    if (state == kFree && slots_[next_].compare_exchange_strong(state, kTaken, std::memory_order_acquire)) {
      return new (At(next_++)) GInternetMessage(owner);
    }
    if (state == kReady) {
      slots_[next_].store(kTaken, std::memory_order_relaxed);
      GInternetMessage* m = At(next_++);
      if (owner != owner_) m->Reset(owner);
      return m;
    }
    // Being built: left to the builder (destroyed with the block).
  }
  return nullptr;
}

bool GMailboxIndex::MessageBlock::Holds(const GInternetMessage* message) const {
  if (capacity_ == 0) return false;
  const GInternetMessage* first = At(0);
  std::less<const GInternetMessage*> less;
  return !less(message, first) && less(message, first + capacity_);
}

void GMailboxIndex::MessageBlock::Reset() {
  if (builder_.joinable()) {
    stop_.store(true, std::memory_order_release);
    limit_.fetch_add(1, std::memory_order_release);  // wakes a waiting builder
    limit_.notify_all();
    builder_.join();
  }
  GInternetMessage* first = At(0);
  const int32_t made = slots_ != nullptr ? capacity_ : next_;
  // Every message built is destroyed, those the read never took too.
  auto built = [&](int32_t i) { return slots_ == nullptr || slots_[i].load(std::memory_order_relaxed) != kFree; };
  constexpr int32_t kAhead = 4;  // messages whose lines are fetched ahead
  for (int32_t i = 0; i < made; ++i) {
    if (!built(i)) continue;
    if (i + kAhead < made) {
      const char* next = reinterpret_cast<const char*>(first + i + kAhead);
      for (size_t at = 0; at < sizeof(GInternetMessage); at += 64) __builtin_prefetch(next + at);
    }
    first[i].~GInternetMessage();
  }
  next_ = 0;
  capacity_ = 0;
  slots_.reset();
  memory_.Free();
}

void GMailboxIndex::DestroyMessage(GInternetMessage* message) {
  if (message != nullptr && !InBlock(message)) delete message;
}

bool GMailboxIndex::IsDirty() const {
  GSharedLockGuard hold(*this);
  return dirty_ != 0;
}

void GMailboxIndex::SetDirty(bool dirty) {
  GLockGuard hold(*this);
  dirty_ = dirty ? 1 : 0;
}

bool GMailboxIndex::CaseSensitive() const {
  GSharedLockGuard hold(*this);
  return caseSensitive_ != 0;
}

void GMailboxIndex::SetCaseSensitive(bool caseSensitive) {
  GLockGuard hold(*this);
  caseSensitive_ = caseSensitive ? 1 : 0;
}

bool GMailboxIndex::OwnsState() const {
  GSharedLockGuard hold(*this);
  return ownsState_ != 0;
}

void GMailboxIndex::SetOwnsState(bool ownsState) {
  GLockGuard hold(*this);
  ownsState_ = ownsState ? 1 : 0;
}

int32_t GMailboxIndex::FormatVersion() const {
  GSharedLockGuard hold(*this);
  return formatVersion_;
}

// ---------------------------------------------------------------------------
// Field encoding

void GMailboxIndex::EscapeField(const char* text, int32_t length, GStringBuffer& out) {
  // Most fields hold none of the four bytes: a few vector scans show that.
  const auto n = static_cast<size_t>(length > 0 ? length : 0);
  if (std::memchr(text, '\\', n) == nullptr && std::memchr(text, '\t', n) == nullptr &&
      std::memchr(text, '\r', n) == nullptr && std::memchr(text, '\n', n) == nullptr) {
    out.Append(text, static_cast<int32_t>(n));
    return;
  }
  const char* run = text;
  const char* end = text + length;
  for (const char* p = text; p < end; ++p) {
    // Only these four bytes need escaping, and none lies above the backslash.
    if (static_cast<unsigned char>(*p) > '\\') continue;
    char letter;
    switch (*p) {
      case '\\': letter = '\\'; break;
      case '\t': letter = 't'; break;
      case '\r': letter = 'r'; break;
      case '\n': letter = 'n'; break;
      default: continue;
    }
    out.Append(run, static_cast<int32_t>(p - run));
    out.Append('\\');
    out.Append(letter);
    run = p + 1;
  }
  out.Append(run, static_cast<int32_t>(end - run));
}

bool GMailboxIndex::UnescapeField(const char* text, int32_t length, GString& out) {
  if (std::memchr(text, '\\', static_cast<size_t>(length)) == nullptr) {
    out.AssignBytes(text, length);
    return true;
  }
  GStringBuffer buffer;
  const char* end = text + length;
  for (const char* p = text; p < end; ++p) {
    if (*p != '\\') {
      buffer.Append(*p);
      continue;
    }
    if (++p == end) return false;
    switch (*p) {
      case '\\': buffer.Append('\\'); break;
      case 't': buffer.Append('\t'); break;
      case 'r': buffer.Append('\r'); break;
      case 'n': buffer.Append('\n'); break;
      default: return false;
    }
  }
  out = buffer.Release();
  return true;
}

GString GMailboxIndex::EncodeTextField(const GText& text) {
  // A plain "=?" would read back as an encoded word: such text is encoded too.
  if (text.Charset().EqualsNoCase("us-ascii") && text.Text().Find("=?") < 0) return text.Text();
  GStringBuffer q;
  QEncode(text.Text(), static_cast<size_t>(text.Text().Length()), q);
  GStringBuffer out;
  out.Append("=?");
  out.Append(text.Charset());
  out.Append("?Q?");
  const char* p = q.Buffer();
  for (int32_t i = 0; i < q.Length(); ++i) {
    switch (p[i]) {
      case '_': out.Append("=5F"); break;
      case ' ': out.Append('_'); break;
      case '?': out.Append("=3F"); break;
      default: out.Append(p[i]);
    }
  }
  out.Append("?=");
  return out.Release();
}

GText GMailboxIndex::DecodeTextField(const char* field) {
  GText result;
  const GString text(field);
  const int32_t length = text.Length();
  if (length >= 6 && text.StartsWith("=?") && text.EndsWith("?=")) {
    // The data holds no "?", so the last "?" inside closes "?Q?" or "?B?".
    const GString inner = text.Mid(2, length - 4);
    const int32_t mark = inner.FindLast("?");
    const char* in = inner.Buffer();
    const char kind = mark >= 2 ? in[mark - 1] : 0;
    if (mark >= 2 && in[mark - 2] == '?' && (kind == 'Q' || kind == 'q' || kind == 'B' || kind == 'b')) {
      const GString charset = inner.Left(mark - 2);
      const char* data = in + mark + 1;
      GStringBuffer bytes;
      if (kind == 'B' || kind == 'b') {
        Base64Decode(data, std::strlen(data), bytes);
      } else {
        for (const char* p = data; *p != 0; ++p) {
          if (*p == '_') {
            bytes.Append(' ');
          } else if (*p == '=' && IsHexDigit(p[1]) && IsHexDigit(p[2])) {
            bytes.Append(static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2])));
            p += 2;
          } else {
            bytes.Append(*p);
          }
        }
      }
      // A byte 0 would cut the text short.
      char* b = const_cast<char*>(bytes.Buffer());
      for (int32_t i = 0; i < bytes.Length(); ++i) {
        if (b[i] == 0) b[i] = ' ';
      }
      result.Set(charset, bytes);
      return result;
    }
  }
  if (text.Find("=?") >= 0) {
    result.DecodeEncodedWords(text);
  } else {
    result.Set("us-ascii", text);
  }
  return result;
}

void GMailboxIndex::FormatEntry(const GInternetMessage& m, bool full, bool hidden, GStringBuffer& out) {
  EntryView v;
  View(m, full, hidden, v);
  LineBuffer line;
  const int32_t length = line.AppendLine(v);
  if (length < 0) {
    out.Append(nullptr, -1);  // marks the buffer failed
    return;
  }
  out.Append(line.Data(), length);
}

bool GMailboxIndex::ParseEntry(const char* line, int32_t version, GInternetMessage& message, GString& reason) {
  Field fields[kVersion1Fields];
  int32_t count = 0;
  if (!SplitFields(line != nullptr ? line : "", fields, kVersion1Fields, count, reason)) return false;
  return version == 1 ? ParseVersion1(fields, count, message, reason) : ParseVersion2(fields, count, message, reason);
}

// ---------------------------------------------------------------------------
// The file

GError GMailboxIndex::Read(const char* path, uint32_t owner) {
  GLockGuard hold(*this);
  const int fd = platform::OpenFile(path, 0);
  if (fd == platform::kInvalidFile) {
    const uint32_t error = platform::LastError();
    Clear();
    ReleasePending();
    dirty_ = 0;  // nothing read, nothing to rewrite
    ForgetDisk();
    return GError::FromSystem(error);
  }
  int64_t size = -1;
  if (!platform::FileSize(fd, size)) size = -1;
  FileLineSource lines(fd, size);
  bool tracked = false;
  GError result = ReadUnlocked(lines, owner, size, path, &tracked);
  // The records hold only for the file as it was read, to its last byte.
  if (tracked && ReadStamp(fd, diskStamp_) && diskStamp_.size == size) {
    diskPath_ = path;
  } else {
    ForgetDisk();
  }
  platform::CloseFile(fd);
  if (formatVersion_ < kFormatVersion && visible_.Count() + hidden_.Count() > 0) {
    // The old file is kept beside the new one before a save may convert it;
    // without that copy nothing is converted.
    if (platform::CopyFile(path, (GString(path) + "." + GString(formatVersion_)).Buffer(), true)) {
      dirty_ = 1;
    } else {
      const uint32_t error = platform::LastError();
      dirty_ = 0;
      if (!result) result = GError::FromSystem(error);
    }
  }
  return result;
}

GError GMailboxIndex::CheckVersion(const char* path) {
  GFile file;
  if (!file.Open(path, 6)) return GError();
  GString first;
  bool end = false;
  if (!file.ReadLine(first, end) || !first.StartsWith("V")) return GError();
  GString reason;
  const int32_t version = ParseVersionLine(first, reason);
  return version > kFormatVersion ? NewerFile(path, version) : GError();
}

GError GMailboxIndex::ReadFrom(GStream& in, uint32_t owner, int64_t sizeHint, const char* name) {
  GLockGuard hold(*this);
  StreamLineSource lines(in, sizeHint);
  const GError result = ReadUnlocked(lines, owner, sizeHint, name, nullptr);
  ForgetDisk();
  return result;
}

GError GMailboxIndex::ReadUnlocked(IndexLineSource& in, uint32_t owner, int64_t sizeHint, const char* name,
                                   bool* tracked) {
  Clear();
  ReleasePending();
  dirty_ = 0;
  formatVersion_ = kFormatVersion;
  ForgetDisk();
  if (tracked != nullptr) *tracked = false;

  IndexLineSource::Line line;
  bool end = false;
  int32_t lineNumber = 1;
  if (!in.Next(line, end)) return GError::FromSystem(platform::LastError());
  if (end) return GError();  // an empty file is an empty index

  GString firstReason;
  int32_t firstBadLine = 0;
  int32_t badLines = 0;
  auto noteBad = [&](int32_t at, const GString& reason) {
    if (badLines++ == 0) {
      firstBadLine = at;
      firstReason = reason;
    }
  };

  // Whether the file so far is what Write would write.
  bool written = false;
  if (line.length > 0 && line.text[0] == 'V') {
    GString reason;
    const int32_t version = ParseVersionLine(GString(line.text, line.length), reason);
    if (version == 0) return DamagedFile(name, 1, reason, 1);
    if (version > kFormatVersion) return NewerFile(name, version);
    formatVersion_ = version;
    written = line.raw == 2 && line.crlf && version == kFormatVersion && line.text[1] == '2';
    if (!in.Next(line, end)) return GError::FromSystem(platform::LastError());
    ++lineNumber;
    if (end) return GError();
  } else {
    formatVersion_ = 1;
  }

  // The count only sizes the block; the entries are read whatever it says.
  int32_t count = 0;
  if (!ParseNumber({line.text, line.length, false, false}, count) || count < 0) {
    noteBad(lineNumber, "the entry count is not a number of 0 or more");
    count = 0;
    written = false;
  }
  int32_t canonicalCount = 0;
  written = written && line.crlf && line.raw == line.length &&
            ParseCanonicalNumber(line.text, line.length, canonicalCount);
  if (written) diskCount_ = count;
  const bool track = tracked != nullptr && written;

  int64_t cap = sizeHint >= 0 ? sizeHint / kShortestLine + 1 : kUnknownSizeCap;
  if (count > cap) count = static_cast<int32_t>(cap);
  if (count > 0) {
    visible_.SetCapacity(block_.Allocate(count, owner) ? count : 0);
  }

  if (arena_ == nullptr) {
    // The texts take less room than the lines they come from.
    constexpr int64_t kLargest = 64 * 1024 * 1024;
    arena_.reset(new (std::nothrow) IndexTextArena(static_cast<size_t>(std::clamp<int64_t>(sizeHint, 0, kLargest))));
    if (arena_ == nullptr) return GError::FromSystem(ENOMEM);
  }

  // With the whole file held, full lines in the writer's form are taken with
  // their summaries undecoded: a check needs the identifiers and states of
  // all entries but the summaries of few (At decodes them).
  const bool defer = formatVersion_ == kFormatVersion && in.ReadWhole();
  bool deferredAny = false;

  GInternetMessage* reused = nullptr;  // one whose line did not parse
  GString copy;
  LineBuffer check;
  for (;;) {
    if (!in.Next(line, end)) {
      const uint32_t error = platform::LastError();
      if (reused != nullptr && !InBlock(reused)) delete reused;
      if (deferredAny) keptLines_ = in.TakeWhole();  // the deferred lines stay readable
      // A device error says nothing about the file's content: keep it.
      dirty_ = 0;
      return GError::FromSystem(error);
    }
    ++lineNumber;
    if (end) break;
    if (line.length == 0) continue;

    GInternetMessage* m = reused;
    if (m != nullptr) {
      m->Reset(owner);
      reused = nullptr;
    } else if ((m = block_.Build(owner)) == nullptr) {
      m = new (std::nothrow) GInternetMessage(owner);
      if (m == nullptr) {
        dirty_ = 0;
        return GError::FromSystem(ENOMEM);
      }
    }

    // Lines in the writer's own forms take the quick road; any other goes
    // through ParseEntry, and is then known to be the writer's only when
    // formatting the entry gives it back.
    bool canonical = false;
    EntryView v;
    // The quick road lends the entry its texts from the arena (TextsAsRead).
    bool deferred = false;
    bool lent = formatVersion_ == kFormatVersion &&
                ParseWrittenLine(line.text, line.length, *m, *arena_, canonical, v, defer, deferred, line.tabs,
                                 line.tabCount, line.escapes);
    if (!lent) {
      GString reason;
      copy.Assign(line.text, line.length);
      if (!ParseEntry(copy, formatVersion_, *m, reason)) {
        noteBad(lineNumber, reason);
        reused = m;
        continue;
      }
      canonical = false;
    }
    const bool whole = track && line.crlf && line.raw == line.length;
    if (whole && !canonical) {
      View(*m, true, false, v);
      check.Clear();
      const int32_t n = check.AppendLine(v);
      canonical = n == line.length && std::memcmp(check.Data(), line.text, static_cast<size_t>(n)) == 0;
    }
    DiskLine disk;
    if (whole && canonical) {
      disk.offset = line.offset;
      disk.length = line.length;
      std::memcpy(disk.numbers, v.numbers, sizeof disk.numbers);
      // An entry whose texts were lent needs no hash: TextsAsRead tells
      // whether they are still the line's. Until the read ends, kept only
      // marks such an entry (the buffer may still move); it is set below.
      if (lent) {
        disk.kept = line.text;
      } else {
        disk.hash = HashView(v);
      }
    }
    GVector<Entry>& list = m->state.mark == kMarkHidden ? hidden_ : visible_;
    if (!Append(list, m, &disk)) {
      DestroyMessage(m);
      if (deferredAny) keptLines_ = in.TakeWhole();
      dirty_ = 0;
      return GError::FromSystem(ENOMEM);
    }
    if (deferred) {
      Entry& e = list.begin()[list.CountHeld() - 1];
      e.deferred = line.text;
      e.deferredLength = line.length;
      deferredAny = true;
    }
    if (m->state.mark != kMarkHidden && hidden_.CountHeld() > 0) {
      // Add's rule: a visible entry replaces a hidden one of the same identifier.
      const int32_t h = FindIn(hidden_, m->uid);
      if (h >= 0) {
        Release(hidden_.begin()[h].message);
        hidden_.RemoveAt(h);
      }
    }
  }
  if (reused != nullptr && !InBlock(reused)) delete reused;

  // The lines as read stand in for formatting them again in a later write;
  // without them, the entries that have no hash get one.
  if (deferredAny) keptLines_ = in.TakeWhole();  // where the deferred lines are
  if (track) {
    if (!deferredAny) keptLines_ = in.TakeWhole();
    for (GVector<Entry>* list : {&visible_, &hidden_}) {
      for (Entry& e : *list) {
        if (e.disk.kept == nullptr) continue;
        if (!keptLines_.Empty()) {
          e.disk.kept = keptLines_.Data() + e.disk.offset;
          continue;
        }
        EntryView v;
        View(*Decoded(e), true, false, v);
        e.disk.hash = HashView(v);
        e.disk.kept = nullptr;
      }
    }
  }

  if (badLines > 0) {
    dirty_ = visible_.Count() + hidden_.Count() > 0 ? 1 : 0;
    return DamagedFile(name, firstBadLine, firstReason, badLines);
  }
  dirty_ = 0;
  if (tracked != nullptr) *tracked = track;
  return GError();
}

bool GMailboxIndex::WriteTo(GStream& out, bool full) const {
  GSharedLockGuard hold(*this);
  LineBuffer buffer;
  char head[32];
  const int32_t headLength = FormatHeader(head, visible_.Count() + hidden_.Count());
  buffer.Append(head, static_cast<size_t>(headLength));
  for (int pass = 0; pass < 2; ++pass) {
    for (const Entry& e : pass == 0 ? visible_ : hidden_) {
      EntryView v;
      View(*Decoded(e), full, pass == 1, v);
      if (buffer.AppendLine(v) < 0) return false;
      if (buffer.Length() < kWriteChunk) continue;
      if (!WriteAllBytes(out, buffer.Data(), static_cast<int32_t>(buffer.Length()))) return false;
      buffer.Clear();
    }
  }
  return !buffer.Failed() && WriteAllBytes(out, buffer.Data(), static_cast<int32_t>(buffer.Length()));
}

namespace {

// The texts a formatting reads, fetched into the cache ahead of it: each
// is a block of its own somewhere in the heap, and reading them one after
// another would wait for memory at each.
void FetchTexts(const GInternetMessage& m) {
  for (const GString* s : {&m.uid, &m.state.cacheFile, &m.state.label, &m.newsgroups, &m.date, &m.messageId,
                           &m.references, &m.charset, &m.replyTo, &m.subtype, &m.followupTo}) {
    __builtin_prefetch(s->Buffer());
  }
  for (const GText* t : {&m.subject, &m.from, &m.to, &m.cc, &m.bcc, &m.dispositionNotificationTo, &m.returnReceiptTo}) {
    __builtin_prefetch(t->Text().Buffer());
  }
}

// The message itself, further ahead (its texts' places are read from it).
void FetchMessage(const GInternetMessage& m) {
  const char* p = reinterpret_cast<const char*>(&m);
  for (size_t at = 0; at < sizeof m; at += 64) __builtin_prefetch(p + at);
}

// How far ahead of the formatting the messages and their texts are fetched.
constexpr int32_t kFetchMessagesAhead = 6;
constexpr int32_t kFetchTextsAhead = 2;

constexpr int32_t kBlockEntries = 128;
// Below this many entries, a second thread costs more than it saves.
constexpr int32_t kThreadedEntries = 2000;
// Room per entry a block reserves at first (most lines are shorter).
constexpr int64_t kReservePerEntry = 640;

// What the second thread notes of a line it formatted, for the writing
// thread to put in the entry's DiskLine once the line is written.
struct LineNote {
  int32_t length;
  int32_t numbers[kNumbers];
  uint64_t hash;
};

// A run of consecutive entries whose lines are formatted into a buffer of
// their own and written in order by the writing thread.
struct WriteBlock {
  enum State : int32_t {
    kFree,     // taken by no thread yet
    kWorker,   // the second thread formats it
    kDone,     // the second thread formatted it whole (notes for every entry)
    kStopped,  // the second thread stopped at an entry it may not format (notes up to stop)
    kFailed,   // the second thread ran out of memory
    kTaken,    // the writing thread formats it (or took it from the second thread)
  };
  LineBuffer buffer;
  std::atomic<int32_t> state{kFree};
  int32_t stop = 0;  // entries noted (kStopped), from the block's first
  LineNote notes[kBlockEntries];
};

}  // namespace

GError GMailboxIndex::Write(const char* path, bool full) {
  GLockGuard hold(*this);
  ForgetDisk();
  const int32_t visibleCount = visible_.Count();
  const int32_t count = visibleCount + hidden_.Count();
  int64_t offset = 0;
  FileStamp stamp;
  auto entryAt = [this, visibleCount](int32_t i) -> Entry& {
    return i >= visibleCount ? hidden_.begin()[i - visibleCount] : visible_.begin()[i];
  };
  // Before entry i is formatted (reading only: the other thread may be
  // formatting those entries).
  auto fetchAhead = [&entryAt, count](int32_t i) {
    if (i + kFetchMessagesAhead < count) FetchMessage(*entryAt(i + kFetchMessagesAhead).message);
    if (i + kFetchTextsAhead < count) FetchTexts(*entryAt(i + kFetchTextsAhead).message);
  };
  // Formats entry i's line and its line end into buffer and notes it in its
  // DiskLine but for the hash of a line formatted, whose runs go to runs;
  // the line's length, or -1 when memory runs out.
  auto formatEntry = [this, full, visibleCount, &entryAt](int32_t i, LineBuffer& buffer, LineHash& runs) -> int32_t {
    const bool hidden = i >= visibleCount;
    Entry& e = entryAt(i);
    int32_t numbers[kNumbers];
    const bool summary = Numbers(*e.message, full, hidden, numbers);
    int32_t length = -1;
    // A line as read whose texts are still the entry's and whose numbers
    // changed within their widths gets the new numbers in place: no
    // decoding, no formatting.
    const bool asRead = e.disk.kept != nullptr && TextsAsRead(*e.message, summary, e.deferred != nullptr);
    bool same = asRead && std::memcmp(numbers, e.disk.numbers, sizeof numbers) == 0;
    if (asRead && !same && summary == (e.disk.numbers[2] >= kLevelSummary) &&
        RewriteNumbers(const_cast<char*>(e.disk.kept), e.disk.length, e.disk.numbers, numbers)) {
      std::memcpy(e.disk.numbers, numbers, sizeof e.disk.numbers);
      same = true;
    }
    if (same) {
      // The line as read is the line this entry gives: copied.
      length = e.disk.length;
      char* w = buffer.Room(static_cast<int64_t>(length) + 2);
      if (w == nullptr) return -1;
      std::memcpy(w, e.disk.kept, static_cast<size_t>(length));
      w[length] = '\r';
      w[length + 1] = '\n';
      buffer.Commit(w + length + 2);
    } else {
      EntryView v;
      View(*Decoded(e), full, hidden, v);
      length = buffer.AppendLine(v, &runs);
      if (length < 0) return -1;
      // The second thread may be reading it (and then stops at it).
      __atomic_store_n(&e.disk.kept, nullptr, __ATOMIC_RELAXED);
    }
    e.disk.length = length;
    std::memcpy(e.disk.numbers, numbers, sizeof e.disk.numbers);
    return length;
  };
  const int32_t blockCount = (count + kBlockEntries - 1) / kBlockEntries;
  std::unique_ptr<WriteBlock[]> blocks;
  // Only entries to format give the second thread work: lines as read are
  // copied (or patched) by this one.
  int32_t toFormat = 0;
  for (int32_t i = 0; i < count && count >= kThreadedEntries; ++i) {
    const Entry& e = entryAt(i);
    if (e.disk.kept == nullptr && e.deferred == nullptr) ++toFormat;
  }
  if (toFormat >= kThreadedEntries) blocks.reset(new (std::nothrow) WriteBlock[static_cast<size_t>(blockCount)]);

  // With a second thread: it takes blocks in order and formats those whose
  // entries have no line as read and nothing left to decode (decoding
  // changes the shared arena and the entry; a kept line may be rewritten in
  // place), touching only the entries' texts and its own block. This
  // thread writes the blocks in order; when the next one is not ready, it
  // formats a later untaken one, and when none is left it takes the block
  // over (the second thread's work on it is dropped), so it never waits.
  std::atomic<int32_t> nextBlock{0};
  std::atomic<bool> cancel{false};
  struct Helper {
    std::thread thread;
    std::atomic<bool>* cancel;
    ~Helper() {
      if (!thread.joinable()) return;
      cancel->store(true, std::memory_order_relaxed);
      thread.join();
    }
  } helper{std::thread(), &cancel};
  if (blocks != nullptr) {
    auto work = [full, visibleCount, &entryAt, &fetchAhead, &blocks, &nextBlock, &cancel, blockCount, count] {
      while (!cancel.load(std::memory_order_relaxed)) {
        const int32_t b = nextBlock.fetch_add(1, std::memory_order_relaxed);
        if (b >= blockCount) return;
        WriteBlock& block = blocks[static_cast<size_t>(b)];
        int32_t state = WriteBlock::kFree;
        if (!block.state.compare_exchange_strong(state, WriteBlock::kWorker, std::memory_order_acquire)) continue;
        const int32_t first = b * kBlockEntries;
        const int32_t end = std::min(count, first + kBlockEntries);
        state = WriteBlock::kDone;
        if (block.buffer.Room(kReservePerEntry * (end - first)) == nullptr) state = WriteBlock::kFailed;
        LineHash runs[kBlockEntries];
        size_t at[kBlockEntries];
        int32_t made = 0;  // lines formatted
        for (int32_t i = first; i < end && state == WriteBlock::kDone; ++i) {
          if (((i - first) & 15) == 15 && block.state.load(std::memory_order_relaxed) == WriteBlock::kTaken) break;
          Entry& e = entryAt(i);
          // Deferred first: a decoding clears it last.
          if (__atomic_load_n(&e.deferred, __ATOMIC_ACQUIRE) != nullptr ||
              __atomic_load_n(&e.disk.kept, __ATOMIC_RELAXED) != nullptr) {
            block.stop = i - first;
            state = WriteBlock::kStopped;
            break;
          }
          fetchAhead(i);
          EntryView v;
          View(*e.message, full, i >= visibleCount, v);
          LineNote& note = block.notes[i - first];
          at[i - first] = block.buffer.Length();
          note.length = block.buffer.AppendLine(v, &runs[i - first]);
          if (note.length < 0) {
            state = WriteBlock::kFailed;
            break;
          }
          std::memcpy(note.numbers, v.numbers, sizeof note.numbers);
          ++made;
        }
        // Hashed once all are formatted (see formatRun).
        for (int32_t k = 0; k < made && state != WriteBlock::kFailed; ++k) {
          block.notes[k].hash = runs[k].Value(block.buffer.Data() + at[k]);
        }
        int32_t working = WriteBlock::kWorker;
        if (!block.state.compare_exchange_strong(working, state, std::memory_order_release)) continue;
        if (state != WriteBlock::kDone) return;
      }
    };
    try {
      helper.thread = std::thread(work);
    } catch (const std::system_error&) {
      // No second thread: this one formats every block.
    }
  }

  // Each entry's DiskLine is noted on the way; they count only once the
  // file is in place.
  GError error = ReplaceFile(
      path,
      [&](int fd) {
        char head[32];
        const int32_t headLength = FormatHeader(head, count);
        if (!WriteAllFd(fd, head, static_cast<size_t>(headLength))) return false;
        offset = headLength;
        LineBuffer own;
        // Formats entries first..end-1 into buffer; false when memory runs out.
        // (At most a block of them.)
        auto formatRun = [&formatEntry, &entryAt, &fetchAhead](int32_t first, int32_t end, LineBuffer& buffer) {
          if (buffer.Room(kReservePerEntry * (end - first)) == nullptr) return false;
          LineHash runs[kBlockEntries];
          size_t at[kBlockEntries];
          for (int32_t i = first; i < end; ++i) {
            fetchAhead(i);
            at[i - first] = buffer.Length();
            if (formatEntry(i, buffer, runs[i - first]) < 0) return false;
          }
          // Hashed once all are formatted: their bytes are then in the
          // cache, no longer on their way to it.
          for (int32_t i = first; i < end; ++i) {
            if (runs[i - first].Started()) entryAt(i).disk.hash = runs[i - first].Value(buffer.Data() + at[i - first]);
          }
          return true;
        };
        // Writes a block's lines; the first noted entries' DiskLine records
        // come from the notes.
        auto writeRun = [&](int32_t first, int32_t end, LineBuffer& buffer, const LineNote* notes, int32_t noted) {
          if (buffer.Failed() || !WriteAllFd(fd, buffer.Data(), buffer.Length())) return false;
          for (int32_t i = first; i < end; ++i) {
            Entry& e = entryAt(i);
            if (i - first < noted) {
              const LineNote& note = notes[i - first];
              e.disk.length = note.length;
              e.disk.hash = note.hash;
              std::memcpy(e.disk.numbers, note.numbers, sizeof e.disk.numbers);
            }
            e.disk.offset = offset;
            offset += e.disk.length + 2;
          }
          return true;
        };
        for (int32_t b = 0; b < blockCount;) {
          const int32_t first = b * kBlockEntries;
          const int32_t end = std::min(count, first + kBlockEntries);
          // Formats and writes the block here, in a buffer of this thread's.
          auto formatAndWrite = [&]() {
            own.Clear();
            if (!formatRun(first, end, own)) {
              errno = ENOMEM;
              return false;
            }
            return writeRun(first, end, own, nullptr, 0);
          };
          if (blocks == nullptr) {
            if (!formatAndWrite()) return false;
            ++b;
            continue;
          }
          WriteBlock& block = blocks[static_cast<size_t>(b)];
          int32_t state = block.state.load(std::memory_order_acquire);
          if (state == WriteBlock::kFree || state == WriteBlock::kWorker) {
            const int32_t later = nextBlock.fetch_add(1, std::memory_order_relaxed);
            if (later < blockCount) {
              // Its own now: the second thread skips it.
              WriteBlock& ahead = blocks[static_cast<size_t>(later)];
              ahead.state.store(WriteBlock::kTaken, std::memory_order_relaxed);
              if (!formatRun(later * kBlockEntries, std::min(count, (later + 1) * kBlockEntries), ahead.buffer)) {
                errno = ENOMEM;
                return false;
              }
              continue;
            }
            if (!block.state.compare_exchange_strong(state, WriteBlock::kTaken, std::memory_order_acquire)) continue;
            // Taken from the second thread, which may still fill its buffer.
            if (!formatAndWrite()) return false;
            ++b;
            continue;
          }
          int32_t noted = 0;
          if (state == WriteBlock::kDone) {
            noted = end - first;
          } else if (state == WriteBlock::kStopped || state == WriteBlock::kFailed) {
            // The rest here, after what the second thread wrote.
            noted = state == WriteBlock::kStopped ? block.stop : 0;
            if (state == WriteBlock::kFailed) block.buffer.Release();
            if (!formatRun(first + noted, end, block.buffer)) {
              errno = ENOMEM;
              return false;
            }
          }
          if (!writeRun(first, end, block.buffer, block.notes, noted)) return false;
          block.buffer.Release();
          ++b;
        }
        return true;
      },
      stamp);
  if (error) return error;
  dirty_ = 0;
  formatVersion_ = kFormatVersion;
  if (stamp.size == offset) {
    diskPath_ = path;
    diskStamp_ = stamp;
    diskCount_ = count;
  }
  return GError();
}

GError GMailboxIndex::Save(const char* path, bool full, bool* updatedInPlace) {
  GLockGuard hold(*this);
  const Update update = UpdateTracked(path, full);
  bool inPlace = update == Update::kDone;
  if (update == Update::kUnknown) {
    inPlace = UpdateInPlace(path, full);
    // The file is right, but the records do not describe it.
    ForgetDisk();
  }
  if (updatedInPlace != nullptr) *updatedInPlace = inPlace;
  if (!inPlace) return Write(path, full);
  dirty_ = 0;
  formatVersion_ = kFormatVersion;
  return GError();
}

void GMailboxIndex::ForgetDisk() {
  diskPath_ = "";
  diskStamp_ = FileStamp();
  diskCount_ = 0;
}

namespace {

// The decimal forms of a and b have the same length and differ in one digit,
// at the position returned (-1 otherwise).
int32_t OneDigitApart(int32_t a, int32_t b, char (&before)[16], char (&after)[16], int32_t& length) {
  length = static_cast<int32_t>(PutNumber(before, a) - before) - 1;
  if (static_cast<int32_t>(PutNumber(after, b) - after) - 1 != length) return -1;
  int32_t at = -1;
  for (int32_t i = 0; i < length; ++i) {
    if (before[i] == after[i]) continue;
    if (at >= 0 || !IsDigit(before[i]) || !IsDigit(after[i])) return -1;
    at = i;
  }
  return at;
}

// Reads exactly length bytes at offset.
bool ReadAt(int fd, int64_t offset, char* buffer, int64_t length) {
  int64_t position = 0;
  return platform::SeekFile(fd, offset, platform::SeekOrigin::Begin, position) && ReadAll(fd, buffer, length);
}

}  // namespace

// The save from the DiskLine records: every entry that has its line in the
// file, in order and covering the file, is compared by its hash and numbers
// instead of being formatted; entries after the last such line are new and
// appended; number fields that differ in one digit are written in place.
// Before anything is written, the header and the last entry line are read
// back and must hold what the records say, and so must every line to be
// changed: read back too, unless it is a kept line whose bytes the file's
// unchanged stamp vouches for.
// The writes come in UpdateInPlace's order, with the same crash safety.
GMailboxIndex::Update GMailboxIndex::UpdateTracked(const char* path, bool full) {
  if (diskPath_.IsEmpty() || diskPath_ != path) return Update::kUnknown;
  const int fd = platform::OpenFile(path, 1);
  if (fd == platform::kInvalidFile) return Update::kUnknown;
  struct Closer {
    int fd;
    ~Closer() { platform::CloseFile(fd); }
  } closer{fd};
  FileStamp now;
  if (!ReadStamp(fd, now) || !SameStamp(now, diskStamp_)) return Update::kUnknown;

  const int32_t count = visible_.Count() + hidden_.Count();
  char oldHead[32];
  char newHead[32];
  const int32_t headLength = FormatHeader(oldHead, diskCount_);
  if (FormatHeader(newHead, count) != headLength) return Update::kRewrite;

  struct Change {
    Entry* entry;
    int32_t numbers[kNumberFields];
    // Entries of one chain lie in the file line after line, and so do their
    // kept lines in memory: the bytes from one to another are the file's.
    int32_t chain;
  };
  int32_t chain = 0;
  const char* chainNext = nullptr;  // where the chain's next kept line must start
  std::vector<Change> changes;
  std::vector<std::pair<Entry*, DiskLine>> added;
  LineBuffer tail;
  Entry* last = nullptr;  // the last entry whose line is in the file
  bool lastHidden = false;
  int64_t expected = headLength;
  for (int pass = 0; pass < 2; ++pass) {
    for (Entry& e : pass == 0 ? visible_ : hidden_) {
      if (e.disk.offset >= 0) {
        if (!added.empty() || e.disk.offset != expected) return Update::kRewrite;
        if (e.disk.kept == nullptr || e.disk.kept != chainNext) ++chain;
        chainNext = e.disk.kept != nullptr ? e.disk.kept + e.disk.length + 2 : nullptr;
        int32_t numbers[kNumbers];
        const bool summary = Numbers(*e.message, full, pass == 1, numbers);
        if (e.disk.kept != nullptr) {
          // The line's texts: still the ones read, in a line of the same form.
          if (summary != (e.disk.numbers[2] >= kLevelSummary) || !TextsAsRead(*e.message, summary, e.deferred != nullptr)) {
            return Update::kRewrite;
          }
        } else {
          EntryView v;
          View(*Decoded(e), full, pass == 1, v);
          if (HashView(v) != e.disk.hash) return Update::kRewrite;
        }
        if (std::memcmp(numbers, e.disk.numbers, sizeof numbers) != 0) {
          for (int32_t k = 0; k < kNumberFields; ++k) {
            char before[16];
            char after[16];
            int32_t length = 0;
            if (numbers[k] != e.disk.numbers[k] &&
                OneDigitApart(e.disk.numbers[k], numbers[k], before, after, length) < 0) {
              return Update::kRewrite;
            }
          }
          Change change{&e, {}, e.disk.kept != nullptr ? chain : -1};
          std::memcpy(change.numbers, numbers, sizeof numbers);
          changes.push_back(change);
        }
        expected += e.disk.length + 2;
        last = &e;
        lastHidden = pass == 1;
        continue;
      }
      EntryView v;
      View(*Decoded(e), full, pass == 1, v);
      DiskLine disk;
      disk.offset = now.size + static_cast<int64_t>(tail.Length());
      LineHash runs;
      const size_t at = tail.Length();
      disk.length = tail.AppendLine(v, &runs);
      if (disk.length < 0) return Update::kRewrite;
      disk.hash = runs.Value(tail.Data() + at);
      std::memcpy(disk.numbers, v.numbers, sizeof v.numbers);
      added.emplace_back(&e, disk);
    }
  }
  if (expected != now.size) return Update::kRewrite;

  // What the file must hold: the old header, and the last line as recorded.
  std::vector<char> bytes(static_cast<size_t>(headLength));
  if (!ReadAt(fd, 0, bytes.data(), headLength) || std::memcmp(bytes.data(), oldHead, bytes.size()) != 0) {
    return Update::kRewrite;
  }
  if (last != nullptr) {
    EntryView v;
    View(*Decoded(*last), full, lastHidden, v);
    std::memcpy(v.numbers, last->disk.numbers, sizeof v.numbers);
    LineBuffer line;
    const int32_t length = line.AppendLine(v);
    bytes.resize(static_cast<size_t>(last->disk.length) + 2);
    if (length != last->disk.length || !ReadAt(fd, last->disk.offset, bytes.data(), length + 2) ||
        std::memcmp(bytes.data(), line.Data(), bytes.size()) != 0) {
      return Update::kRewrite;
    }
  }

  // The changed lines, in runs of nearby lines; each changed digit is put
  // into the run, whose changed stretch is then written back whole. A run
  // within one chain of kept lines is those lines themselves: the file's
  // bytes, as its unchanged stamp proves, so nothing is read back, and the
  // digits go into the kept lines (and their records) as into the file. A
  // kept line so changed has its record's numbers changed with it, so the
  // two agree whatever a failure below leaves.
  struct Run {
    int64_t offset;
    int64_t size;
    std::unique_ptr<char[]> read;  // the bytes read, for a run not in memory
    char* bytes = nullptr;
    int64_t first = -1;  // changed stretch in bytes
    int64_t last = -1;
  };
  std::vector<Run> runs;
  constexpr int64_t kRunSpan = 64 * 1024;
  for (size_t i = 0; i < changes.size();) {
    size_t j = i + 1;
    const int64_t start = changes[i].entry->disk.offset;
    bool inMemory = changes[i].chain >= 0;
    if (inMemory) {
      // Nothing to read: the run goes on through the chain while the
      // changes lie close together.
      while (j < changes.size() && changes[j].chain == changes[i].chain &&
             changes[j].entry->disk.offset - changes[j - 1].entry->disk.offset < kRunSpan) {
        ++j;
      }
    } else {
      while (j < changes.size() && changes[j].entry->disk.offset + changes[j].entry->disk.length - start < kRunSpan) {
        ++j;
      }
    }
    const DiskLine& end = changes[j - 1].entry->disk;
    Run run{start, end.offset + end.length - start, nullptr};
    if (inMemory) {
      run.bytes = const_cast<char*>(changes[i].entry->disk.kept);
      for (; i < j; ++i) {
        DiskLine& disk = changes[i].entry->disk;
        char* lowest = nullptr;
        char* highest = nullptr;
        if (!RewriteNumbers(const_cast<char*>(disk.kept), disk.length, disk.numbers, changes[i].numbers, &lowest,
                            &highest)) {
          return Update::kRewrite;
        }
        std::memcpy(disk.numbers, changes[i].numbers, sizeof disk.numbers);
        if (lowest == nullptr) continue;
        run.first = run.first < 0 ? lowest - run.bytes : std::min(run.first, lowest - run.bytes);
        run.last = std::max(run.last, highest - run.bytes);
      }
      runs.push_back(std::move(run));
      continue;
    }
    run.read.reset(new (std::nothrow) char[static_cast<size_t>(run.size)]);
    if (run.read == nullptr || !ReadAt(fd, start, run.read.get(), run.size)) return Update::kRewrite;
    run.bytes = run.read.get();
    for (; i < j; ++i) {
      const DiskLine& disk = changes[i].entry->disk;
      char* line = run.bytes + (disk.offset - start);
      char* lowest = nullptr;
      char* highest = nullptr;
      if (!RewriteNumbers(line, disk.length, disk.numbers, changes[i].numbers, &lowest, &highest)) {
        return Update::kRewrite;
      }
      if (lowest == nullptr) continue;
      run.first = run.first < 0 ? lowest - run.bytes : std::min(run.first, lowest - run.bytes);
      run.last = std::max(run.last, highest - run.bytes);
    }
    runs.push_back(std::move(run));
  }

  // The new lines first, in one write at the end; then the digits.
  if (tail.Length() > 0 && !WriteAt(fd, now.size, tail.Data(), static_cast<int64_t>(tail.Length()))) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(now.size));
    return Update::kRewrite;
  }
  for (const Run& run : runs) {
    if (run.first >= 0 &&
        !WriteAt(fd, run.offset + run.first, run.bytes + run.first, run.last - run.first + 1)) {
      return Update::kRewrite;
    }
  }
  int32_t from = 0;
  while (from < headLength && oldHead[from] == newHead[from]) ++from;
  if (from < headLength) {
    int32_t to = headLength - 1;
    while (oldHead[to] == newHead[to]) --to;
    if (!WriteAt(fd, from, newHead + from, to - from + 1)) return Update::kRewrite;
  }

  for (Change& change : changes) {
    DiskLine& disk = change.entry->disk;
    // The line as read gets the digits the file got, so that it stays the
    // entry's line (its texts undecoded); the line lies in keptLines_, this
    // index's own bytes, and the same digits were found in the file.
    if (disk.kept != nullptr &&
        !RewriteNumbers(const_cast<char*>(disk.kept), disk.length, disk.numbers, change.numbers)) {
      EntryView v;
      View(*Decoded(*change.entry), full, false, v);
      disk.hash = HashView(v);  // from now on known by its hash (the numbers are not hashed)
      disk.kept = nullptr;
    }
    std::memcpy(disk.numbers, change.numbers, sizeof change.numbers);
  }
  for (auto& [entry, disk] : added) entry->disk = disk;
  diskCount_ = count;
  if (!ReadStamp(fd, diskStamp_)) ForgetDisk();
  return Update::kDone;
}

GError GMailboxIndex::AppendEntry(const char* path, const GInternetMessage& message, bool full) {
  GLockGuard hold(*this);
  GStringBuffer entry;
  FormatEntry(message, full, false, entry);
  entry.Append("\r\n", 2);

  for (int attempt = 0;; ++attempt) {
    GFile file;
    if (!file.Open(path, 2)) return GError::FromSystem(platform::LastError());
    GString first;
    bool end = false;
    if (!file.ReadLine(first, end)) return GError::FromSystem(platform::LastError());

    GStringBuffer text;
    if (end && first.IsEmpty()) {
      text.Append("V2\r\n1\r\n");
    } else if (first == "V2") {
      GString second;
      if (!file.ReadLine(second, end)) return GError::FromSystem(platform::LastError());
      // A file cut in its last line must not swallow the new entry.
      char last = 0;
      uint32_t received = 0;
      if (!file.Seek(-1, platform::SeekOrigin::End) || !file.Read(&last, 1, received)) {
        return GError::FromSystem(platform::LastError());
      }
      if (last != '\n' && last != '\r') text.Append("\r\n");
      if (end && second.IsEmpty()) text.Append("1\r\n");  // the count line is missing
    } else {
      if (first.StartsWith("V")) {
        GString reason;
        const int32_t version = ParseVersionLine(first, reason);
        if (version == 0) return DamagedFile(path, 1, reason, 1);
        if (version > kFormatVersion) return NewerFile(path, version);
      }
      file.Close();
      if (attempt > 0) return DamagedFile(path, 1, "the converted file does not start with V2", 1);
      // Older format: rewrite the file as version 2, then append.
      GMailboxIndex converted;
      converted.SetCaseSensitive(caseSensitive_ != 0);
      GError error = converted.Read(path, 0);
      if (!error) error = converted.Write(path, full);
      if (error) return error;
      continue;
    }
    text.Append(entry.Buffer(), entry.Length());
    if (!file.Seek(0, platform::SeekOrigin::End) || !WriteAllBytes(file, text.Buffer(), text.Length())) {
      return GError::FromSystem(platform::LastError());
    }
    return GError();
  }
}
