#include "foundation/GString.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "foundation/GSize.h"

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(UpperAscii(*a));
    unsigned char cb = static_cast<unsigned char>(UpperAscii(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

bool IsBlank(char c, bool alsoControl) {
  return c == ' ' || (alsoControl && (c == '\t' || c == '\r' || c == '\n'));
}

// The length of a text, or -1 for one too long to be held (2 GiB or more),
// which every size computation below refuses.
int32_t Len(const char* text) {
  int32_t length = 0;
  return gsize::TextLength(text, length) ? length : -1;
}

}  // namespace

GString::GString(const char* text) { Assign(text, Len(text)); }
GString::GString(const GString& other) { Assign(other.Buffer(), other.Length()); }
GString::GString(GString&& other) noexcept {
  // Borrowed bytes stay with the string they were lent to.
  if (other.borrowed_) {
    Assign(other.buffer_, Len(other.buffer_));
    return;
  }
  buffer_ = std::exchange(other.buffer_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
}

GString::GString(const char* bytes, int32_t count) {
  int32_t n = 0;
  if (bytes != nullptr) {
    while (n < count && bytes[n] != 0) ++n;
  }
  Assign(bytes, n);
}

GString::GString(char ch) {
  char text[2] = {ch, 0};
  Assign(text, Len(text));
}

GString::GString(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  Assign(text, Len(text));
}

GString::GString(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  Assign(text, Len(text));
}

GString::GString(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%lg", value);
  Assign(text, Len(text));
}

GString::~GString() {
  if (!borrowed_) delete[] buffer_;
}

// The string never writes the lent bytes: every edit, even one that would
// fit, first gives it a block of its own (Reserve and the in-place edits
// below), so the lender may take a string that still points at its bytes
// as holding them unchanged.
void GString::Borrow(char* text, int32_t length) {
  if (!borrowed_) delete[] buffer_;
  buffer_ = nullptr;
  capacity_ = 0;
  borrowed_ = false;
  if (text == nullptr || length < 0 || length == INT32_MAX) return;
  buffer_ = text;
  capacity_ = length + 1;
  borrowed_ = true;
}

GString& GString::operator=(const char* text) {
  if (text != buffer_) Assign(text, Len(text));
  return *this;
}

GString& GString::operator=(const GString& other) {
  if (&other != this) Assign(other.Buffer(), other.Length());
  return *this;
}

GString& GString::operator=(GString&& other) noexcept {
  if (&other == this) return *this;
  // A block that already fits is kept, so a string never shrinks; otherwise
  // the other's block (at least as large as needed) is taken instead of a copy.
  int32_t length = other.Length();
  if (other.borrowed_ || (buffer_ != nullptr && !borrowed_ && length < capacity_)) {
    // Borrowed bytes stay with the string they were lent to.
    Assign(other.Buffer(), length);
    return *this;
  }
  if (!borrowed_) delete[] buffer_;
  borrowed_ = false;
  buffer_ = std::exchange(other.buffer_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

GString& GString::AssignBytes(const char* bytes, int32_t count) {
  int32_t n = 0;
  if (bytes != nullptr) {
    const void* nul = count > 0 ? std::memchr(bytes, 0, static_cast<size_t>(count)) : nullptr;
    n = nul != nullptr ? static_cast<int32_t>(static_cast<const char*>(nul) - bytes) : std::max(count, 0);
  }
  Assign(bytes, n);
  return *this;
}

bool GString::Reserve(int32_t size) {
  if (size < 0) return false;
  // Lent bytes are never written: the lender may rely on them staying as
  // lent. A borrowed string gets a block of its own for any edit.
  if (size <= capacity_ && !borrowed_) return true;
  if (!borrowed_) delete[] buffer_;
  borrowed_ = false;
  buffer_ = new (std::nothrow) char[static_cast<size_t>(size)];
  if (buffer_ == nullptr) {
    capacity_ = 0;
    return false;
  }
  buffer_[0] = 0;
  capacity_ = size;
  return true;
}

void GString::Assign(const char* text, int32_t length) {
  if (text == nullptr) length = 0;
  // Its own lent bytes given again: nothing changes, and they stay lent.
  if (borrowed_ && text == buffer_ && length == capacity_ - 1) return;
  // Empty strings are the common case (a message has dozens of fields) and
  // read as "" without a block of their own.
  if (length == 0 && buffer_ == nullptr) return;
  // The source may live inside our own block; then the block is large enough
  // and is not reallocated, and memmove copes with the overlap. A text that
  // cannot be held leaves the string empty, as running out of memory does.
  int32_t size = 0;
  if (!gsize::Add(length, 1, size) || !Reserve(size)) {
    if (borrowed_) {
      buffer_ = nullptr;
      capacity_ = 0;
      borrowed_ = false;
    } else if (buffer_ != nullptr) {
      buffer_[0] = 0;
    }
    return;
  }
  if (length > 0) std::memmove(buffer_, text, static_cast<size_t>(length));
  buffer_[length] = 0;
}

int32_t GString::Length() const { return Len(buffer_); }

bool GString::operator==(const char* text) const { return std::strcmp(Buffer(), text ? text : "") == 0; }
bool GString::operator==(const GString& other) const { return std::strcmp(Buffer(), other.Buffer()) == 0; }
bool GString::operator<(const char* text) const { return std::strcmp(Buffer(), text ? text : "") < 0; }
bool GString::operator>(const char* text) const { return std::strcmp(Buffer(), text ? text : "") > 0; }

bool GString::Equals(const char* text, bool caseSensitive) const {
  if (caseSensitive) return *this == text;
  return CompareNoCase(Buffer(), text ? text : "") == 0;
}

GString& GString::operator+=(const char* text) {
  if (Len(text) == 0) return *this;
  GString joined = *this + text;
  // An empty result means the sum could not be held: the text stays.
  if (!joined.IsEmpty()) *this = std::move(joined);
  return *this;
}

GString& GString::operator+=(char ch) {
  char text[2] = {ch, 0};
  return *this += text;
}

GString operator+(const GString& left, const char* right) {
  int32_t l1 = left.Length(), l2 = Len(right);
  GString result;
  int32_t size = 0;
  if (!gsize::Add(l1, l2, size) || !gsize::Add(size, 1, size) || !result.Reserve(size)) return result;
  std::memcpy(result.buffer_, left.Buffer(), static_cast<size_t>(l1));
  if (l2 > 0) std::memcpy(result.buffer_ + l1, right, static_cast<size_t>(l2));
  result.buffer_[l1 + l2] = 0;
  return result;
}

GString operator+(const char* left, const GString& right) { return GString(left) + right.Buffer(); }
GString operator+(const GString& left, const GString& right) { return left + right.Buffer(); }
GString operator+(const GString& left, char right) {
  char text[2] = {right, 0};
  return left + text;
}

GString GString::Mid(int32_t start, int32_t count) const {
  int32_t length = Length();
  if (start < 0 || start >= length) return GString();
  if (count < 0 || count > length - start) count = length - start;
  return GString(Buffer() + start, count);
}

GString GString::Right(int32_t n) const {
  int32_t length = Length();
  if (n > length) return GString();
  return Mid(length - n, n);
}

int32_t GString::Find(const char* sub, int32_t start, int32_t maxPos, bool caseSensitive) const {
  int32_t length = Length();
  if (start < 0 || start >= length) return -1;
  if (sub == nullptr) sub = "";
  const char* hit;
  int32_t pos;
  if (caseSensitive) {
    hit = std::strstr(Buffer() + start, sub);
    pos = hit ? static_cast<int32_t>(hit - Buffer()) : -1;
  } else {
    GString hay(*this), needle(sub);
    hay.ToUpper();
    needle.ToUpper();
    hit = std::strstr(hay.Buffer() + start, needle.Buffer());
    pos = hit ? static_cast<int32_t>(hit - hay.Buffer()) : -1;
  }
  if (pos >= 0 && maxPos != -1 && pos > maxPos) return -1;
  return pos;
}

int32_t GString::FindLast(const char* sub, int32_t start, int32_t maxPos, bool caseSensitive) const {
  int32_t last = -1;
  for (int32_t pos = Find(sub, start, maxPos, caseSensitive); pos >= 0;
       pos = Find(sub, pos + 1, maxPos, caseSensitive)) {
    last = pos;
  }
  return last;
}

bool GString::StartsWith(const char* prefix, bool caseSensitive) const {
  return Left(Len(prefix)).Equals(prefix, caseSensitive);
}

bool GString::EndsWith(const char* suffix, bool caseSensitive) const {
  int32_t n = Len(suffix);
  if (n == 0) return true;
  return Right(n).Equals(suffix, caseSensitive);
}

GString& GString::ToUpper() {
  if (borrowed_) *this = GString(buffer_);  // a block of its own first
  for (char* p = buffer_; p != nullptr && *p; ++p) *p = UpperAscii(*p);
  return *this;
}

GString& GString::ToLower() {
  if (borrowed_) *this = GString(buffer_);
  for (char* p = buffer_; p != nullptr && *p; ++p) *p = LowerAscii(*p);
  return *this;
}

GString& GString::TrimLeft(bool alsoControl) {
  if (IsEmpty()) return *this;
  int32_t skip = 0;
  while (buffer_[skip] != 0 && IsBlank(buffer_[skip], alsoControl)) ++skip;
  if (skip > 0 && borrowed_) {
    Assign(buffer_ + skip, static_cast<int32_t>(std::strlen(buffer_ + skip)));
    return *this;
  }
  if (skip > 0) std::memmove(buffer_, buffer_ + skip, std::strlen(buffer_ + skip) + 1);
  return *this;
}

GString& GString::TrimRight(bool alsoControl) {
  int32_t length = Length();
  const int32_t whole = length;
  while (length > 1 && IsBlank(buffer_[length - 1], alsoControl)) --length;
  if (length < whole && borrowed_) {
    Assign(buffer_, length);
    return *this;
  }
  if (length > 0) buffer_[length] = 0;
  return *this;
}

GString& GString::Trim(bool alsoControl) {
  TrimLeft(alsoControl);
  return TrimRight(alsoControl);
}

GString& GString::Replace(const char* what, const char* with, bool caseSensitive) {
  int32_t whatLength = Len(what);
  if (whatLength <= 0 || IsEmpty()) return *this;
  if (with == nullptr) with = "";
  int32_t withLength = Len(with);
  if (withLength < 0) return *this;
  GString hay(*this), needle(what);
  if (!caseSensitive) {
    hay.ToUpper();
    needle.ToUpper();
  }
  int32_t hits = 0;
  for (const char* p = std::strstr(hay.Buffer(), needle.Buffer()); p != nullptr;
       p = std::strstr(p + whatLength, needle.Buffer())) {
    ++hits;
  }
  if (hits == 0) return *this;
  int32_t length = Length();
  // The new length, computed so that it cannot wrap: the text without the
  // matches (never negative), plus the replacements. A result that cannot
  // be held leaves the string as it was.
  int32_t kept = length - hits * whatLength;
  int32_t inserted = 0;
  int32_t size = 0;
  if (!gsize::Multiply(hits, withLength, inserted) || !gsize::Add(kept, inserted, size) || !gsize::Add(size, 1, size)) {
    return *this;
  }
  GString result;
  if (!result.Reserve(size)) return *this;
  char* out = result.buffer_;
  int32_t from = 0;
  for (const char* p = std::strstr(hay.Buffer(), needle.Buffer()); p != nullptr;
       p = std::strstr(p + whatLength, needle.Buffer())) {
    int32_t pos = static_cast<int32_t>(p - hay.Buffer());
    std::memcpy(out, Buffer() + from, static_cast<size_t>(pos - from));
    out += pos - from;
    std::memcpy(out, with, static_cast<size_t>(withLength));
    out += withLength;
    from = pos + whatLength;
  }
  std::memcpy(out, Buffer() + from, static_cast<size_t>(length - from) + 1);
  *this = result;
  return *this;
}

GString& GString::PadLeft(int32_t width, char ch) {
  int32_t length = Length();
  if (width <= length) return *this;
  GString padded;
  int32_t size = 0;
  if (!gsize::Add(width, 1, size) || !padded.Reserve(size)) return *this;
  std::memset(padded.buffer_, ch, static_cast<size_t>(width - length));
  std::memcpy(padded.buffer_ + (width - length), Buffer(), static_cast<size_t>(length) + 1);
  *this = padded;
  return *this;
}

GString& GString::PadRight(int32_t width, char ch) {
  int32_t length = Length();
  if (width <= length) return *this;
  int32_t size = 0;
  if (!gsize::Add(width, 1, size)) return *this;
  GString padded(*this);
  if (!Reserve(size)) {
    // Reserve let the old block go; the text is put back where it fits.
    *this = padded;
    return *this;
  }
  std::memcpy(buffer_, padded.Buffer(), static_cast<size_t>(length));
  std::memset(buffer_ + length, ch, static_cast<size_t>(width - length));
  buffer_[width] = 0;
  return *this;
}

GString GString::GetToken(const char* separator) {
  TrimLeft();
  int32_t pos = Find(separator, 0);
  if (pos < 0 || Len(separator) == 0) return GString();
  GString token = Left(pos);
  *this = GString(Buffer() + pos + 1);
  return token;
}

GString GString::GetQuotedToken(const char* separators, bool& inQuote, bool singleQuotes) {
  const char quote = singleQuotes ? '\'' : '"';
  if (separators == nullptr) separators = "";
  GString token;
  const char* p = Buffer();
  // Collect into a local block: the token is at most as long as the text.
  int32_t length = Length();
  char* out = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (out == nullptr) return token;
  int32_t n = 0;
  bool collecting = true;
  bool ended = false;
  for (; *p != 0; ++p) {
    if (*p == '\\') {
      if (p[1] == 0) break;
      ++p;
      if (collecting) out[n++] = *p;
    } else if (*p == quote) {
      inQuote = !inQuote;
      if (!inQuote) collecting = false;
    } else if (!inQuote && std::strchr(separators, *p) != nullptr) {
      ended = true;
      break;
    } else if (collecting) {
      out[n++] = *p;
    }
  }
  out[n] = 0;
  token = GString(out, n);
  delete[] out;
  *this = ended ? GString(p + 1) : GString();
  return token;
}

GString& GString::FillPlaceholder(int n, const char* value, bool quote) {
  char placeholder[16];
  std::snprintf(placeholder, sizeof placeholder, "{%d}", n);
  if (quote) {
    GString quoted = GString("\"") + (value ? value : "") + "\"";
    return Replace(placeholder, quoted, true);
  }
  return Replace(placeholder, value ? value : "", true);
}

GString& GString::FillPlaceholder(int n, int32_t value) {
  return FillPlaceholder(n, GString(value).Buffer(), false);
}

namespace {

void FillArg(GString& text, int n, const GFormatArg& a) {
  if (a.isNumber)
    text.FillPlaceholder(n, a.number);
  else
    text.FillPlaceholder(n, a.text, a.quote);
}

}  // namespace

GString GString::Format(const char* pattern, const GFormatArg& a1) {
  GString result(pattern);
  FillArg(result, 1, a1);
  return result;
}

GString GString::Format(const char* pattern, const GFormatArg& a1, const GFormatArg& a2) {
  GString result = Format(pattern, a1);
  FillArg(result, 2, a2);
  return result;
}

GString GString::Format(const char* pattern, const GFormatArg& a1, const GFormatArg& a2, const GFormatArg& a3) {
  GString result = Format(pattern, a1, a2);
  FillArg(result, 3, a3);
  return result;
}

uint32_t GString::HexToInt() const {
  uint32_t value = 0;
  for (const char* p = Buffer(); *p; ++p) {
    uint32_t digit = 0;
    if (*p >= '0' && *p <= '9')
      digit = static_cast<uint32_t>(*p - '0');
    else if (*p >= 'A' && *p <= 'F')
      digit = static_cast<uint32_t>(*p - 'A' + 10);
    else if (*p >= 'a' && *p <= 'f')
      digit = static_cast<uint32_t>(*p - 'a' + 10);
    value = value * 16 + digit;
  }
  return value;
}

GString GString::IntToHex(uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[16];
  int pos = sizeof text - 1;
  text[pos] = 0;
  while (value > 0) {
    uint32_t byte = value & 0xFF;
    text[--pos] = kDigits[byte & 0x0F];
    text[--pos] = kDigits[byte >> 4];
    value >>= 8;
  }
  GString result(text + pos);
  return result.PadLeft(2, '0');
}

void GString::CopyTo(char* dest, int32_t size) const {
  if (dest == nullptr || size <= 0) return;
  int32_t length = Length();
  int32_t n = length < size ? length : size - 1;
  std::memcpy(dest, Buffer(), static_cast<size_t>(n));
  dest[n] = 0;
}

// ---- Match: the small regular-expression language -------------------------

namespace {

enum class AtomKind { Literal, Any, Class, Dollar };

struct Atom {
  AtomKind kind = AtomKind::Literal;
  unsigned char literal = 0;
  const char* classStart = nullptr;  // first byte inside "[" for a class
  const char* classEnd = nullptr;    // the closing "]"
  int32_t min = 1;
  int32_t max = 1;                   // -1: unbounded
  const char* next = nullptr;        // pattern after the atom and its repetition
  const uint64_t* table = nullptr;   // a class's bytes as 256 bits, when made
};

bool ClassMatches(const Atom& atom, unsigned char c) {
  bool negated = false;
  bool hit = false;
  for (const char* p = atom.classStart; p < atom.classEnd; ++p) {
    unsigned char lo;
    if (*p == '^') {
      negated = true;
      continue;
    }
    if (*p == '.') {
      hit = true;
      continue;
    }
    if (*p == '\\') {
      ++p;  // a trailing backslash was refused while parsing
    }
    lo = static_cast<unsigned char>(*p);
    if (p + 2 < atom.classEnd && p[1] == '-') {
      const char* hiPos = p + 2;
      if (*hiPos == '\\' && hiPos + 1 < atom.classEnd) ++hiPos;
      unsigned char hi = static_cast<unsigned char>(*hiPos);
      if (c >= lo && c <= hi) hit = true;
      p = hiPos;
      continue;
    }
    if (c == lo) hit = true;
  }
  return negated ? !hit : hit;
}

// Reads a decimal number; false when there is none.
bool ReadNumber(const char*& p, int32_t& value) {
  if (*p < '0' || *p > '9') return false;
  value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return true;
}

// Parses the repetition after an atom, if any.
void ParseRepetition(Atom& atom, const char* p) {
  atom.next = p;
  if (*p == '*') {
    atom.min = 0, atom.max = -1, atom.next = p + 1;
  } else if (*p == '+') {
    atom.min = 1, atom.max = -1, atom.next = p + 1;
  } else if (*p == '?') {
    atom.min = 0, atom.max = 1, atom.next = p + 1;
  } else if (*p == '{') {
    const char* q = p + 1;
    int32_t n = 0, m = 0;
    if (!ReadNumber(q, n)) return;  // not a count: "{" stays a literal atom
    if (*q == '}') {
      atom.min = atom.max = n;
    } else if (*q == ',' && q[1] == '}') {
      atom.min = n, atom.max = -1;
      ++q;
    } else if (*q == ',' && ReadNumber(++q, m) && *q == '}') {
      atom.min = n, atom.max = m;
    } else {
      return;
    }
    atom.next = q + 1;
  }
}

// Parses the atom at p (not at the pattern's end). False for a malformed pattern.
bool ParseAtom(const char* p, Atom& atom) {
  atom = Atom();
  if (*p == '\\') {
    if (p[1] == 0) return false;
    atom.literal = static_cast<unsigned char>(p[1]);
    ParseRepetition(atom, p + 2);
  } else if (*p == '.') {
    atom.kind = AtomKind::Any;
    ParseRepetition(atom, p + 1);
  } else if (*p == '[') {
    const char* q = p + 1;
    while (*q != 0 && *q != ']') {
      if (*q == '\\') {
        if (q[1] == 0) return false;
        ++q;
      }
      ++q;
    }
    if (*q == 0) return false;
    atom.kind = AtomKind::Class;
    atom.classStart = p + 1;
    atom.classEnd = q;
    ParseRepetition(atom, q + 1);
  } else if (*p == '$') {
    atom.kind = AtomKind::Dollar;
    ParseRepetition(atom, p + 1);
  } else {
    atom.literal = static_cast<unsigned char>(*p);
    ParseRepetition(atom, p + 1);
  }
  return true;
}

// Whether one byte of text (not at its end) matches the atom.
bool AtomMatches(const Atom& atom, unsigned char c) {
  switch (atom.kind) {
    case AtomKind::Any:
      return true;
    case AtomKind::Class:
      if (atom.table != nullptr) return (atom.table[c >> 6] >> (c & 63)) & 1u;
      return ClassMatches(atom, c);
    case AtomKind::Dollar:
      return c == '$';
    case AtomKind::Literal:
      return c == atom.literal;
  }
  return false;
}

// The pattern as the chain of atoms a search walks through.
struct ParsedPattern {
  std::vector<Atom> atoms;
  bool endDollar = false;  // ends with a "$" that anchors at the end of the text
};

// Parses the chain; false with the reason when the pattern is malformed (a
// malformed pattern can never match: every match passes its whole chain).
bool ParsePattern(const char* p, ParsedPattern& out, const char** reason) {
  for (;;) {
    if (*p == 0) return true;
    if (p[0] == '$' && p[1] == 0) {
      out.endDollar = true;
      return true;
    }
    Atom atom;
    if (!ParseAtom(p, atom)) {
      if (reason != nullptr) {
        *reason = *p == '\\' ? "the pattern ends right after \"\\\"" : "a \"[\" class of the pattern is not closed";
      }
      return false;
    }
    out.atoms.push_back(atom);
    p = atom.next;
  }
}

// The outcome of one state of the search: State(k, c) matches atoms k... of
// the chain from text position c. Any outcome other than NoMatch ends the
// whole search at once, so a state that gave NoMatch always gives NoMatch and
// is never tried again: that keeps the search polynomial where plain
// backtracking would be exponential (a*a*a*a*b), while it visits the states
// that are tried in the very order plain backtracking would, so its result
// (the match, or the error met first) is the same. A step budget bounds the
// rest.
enum class StateResult { kNoMatch, kMatch, kError, kAbort, kPending };

class Searcher {
 public:
  Searcher(const ParsedPattern& pattern, const char* text, int32_t length, int64_t limit)
      : atoms_(pattern.atoms),
        endDollar_(pattern.endDollar),
        text_(reinterpret_cast<const unsigned char*>(text)),
        length_(length),
        limit_(limit),
        known_(pattern.atoms.size()),
        runs_(pattern.atoms.size()) {
    const int64_t bits = static_cast<int64_t>(atoms_.size()) * (static_cast<int64_t>(length) + 1);
    useBits_ = bits <= kMaxBits;
  }

  // Whether state (k, c) matches.
  StateResult Run(int32_t k, int32_t c) {
    StateResult r = Enter(k, c);
    if (r != StateResult::kPending) return r;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.x > f.limit) {
        SetKnown(f.k, f.c);
        frames_.pop_back();
        if (!frames_.empty()) ++frames_.back().x;
        continue;
      }
      if (steps_ > limit_) return StateResult::kAbort;
      const int32_t next = f.k + 1;
      if (next < Count()) {
        Known& known = known_[static_cast<size_t>(next)];
        if (f.x >= known.lo && f.x <= known.hi) {
          f.x = known.hi + 1;
          ++steps_;
          continue;
        }
        if (HasBit(next, f.x)) {
          ++f.x;
          ++steps_;
          continue;
        }
      }
      r = Enter(next, f.x);
      if (r == StateResult::kPending) continue;  // f may be gone: the new frame is on top
      if (r != StateResult::kNoMatch) return r;
      ++f.x;
    }
    return StateResult::kNoMatch;
  }

  int64_t Steps() const { return steps_; }

 private:
  // Bits of "known not to match" kept per search, at most.
  static constexpr int64_t kMaxBits = int64_t{1} << 26;

  // State (k, c) in progress: its atom has matched up to x, and the rest of
  // the chain is tried from each position x..limit in turn.
  struct Frame {
    int32_t k;
    int32_t c;
    int32_t x;
    int32_t limit;
  };
  // Positions whose state of one atom is known not to match: an interval for
  // quick jumps, and (when they fit) one bit per position.
  struct Known {
    int32_t lo = 1;
    int32_t hi = 0;
    std::vector<uint64_t> bits;
  };
  // The last run of bytes an atom matched: [lo, hi), hiFails when the atom
  // does not match at hi (or hi is the text's end).
  struct RunCache {
    bool valid = false;
    int32_t lo = 0;
    int32_t hi = 0;
    bool hiFails = false;
  };

  int32_t Count() const { return static_cast<int32_t>(atoms_.size()); }

  bool HasBit(int32_t k, int32_t x) const {
    const Known& known = known_[static_cast<size_t>(k)];
    if (known.bits.empty()) return false;
    return (known.bits[static_cast<size_t>(x) >> 6] >> (x & 63)) & 1u;
  }

  void SetKnown(int32_t k, int32_t x) {
    Known& known = known_[static_cast<size_t>(k)];
    if (known.lo > known.hi) {
      known.lo = known.hi = x;
    } else if (x == known.hi + 1) {
      known.hi = x;
    } else if (x == known.lo - 1) {
      known.lo = x;
    } else if (x < known.lo || x > known.hi) {
      known.lo = known.hi = x;
    }
    if (!useBits_) return;
    if (known.bits.empty()) known.bits.assign((static_cast<size_t>(length_) >> 6) + 1, 0);
    known.bits[static_cast<size_t>(x) >> 6] |= uint64_t{1} << (x & 63);
  }

  // The first position in [c, cap] where atom k does not match, or cap.
  int32_t RunEnd(int32_t k, int32_t c, int32_t cap) {
    const Atom& atom = atoms_[static_cast<size_t>(k)];
    RunCache& run = runs_[static_cast<size_t>(k)];
    int32_t p;
    if (run.valid && c >= run.lo && c <= run.hi) {
      if (run.hiFails || run.hi >= cap) return std::min(run.hi, cap);
      p = run.hi;
    } else {
      run.valid = true;
      run.lo = c;
      p = c;
    }
    while (p < cap && AtomMatches(atom, text_[p])) {
      ++p;
      if (++steps_ > limit_) break;
    }
    run.hi = p;
    run.hiFails = p < cap || p == length_;
    return p;
  }

  // Decides state (k, c) at once, or pushes its frame (kPending).
  StateResult Enter(int32_t k, int32_t c) {
    if (++steps_ > limit_) return StateResult::kAbort;
    if (k == Count()) {
      if (!endDollar_) return StateResult::kMatch;
      return c == length_ ? StateResult::kMatch : StateResult::kNoMatch;
    }
    if (HasBit(k, c)) return StateResult::kNoMatch;
    const Known& known = known_[static_cast<size_t>(k)];
    if (c >= known.lo && c <= known.hi) return StateResult::kNoMatch;
    const Atom& atom = atoms_[static_cast<size_t>(k)];
    // A "$" inside the pattern is a literal byte while the text lasts;
    // reaching it at the end of the text with more pattern to come is an error.
    if (atom.kind == AtomKind::Dollar && c == length_) return StateResult::kError;
    const int64_t cap = atom.max < 0 ? length_ : std::min<int64_t>(length_, static_cast<int64_t>(c) + atom.max);
    const int32_t end = RunEnd(k, c, static_cast<int32_t>(cap));
    if (steps_ > limit_) return StateResult::kAbort;
    const int64_t first = static_cast<int64_t>(c) + atom.min;
    if (end < first) {
      SetKnown(k, c);
      return StateResult::kNoMatch;
    }
    frames_.push_back(Frame{k, c, static_cast<int32_t>(first), end});
    return StateResult::kPending;
  }

  const std::vector<Atom>& atoms_;
  const bool endDollar_;
  const unsigned char* text_;
  const int32_t length_;
  const int64_t limit_;
  int64_t steps_ = 0;
  bool useBits_ = false;
  std::vector<Known> known_;
  std::vector<RunCache> runs_;
  std::vector<Frame> frames_;
};

}  // namespace

int32_t GString::Match(const char* pattern) const {
  MatchOutcome outcome;
  return Match(pattern, outcome);
}

namespace {

// Tells the outcome of a search that ended with r at start.
int32_t Tell(StateResult r, int32_t start, int64_t steps, GString::MatchOutcome& outcome) {
  outcome.steps = steps;
  switch (r) {
    case StateResult::kMatch:
      outcome.status = GString::MatchOutcome::kMatched;
      outcome.position = start;
      break;
    case StateResult::kError:
      outcome.status = GString::MatchOutcome::kEndThenMore;
      break;
    case StateResult::kAbort:
      outcome.status = GString::MatchOutcome::kTooCostly;
      break;
    default:
      outcome.status = GString::MatchOutcome::kNoMatch;
      break;
  }
  return outcome.position;
}

}  // namespace

int32_t GString::Match(const char* pattern, MatchOutcome& outcome, int64_t stepLimit) const {
  outcome = MatchOutcome();
  if (pattern == nullptr) return -1;
  const bool anchored = *pattern == '^';
  ParsedPattern parsed;
  if (!ParsePattern(anchored ? pattern + 1 : pattern, parsed, nullptr)) {
    outcome.status = MatchOutcome::kInvalidPattern;
    return -1;
  }
  const int32_t length = Length();
  Searcher searcher(parsed, Buffer(), length, stepLimit);
  StateResult r = StateResult::kNoMatch;
  int32_t start = 0;
  for (; start <= length; ++start) {
    r = searcher.Run(0, start);
    if (r != StateResult::kNoMatch || anchored) break;
  }
  return Tell(r, start, searcher.Steps(), outcome);
}

GString GString::PatternError(const char* pattern) {
  if (pattern == nullptr) return GString();
  ParsedPattern parsed;
  const char* reason = nullptr;
  if (*pattern == '^') ++pattern;
  if (ParsePattern(pattern, parsed, &reason)) return GString();
  return GString(reason);
}

// The parsed chain plus what lets a search skip hopeless work. Every match
// passes the whole chain, so the byte runs of consecutive literal atoms that
// must repeat at least once appear in every match, in order and apart; a
// text without them has no match. Patterns with a "$" inside are searched
// in full, so that meeting the text's end there is still told as an error.
struct GString::MatchPattern::Compiled {
  struct ClassTable {
    uint64_t bits[4] = {0, 0, 0, 0};
  };
  std::vector<char> source;  // NUL-terminated; the atoms point into it
  bool valid = false;
  bool anchored = false;
  bool checkRuns = false;
  bool firstRunAtStart = false;  // anchored, and the first run begins the pattern
  bool leadingAnyRun = false;    // unanchored ".*" first: only start 0 can decide
  int32_t firstByte = -1;        // unanchored, the first atom a literal needed once at least
  ParsedPattern parsed;
  std::vector<ClassTable> tables;
  std::vector<std::vector<char>> runs;

  explicit Compiled(const char* pattern) {
    if (pattern == nullptr) return;
    source.assign(pattern, pattern + std::strlen(pattern) + 1);
    const char* p = source.data();
    anchored = *p == '^';
    if (!ParsePattern(anchored ? p + 1 : p, parsed, nullptr)) return;
    valid = true;
    std::vector<Atom>& atoms = parsed.atoms;
    tables.resize(atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i) {
      if (atoms[i].kind != AtomKind::Class) continue;
      for (int c = 0; c < 256; ++c) {
        if (ClassMatches(atoms[i], static_cast<unsigned char>(c))) tables[i].bits[c >> 6] |= uint64_t{1} << (c & 63);
      }
      atoms[i].table = tables[i].bits;
    }
    if (atoms.empty()) return;
    const Atom& first = atoms[0];
    if (!anchored && first.kind == AtomKind::Any && first.min == 0 && first.max < 0) leadingAnyRun = true;
    if (!anchored && first.kind == AtomKind::Literal && first.min >= 1) firstByte = first.literal;
    checkRuns = std::none_of(atoms.begin(), atoms.end(), [](const Atom& a) { return a.kind == AtomKind::Dollar; });
    if (!checkRuns) return;
    // Long counts add a bounded part of their run: still needed, and cheap.
    constexpr int32_t kMaxRepeat = 64;
    std::vector<char> run;
    bool runAtStart = true;
    for (const Atom& atom : atoms) {
      if (atom.kind == AtomKind::Literal && atom.min >= 1) {
        const int32_t n = std::min(atom.min, kMaxRepeat);
        run.insert(run.end(), static_cast<size_t>(n), static_cast<char>(atom.literal));
        if (n == atom.max) continue;
      }
      if (!run.empty()) {
        if (runs.empty()) firstRunAtStart = anchored && runAtStart;
        runs.push_back(run);
        run.clear();
      }
      runAtStart = false;
    }
    if (!run.empty()) {
      if (runs.empty()) firstRunAtStart = anchored && runAtStart;
      runs.push_back(run);
    }
  }

  // False when text cannot hold a match.
  bool MayMatch(const char* text, int32_t length) const {
    if (!checkRuns) return true;
    size_t from = 0;
    const size_t size = static_cast<size_t>(length);
    for (size_t i = 0; i < runs.size(); ++i) {
      const std::vector<char>& run = runs[i];
      if (run.size() > size - from) return false;
      if (i == 0 && firstRunAtStart) {
        if (std::memcmp(text, run.data(), run.size()) != 0) return false;
        from = run.size();
        continue;
      }
      const void* at = memmem(text + from, size - from, run.data(), run.size());
      if (at == nullptr) return false;
      from = static_cast<size_t>(static_cast<const char*>(at) - text) + run.size();
    }
    return true;
  }
};

GString::MatchPattern::MatchPattern(const char* pattern) : compiled_(new (std::nothrow) Compiled(pattern)) {}

GString::MatchPattern::~MatchPattern() { delete compiled_; }

std::vector<std::string> GString::MatchPattern::RequiredRuns() const {
  std::vector<std::string> out;
  if (compiled_ == nullptr || !compiled_->valid || !compiled_->checkRuns) return out;
  for (const std::vector<char>& run : compiled_->runs) out.emplace_back(run.begin(), run.end());
  return out;
}

int32_t GString::MatchPattern::Search(const char* text, int32_t length, MatchOutcome& outcome,
                                      int64_t stepLimit) const {
  outcome = MatchOutcome();
  if (compiled_ == nullptr || text == nullptr) return -1;
  const Compiled& c = *compiled_;
  if (!c.valid) {
    if (!c.source.empty()) outcome.status = MatchOutcome::kInvalidPattern;
    return -1;
  }
  if (length < 0) length = Len(text);
  if (!c.MayMatch(text, length)) return -1;
  Searcher searcher(c.parsed, text, length, stepLimit);
  StateResult r = StateResult::kNoMatch;
  int32_t start = 0;
  if (c.anchored || c.leadingAnyRun) {
    r = searcher.Run(0, 0);
  } else if (c.firstByte >= 0) {
    // Only where the first atom's byte is can a match begin.
    start = length + 1;
    for (const char* at = text; at < text + length;) {
      at = static_cast<const char*>(std::memchr(at, c.firstByte, static_cast<size_t>(text + length - at)));
      if (at == nullptr) break;
      const int32_t s = static_cast<int32_t>(at - text);
      r = searcher.Run(0, s);
      if (r != StateResult::kNoMatch) {
        start = s;
        break;
      }
      ++at;
    }
  } else {
    for (; start <= length; ++start) {
      r = searcher.Run(0, start);
      if (r != StateResult::kNoMatch) break;
    }
  }
  return Tell(r, start, searcher.Steps(), outcome);
}
