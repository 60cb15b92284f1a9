// GString: the one string type. 8-bit NUL-terminated text in the system code
// page; the length is always computed (text ends at the first NUL). Positions
// are 0-based and -1 means "not found" or "to the end".
//
// Allocation: Reserve is the only primitive. It reallocates only when asked for
// more than the current capacity, and then does not keep the old text; an
// assignment reuses a block that is already large enough. Strings never shrink.
// A string that has only ever been empty holds no block (capacity 0).
// Allocation failure leaves an empty string (no exceptions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GFormatArg;

class GString {
 public:
  GString() = default;
  GString(const char* text);  // NOLINT: implicit, like a string literal
  GString(const GString& other);
  GString(GString&& other) noexcept;
  // A counted run of bytes (stops early at a NUL).
  GString(const char* bytes, int32_t count);
  explicit GString(char ch);
  explicit GString(int32_t value);   // decimal
  explicit GString(uint32_t value);  // unsigned decimal
  explicit GString(double value);    // "%lg"
  virtual ~GString();

  // Assignment reserves length + 1: a block that fits is reused. The source
  // may lie inside this string's own block.
  GString& operator=(const char* text);
  GString& operator=(const GString& other);
  // Keeps a block that fits, else takes the other's block (never shrinks).
  GString& operator=(GString&& other) noexcept;
  // Assigns a counted run of bytes (stopping early at a NUL), like the
  // counted constructor but reusing the block.
  GString& AssignBytes(const char* bytes, int32_t count);
  // Assigns exactly length bytes and a terminator, without scanning them:
  // the caller knows the length. A NUL among them ends the text as usual.
  // A block that fits is reused; the source may lie inside it. A null text
  // or a negative length leaves the string empty.
  void Assign(const char* text, int32_t length);

  // Points the string at length bytes at text, which the caller owns and
  // which end with a NUL at text[length]: the caller keeps them in place and
  // lets no one else use them while the string holds them. The string never
  // writes them and frees nothing there: any edit, even one that would fit,
  // first gives it a block of its own, and moving or copying it gives the
  // other string a block of its own, so no pointer to them passes to another
  // string, and a string that still points at them holds them unchanged.
  // Used for many strings laid out in one block that their owner frees
  // after them.
  void Borrow(char* text, int32_t length);
  bool IsBorrowed() const { return borrowed_; }

  // Never null: an unassigned string reads as "".
  const char* Buffer() const { return buffer_ != nullptr ? buffer_ : ""; }
  operator const char*() const { return Buffer(); }  // NOLINT: text is passed as C strings everywhere
  int32_t Capacity() const { return capacity_; }

  int32_t Length() const;
  bool IsEmpty() const { return buffer_ == nullptr || buffer_[0] == 0; }

  // Byte-wise comparisons; Equals takes the case flag and answers equality.
  bool operator==(const char* text) const;
  bool operator==(const GString& other) const;
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator!=(const GString& other) const { return !(*this == other); }
  bool operator<(const char* text) const;
  bool operator>(const char* text) const;
  bool Equals(const char* text, bool caseSensitive = true) const;
  bool EqualsNoCase(const char* text) const { return Equals(text, false); }

  GString& operator+=(const char* text);
  GString& operator+=(char ch);

  // Slicing: a start outside the text gives ""; a count past the end is cut.
  GString Mid(int32_t start, int32_t count = -1) const;
  GString Left(int32_t n) const { return Mid(0, n); }
  GString Right(int32_t n) const;

  // Plain substring search from `start`; a hit beyond maxPos (unless -1) is
  // not found. Returns the absolute position or -1.
  int32_t Find(const char* sub, int32_t start = 0, int32_t maxPos = -1, bool caseSensitive = true) const;
  int32_t FindLast(const char* sub, int32_t start = 0, int32_t maxPos = -1, bool caseSensitive = true) const;
  bool StartsWith(const char* prefix, bool caseSensitive = true) const;
  bool EndsWith(const char* suffix, bool caseSensitive = true) const;

  // In-place edits; each returns the string.
  GString& ToUpper();
  GString& ToLower();
  // Spaces, and with alsoControl also "\t\r\n". TrimRight never removes the
  // first byte, so a string of blanks keeps one.
  GString& TrimLeft(bool alsoControl = false);
  GString& TrimRight(bool alsoControl = false);
  GString& Trim(bool alsoControl = false);
  // Replaces every occurrence left to right; inserted text is never rescanned.
  GString& Replace(const char* what, const char* with, bool caseSensitive = true);
  // Extends to exactly `width` bytes with `ch`; never truncates.
  GString& PadLeft(int32_t width, char ch);
  GString& PadRight(int32_t width, char ch);

  // Trims leading spaces, then splits at the first `separator`: returns the
  // text before it and keeps the text after the separator's first byte. With
  // no separator, returns "" and leaves the string as it is.
  GString GetToken(const char* separator);
  // Takes one token ending at any byte of `separators`. A backslash takes the
  // next byte literally; the quote (" or, with singleQuotes, ') toggles
  // inQuote, which the caller keeps between calls; after a closing quote the
  // bytes up to the next separator are dropped. The string keeps what follows
  // the separator ("" at the end).
  GString GetQuotedToken(const char* separators, bool& inQuote, bool singleQuotes = false);

  // Replaces every "{n}" with value, in double quotes when quote is set.
  GString& FillPlaceholder(int n, const char* value, bool quote = false);
  GString& FillPlaceholder(int n, int32_t value);

  // A copy of pattern with {1}, {2}, {3} filled from the arguments given.
  static GString Format(const char* pattern, const GFormatArg& a1);
  static GString Format(const char* pattern, const GFormatArg& a1, const GFormatArg& a2);
  static GString Format(const char* pattern, const GFormatArg& a1, const GFormatArg& a2, const GFormatArg& a3);

  // Hex digits accumulated over the whole text; other bytes count as 0.
  uint32_t HexToInt() const;
  // Bytes as upper-case hex pairs, most significant first, at least "00".
  static GString IntToHex(uint32_t value);

  // Bounded copy that always terminates (when size > 0).
  void CopyTo(char* dest, int32_t size) const;

  // Searches with the small regular-expression language (^ anchor, literals,
  // \x, ., [classes] with ranges and ^ negation, * + ? {n} {n,} {n,m} lazy,
  // $ at the pattern's end). Returns -1 when there is no match or the pattern
  // is malformed, otherwise the position where the match starts. The search
  // takes at most kMatchStepLimit steps; beyond that it gives -1.
  int32_t Match(const char* pattern) const;

  // What one bounded search found.
  struct MatchOutcome {
    enum Status {
      kMatched,         // position holds where the match starts
      kNoMatch,
      kInvalidPattern,  // the pattern ends inside a class or after "\\"
      kEndThenMore,     // a "$" met the end of the text with more pattern after it
      kTooCostly,       // stepLimit ran out before the search could decide
    };
    Status status = kNoMatch;
    int32_t position = -1;
    int64_t steps = 0;  // work done: states tried and bytes compared
  };
  // Enough for any sensible pattern over a long message body; a crafted one
  // that needs more is given up.
  static constexpr int64_t kMatchStepLimit = int64_t{1} << 23;
  // Match with the outcome told; returns outcome.position.
  int32_t Match(const char* pattern, MatchOutcome& outcome, int64_t stepLimit = kMatchStepLimit) const;
  // Why pattern cannot match anything (it ends inside a class or right after
  // a backslash); "" for a well-formed pattern.
  static GString PatternError(const char* pattern);

  // A pattern parsed once for matching many texts. Search gives the same
  // position as Match; it skips work that cannot lead to a match (texts that
  // lack a byte run every match must contain, start positions that cannot
  // begin one), so where Match would give up as too costly it may still
  // decide there is no match.
  class MatchPattern {
   public:
    explicit MatchPattern(const char* pattern);
    ~MatchPattern();
    MatchPattern(const MatchPattern&) = delete;
    MatchPattern& operator=(const MatchPattern&) = delete;

    // Searches text of length bytes (-1: up to its NUL).
    int32_t Search(const char* text, int32_t length, MatchOutcome& outcome,
                   int64_t stepLimit = kMatchStepLimit) const;
    // Byte runs that a text must each contain for Search to look further: a
    // text lacking one of them gets kNoMatch at once. Empty when the pattern
    // is malformed or is searched in full.
    std::vector<std::string> RequiredRuns() const;

   private:
    struct Compiled;
    Compiled* compiled_;
  };

 protected:
  // Makes room for `size` bytes; a larger block does not keep the old text.
  bool Reserve(int32_t size);

  char* buffer_ = nullptr;
  int32_t capacity_ = 0;
  // buffer_ belongs to someone else (Borrow): never freed here.
  bool borrowed_ = false;

  friend GString operator+(const GString& left, const char* right);
};

GString operator+(const GString& left, const char* right);
GString operator+(const char* left, const GString& right);
GString operator+(const GString& left, const GString& right);
GString operator+(const GString& left, char right);
// Guards against pointer arithmetic through the conversion to const char*.
GString operator+(const GString& left, int right) = delete;

// One argument of GString::Format: text (optionally quoted) or an integer.
struct GFormatArg {
  GFormatArg(const char* t) : text(t) {}             // NOLINT
  GFormatArg(const GString& t) : text(t.Buffer()) {}  // NOLINT
  GFormatArg(int32_t v) : number(v), isNumber(true) {}  // NOLINT
  static GFormatArg Quoted(const char* t) {
    GFormatArg a(t);
    a.quote = true;
    return a;
  }
  const char* text = nullptr;
  int32_t number = 0;
  bool isNumber = false;
  bool quote = false;
};
