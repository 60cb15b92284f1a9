/*
 * Parses an internet message from a stream, one MIME or uuencoded part at a time, and answers
 * lookups on the parsed fields. ParseHeader reads the top header block into fields and raw header
 * lines. ReadBody then decodes the lines of the selected part into an output stream, and NextPart
 * skips to the next part and parses its own header. All reading goes through FetchLine, which has
 * room for one pushed-back line, and NextBodyLine, which tells text, part ends and stream end
 * apart by the current boundary and a stack of outer ones. That stack, the header lines and the
 * cached address lists live in Extras, created on first use. Dates are parsed into local time, and
 * the address lists are split on demand.
 */
#include "message/GInternetMessage.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/GStream.h"
#include "foundation/GStringBuffer.h"
#include "platform/LocalTime.h"

namespace {

// The constructor borrows this array's bytes, so it must stay a static constant.
const char kUsAscii[] = "us-ascii";

// Decoded body bytes are handed to the output stream in blocks of this size.
constexpr int32_t kWriteBlock = 64 * 1024;

// Multiparts open at once, at most.
constexpr int32_t kMaxNesting = 64;

// Unlike the body decoder's blanks, CR and LF are not blanks here.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A run of text without leading and trailing spaces and tabs.
struct Span {
  // The bytes are not owned: a Span is valid only while the text it points into lives.
  const char* begin;
  const char* end;
  size_t size() const { return static_cast<size_t>(end - begin); }
  // The length is compared first, so "To" matches "to" but not "Topic".
  bool Is(const char* text) const { return std::strlen(text) == size() && strncasecmp(begin, text, size()) == 0; }
  GString ToString() const { return GString(begin, static_cast<int32_t>(size())); }
};

Span Trimmed(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  return {begin, end};
}

Span Trimmed(const char* text) { return Trimmed(text, text + std::strlen(text)); }

// strncasecmp stops at the NUL of text, so a text shorter than the prefix never matches.
bool StartsWithNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// "begin" or "start", a three-digit mode, then the file name.
bool IsUuencodeStart(const char* line, GString* name) {
  // A cheap test of the first letter before the two string compares.
  const char c = line[0];
  if (c != 'b' && c != 'B' && c != 's' && c != 'S') return false;
  const char* p;
  if (StartsWithNoCase(line, "begin ")) {
    p = line + 6;
  } else if (StartsWithNoCase(line, "start ")) {
    p = line + 6;
  } else {
    return false;
  }
  while (*p == ' ') ++p;
  // Exactly three digits: "begin 644 a.txt" gives the name "a.txt".
  for (int i = 0; i < 3; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  // "begin 6444 x" fails here because a fourth digit follows.
  if (p[3] != 0 && p[3] != ' ' && p[3] != '\t') return false;
  if (name != nullptr) *name = Trimmed(p + 3).ToString();
  return true;
}

bool IsUuencodeEnd(const char* line) { return Trimmed(line).Is("end"); }

// Splits parameter text at ";" outside double quotes.
template <typename Fn>
void ForEachParameter(const char* text, Fn fn) {
  const char* p = text;
  while (*p != 0) {
    const char* start = p;
    bool quoted = false;
    // Runs to the next ";" outside double quotes, so "name=\"a;b\"" stays one parameter.
    while (*p != 0 && (quoted || *p != ';')) {
      if (*p == '"') quoted = !quoted;
      // A backslash inside quotes skips the next character, so an escaped quote does not end the
      // quoted text.
      if (*p == '\\' && quoted && p[1] != 0) ++p;
      ++p;
    }
    const char* end = p;
    if (*p == ';') ++p;
    const char* equals = static_cast<const char*>(std::memchr(start, '=', static_cast<size_t>(end - start)));
    // A piece without "=" is dropped, for example a stray word between two semicolons.
    if (equals == nullptr) continue;
    Span name = Trimmed(start, equals);
    Span value = Trimmed(equals + 1, end);
    std::string unquoted;
    // The quoted text runs to the first unescaped quote, with backslashes removed: "\"a\\\"b\""
    // gives a"b.
    if (value.size() > 0 && *value.begin == '"') {
      for (const char* q = value.begin + 1; q < value.end && *q != '"'; ++q) {
        if (*q == '\\' && q + 1 < value.end) ++q;
        unquoted.push_back(*q);
      }
    } else {
      unquoted.assign(value.begin, value.size());
    }
    fn(name, unquoted);
  }
}

// RFC 2231: charset'language'percent-encoded text. Only the first piece of
// a value (charset given) carries the charset and language.
std::string DecodeExtendedValue(const std::string& value, std::string* charset) {
  // Example: "utf-8'en'%41b" gives the charset "utf-8" and the text "Ab".
  size_t start = 0;
  if (charset != nullptr) {
    size_t first = value.find('\'');
    size_t second = first == std::string::npos ? std::string::npos : value.find('\'', first + 1);
    // With fewer than two quotes the whole value is percent-decoded and no charset is set.
    if (second != std::string::npos) {
      *charset = value.substr(0, first);
      start = second + 1;
    }
  }
  std::string out;
  for (size_t i = start; i < value.size(); ++i) {
    // A "%" needs two hex digits after it; otherwise it is copied as it stands.
    if (value[i] == '%' && i + 2 < value.size() && IsHexDigit(value[i + 1]) && IsHexDigit(value[i + 2])) {
      char b = static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
      // A decoded NUL becomes a space, so the value is not cut short when it is later used as a C
      // string.
      out.push_back(b == 0 ? ' ' : b);
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// The text of a header line after its first ":", trimmed, one leading tab dropped.
const char* ValueStart(const char* line, const char** end) {
  const char* colon = std::strchr(line, ':');
  const char* lineEnd = line + std::strlen(line);
  // No colon: an empty value at the end of the line.
  if (colon == nullptr) {
    *end = lineEnd;
    return lineEnd;
  }
  Span value = Trimmed(colon + 1, lineEnd);
  if (value.begin < value.end && *value.begin == '\t') ++value.begin;
  *end = value.end;
  return value.begin;
}

// Lower case; compared ignoring case on the first three letters only.
const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct Zone {
  const char* name;
  int minutes;
};
// Offsets in minutes from UTC: EST is -300, five hours behind.
const Zone kZones[] = {{"UT", 0},     {"GMT", 0},    {"EDT", -240}, {"EST", -300}, {"CDT", -300},
                       {"CST", -360}, {"MDT", -360}, {"MST", -420}, {"PDT", -420}, {"PST", -480}};

// Only the first three letters count, so "January" and "Janvier" both give 1; the result is 1..12,
// or 0.
int MonthOf(std::string_view word) {
  if (word.size() < 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (strncasecmp(word.data(), kMonths[i], 3) == 0) return i + 1;
  }
  return 0;
}

bool IsDayName(std::string_view word) {
  if (word.size() < 3) return false;
  for (const char* day : kDays) {
    if (strncasecmp(word.data(), day, 3) == 0) return true;
  }
  return false;
}

bool AllDigits(std::string_view s) {
  // Nine digits at most, so the std::atoi of a word that passes cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads up to `max` digits at p; -1 when there is none.
int ReadNumber(const char*& p, int max) {
  int value = -1;
  // Stops after max digits: "2004" read with max 2 gives 20 and leaves p at "04".
  for (int n = 0; n < max && *p >= '0' && *p <= '9'; ++n, ++p) value = (value < 0 ? 0 : value * 10) + (*p - '0');
  return value;
}

// "+hhmm", "-hh:mm": hours are the two characters after the sign, minutes the
// last two. Returns false for anything else.
bool NumericZone(std::string_view word, int& minutes) {
  // Examples: "+0130" gives 90, "-05:00" gives -300, and "+05" gives 300, since the minutes need
  // at least five characters.
  if (word.size() < 3 || (word[0] != '+' && word[0] != '-')) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(word[1]) || !digit(word[2])) return false;
  int hours = (word[1] - '0') * 10 + (word[2] - '0');
  int mins = 0;
  if (word.size() >= 5) {
    char a = word[word.size() - 2], b = word[word.size() - 1];
    if (!digit(a) || !digit(b)) return false;
    mins = (a - '0') * 10 + (b - '0');
  }
  // Rejects "+2500", while "+2400" passes as 1440 minutes.
  if (hours > 24 || mins > 59) return false;
  minutes = (word[0] == '-' ? -1 : 1) * (hours * 60 + mins);
  return true;
}

// "hh:mm[:ss]" at p; p moves past it.
bool ReadTime(const char*& p, int& hour, int& minute, int& second) {
  // "9:05" and "12:34:56" both pass; p stops after the last number read.
  hour = ReadNumber(p, 2);
  if (hour < 0 || *p != ':') return false;
  ++p;
  minute = ReadNumber(p, 2);
  if (minute < 0) return false;
  second = 0;
  if (*p == ':') {
    ++p;
    second = ReadNumber(p, 2);
    if (second < 0) return false;
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 has 29 days in February, 1900 has 28. The month must already be 1..12.
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return kDaysIn[month - 1];
}

}  // namespace

// ---- construction --------------------------------------------------------

// The member initialisers give what Reset gives, except that the two
// "us-ascii" charsets borrow one constant text instead of a block each: an
// index of thousands of messages would otherwise make two blocks per entry.
// A borrowed string never writes its lent bytes (an edit gives it a block
// of its own), so the constant is only ever read.
GInternetMessage::GInternetMessage(uint32_t newOwner) : owner(newOwner), charset(), defaultCharset_() {
  // sizeof counts the terminating NUL, so one is taken off for the length.
  charset.Borrow(const_cast<char*>(kUsAscii), static_cast<int32_t>(sizeof kUsAscii - 1));
  defaultCharset_.Borrow(const_cast<char*>(kUsAscii), static_cast<int32_t>(sizeof kUsAscii - 1));
}

// The strings start empty and take every value from CopyFrom.
GInternetMessage::GInternetMessage(const GInternetMessage& other) : charset(), defaultCharset_() { CopyFrom(other); }

GInternetMessage& GInternetMessage::operator=(const GInternetMessage& other) {
  if (&other != this) CopyFrom(other);
  return *this;
}

GInternetMessage::~GInternetMessage() = default;

void GInternetMessage::CopyFrom(const GInternetMessage& o) {
  owner = o.owner;
  ContentClass = o.ContentClass;
  TransferEncoding = o.TransferEncoding;
  Disposition = o.Disposition;
  lineCount = o.lineCount;
  headerLineCount = o.headerLineCount;
  size = o.size;
  byteCount = o.byteCount;
  number = o.number;
  uid = o.uid;
  subject = o.subject;
  from = o.from;
  to = o.to;
  cc = o.cc;
  bcc = o.bcc;
  newsgroups = o.newsgroups;
  followupTo = o.followupTo;
  replyTo = o.replyTo;
  date = o.date;
  messageId = o.messageId;
  references = o.references;
  isMultipart = o.isMultipart;
  isAlternative = o.isAlternative;
  fileName = o.fileName;
  subtype = o.subtype;
  provider = o.provider;
  sentFolder = o.sentFolder;
  note = o.note;
  returnReceiptTo = o.returnReceiptTo;
  dispositionNotificationTo = o.dispositionNotificationTo;
  charset = o.charset;
  priority = o.priority;
  state = o.state;
  boundary = o.boundary;
  // The extras are dropped and, when the source has them, rebuilt below from its boundary stack,
  // digest flags, raw address headers and header lines. The cached address lists are not copied;
  // UpdateList builds them again when they are asked for.
  extras_.reset();
  pushbackLine_ = o.pushbackLine_;
  partWanted_ = o.partWanted_;
  partCurrent_ = o.partCurrent_;
  endOfStream_ = o.endOfStream_;
  pushedBack_ = o.pushedBack_;
  parsingHeader_ = o.parsingHeader_;
  walkDone_ = o.walkDone_;
  defaultCharset_ = o.defaultCharset_;
  enclosed_ = o.enclosed_;
  digest_ = o.digest_;
  digestPending_ = o.digestPending_;
  contentTypeSeen_ = o.contentTypeSeen_;
  afterClose_ = o.afterClose_;
  if (o.extras_ != nullptr) {
    Extras& x = X();
    // Copied one element at a time into the fresh Extras.
    for (int32_t i = 0; i < o.extras_->boundaryStack.Count(); ++i) x.boundaryStack.Add(o.extras_->boundaryStack.At(i));
    x.digestStack = o.extras_->digestStack;
    for (int i = 0; i < kListCount; ++i) {
      x.rawAddress[i] = o.extras_->rawAddress[i];
      x.rawAddressValue[i] = o.extras_->rawAddressValue[i];
    }
    x.headerLines = o.extras_->headerLines;
  }
  dateSource_ = o.dateSource_;
  dateValue_ = o.dateValue_;
}

// Puts back every field that a fresh message has, ready for a new header.
void GInternetMessage::Reset(uint32_t newOwner) {
  owner = newOwner;
  ContentClass = kClassNone;
  TransferEncoding = kEncoding8bit;
  Disposition = kInline;
  lineCount = 0;
  headerLineCount = 0;
  size = 0;
  byteCount = 0;
  number = 0;
  uid = "";
  subject.Reset();
  from.Reset();
  to.Reset();
  cc.Reset();
  bcc.Reset();
  newsgroups = "";
  followupTo = "";
  replyTo = "";
  date = "";
  messageId = "";
  references = "";
  isMultipart = false;
  isAlternative = false;
  fileName.Reset();
  subtype = "";
  provider = "";
  sentFolder = "";
  note = "";
  returnReceiptTo.Reset();
  dispositionNotificationTo.Reset();
  charset = kUsAscii;
  priority = 3;
  state = MessageState();
  boundary = "";
  // The header lines, boundary stack and cached lists go with the extras.
  extras_.reset();
  pushbackLine_ = "";
  partWanted_ = 0;
  partCurrent_ = 0;
  endOfStream_ = false;
  pushedBack_ = false;
  parsingHeader_ = false;
  walkDone_ = false;
  defaultCharset_ = kUsAscii;
  enclosed_ = false;
  digest_ = false;
  digestPending_ = false;
  contentTypeSeen_ = false;
  afterClose_ = false;
  dateSource_ = "";
  // A default SystemTime serves as "no date parsed yet".
  dateValue_ = platform::SystemTime();
}

// Runs before each part header; the message fields (subject, addresses, boundary) are left alone.
void GInternetMessage::ResetPartFields() {
  fileName.Reset();
  ContentClass = kClassNone;
  subtype = "";
  TransferEncoding = kEncoding8bit;
  Disposition = kInline;
  // A part that names no charset has the message's default, never the
  // charset of the part before it.
  charset = defaultCharset_;
  enclosed_ = false;
}

// ---- line reading --------------------------------------------------------

void GInternetMessage::PushBack(const GStringBuffer& line) {
  // Only one line is held: a second PushBack before the next FetchLine replaces the first.
  pushbackLine_ = line;
  pushedBack_ = true;
}

bool GInternetMessage::FetchLine(GStream& in, GStringBuffer& line, bool& end) {
  end = false;
  // The pushed-back line comes first, even after the stream has ended.
  if (pushedBack_) {
    line = pushbackLine_;
    pushedBack_ = false;
    return true;
  }
  // The end is sticky: once it is seen, no more reads reach the stream.
  if (endOfStream_) {
    end = true;
    line = "";
    return true;
  }
  uint32_t consumed = 0;
  if (!in.ReadLineBytes(line, end, consumed)) return false;
  // The end can still consume the LF of a CR that ended the last read.
  byteCount += static_cast<int32_t>(consumed);
  if (end) {
    endOfStream_ = true;
    line = "";
    return true;
  }
  // Pushed-back lines return above, so each line is counted once.
  ++lineCount;
  return true;
}

// A message that is not multipart is always selected. In a multipart only the part whose number
// equals partWanted_ is, until the walk is done.
bool GInternetMessage::Selected() const { return !isMultipart || (partWanted_ == partCurrent_ && !walkDone_); }

void GInternetMessage::CloseMultipart() {
  int32_t top = X().boundaryStack.Count() - 1;
  if (top >= 0) {
    // Pops the innermost outer multipart and makes its boundary current again.
    ResumeBoundary(top);
  } else {
    // The outermost multipart has closed; only the epilogue remains.
    walkDone_ = true;
  }
}

void GInternetMessage::ResumeBoundary(int32_t keep) {
  Extras& x = X();
  // Example: stack [A, B] with C current and keep 0 makes A current and empties the stack.
  boundary = x.boundaryStack.At(keep);
  digest_ = static_cast<size_t>(keep) < x.digestStack.size() && x.digestStack[static_cast<size_t>(keep)];
  while (x.boundaryStack.Count() > keep) x.boundaryStack.DeleteAt(x.boundaryStack.Count() - 1);
  // The digest flags stay aligned with the boundaries that are left.
  if (x.digestStack.size() > static_cast<size_t>(keep)) x.digestStack.resize(static_cast<size_t>(keep));
}

bool GInternetMessage::IsBoundaryLine(const GStringBuffer& line, bool& closing, int32_t& depth) const {
  const char* s = line.Buffer();
  size_t n = static_cast<size_t>(line.Length());
  if (n < 2 || s[0] != '-' || s[1] != '-') return false;
  while (n > 2 && IsBlank(s[n - 1])) --n;  // transport padding
  auto match = [&](const char* b) {
    size_t length = std::strlen(b);
    // Gives 1 for "--b", 2 for "--b--", 0 otherwise. The compare is capped at the line's length,
    // so "--xy" against "xyz" compares two bytes and then fails on the length.
    if (length == 0 || std::memcmp(s + 2, b, length < n - 2 ? length : n - 2) != 0) return 0;
    if (n == length + 2) return 1;
    if (n == length + 4 && s[length + 2] == '-' && s[length + 3] == '-') return 2;
    return 0;
  };
  int kind = match(boundary.Buffer());
  depth = 0;
  // An outer boundary also ends the inner multiparts that never closed.
  for (int32_t i = X().boundaryStack.Count() - 1; kind == 0 && i >= 0; --i) {
    kind = match(X().boundaryStack.At(i));
    depth = X().boundaryStack.Count() - i;
  }
  closing = kind == 2;
  return kind != 0;
}

bool GInternetMessage::NextBodyLine(GStream& in, GStringBuffer& line, LineKind& kind) {
  bool end = false;
  if (!FetchLine(in, line, end)) return false;
  // Header lines are returned unclassified.
  kind = end ? LineKind::StreamEnd : LineKind::Text;
  if (end || parsingHeader_) return true;

  // Without a MIME boundary the only parts are uuencoded files.
  if (!isMultipart || boundary.IsEmpty()) {
    // A plain body (or the parts of a uuencoded one) may hold uuencoded files.
    if (TransferEncoding == kEncodingUuencode) {
      // The "end" line closes a uuencoded file, and the message counts as multipart from then on.
      if (IsUuencodeEnd(line)) {
        isMultipart = true;
        ++partCurrent_;
        kind = LineKind::PartEnd;
      }
    } else if (IsUuencodeStart(line, nullptr)) {
      if (!isMultipart) {
        isMultipart = true;
        // No part is wanted yet, so Selected turns false and ReadBody stops before the file.
        partWanted_ = -1;
        partCurrent_ = 0;
      } else {
        ++partCurrent_;
      }
      // The start line goes back so that NextPart reads it as the header of the file part.
      PushBack(line);
      kind = LineKind::PartEnd;
    }
    return true;
  }

  if (line.IsEmpty()) {
    // An empty line right before a boundary belongs to the delimiter.
    GStringBuffer next;
    bool nextEnd = false;
    if (!FetchLine(in, next, nextEnd)) return false;
    // At the stream end the empty line is returned as text.
    if (nextEnd) return true;
    bool closing = false;
    int32_t depth = 0;
    if (!IsBoundaryLine(next, closing, depth)) {
      // Not a delimiter: the following line is kept for the next call, and the empty line is
      // returned as text.
      PushBack(next);
      return true;
    }
    // The empty line is dropped, and the boundary is handled in its place.
    line = next;
  }
  // A uuencoded file inside a MIME part ends at its "end" line.
  if (TransferEncoding == kEncodingUuencode && IsUuencodeEnd(line)) {
    ++partCurrent_;
    kind = LineKind::PartEnd;
    return true;
  }
  bool closing = false;
  int32_t depth = 0;
  if (!IsBoundaryLine(line, closing, depth)) return true;
  // An outer boundary closes the inner multiparts first.
  if (depth > 0) ResumeBoundary(X().boundaryStack.Count() - depth);
  if (closing) CloseMultipart();
  // Tells NextPart that what follows a closing boundary is epilogue, not a part.
  afterClose_ = closing;
  ++partCurrent_;
  kind = LineKind::PartEnd;
  return true;
}

// ---- header parsing ------------------------------------------------------

bool GInternetMessage::ParseHeader(GStream& in, bool& endOfStream) {
  // Everything from an earlier parse is cleared, extras included.
  Reset(owner);
  bool ok = ParseHeaderBlock(in, X().headerLines, false);
  // Parts that name no charset take the charset of the top-level header.
  defaultCharset_ = charset;
  // The header's lines are counted apart; lineCount then counts body lines only.
  headerLineCount = lineCount;
  lineCount = 0;
  // A pushed-back line still has to be read, so that case is not the end yet.
  endOfStream = endOfStream_ && !pushedBack_;
  return ok;
}

bool GInternetMessage::ParseHeaderBlock(GStream& in, std::vector<GText>& lines, bool part) {
  // Lines already in the vector are left alone; InterpretHeaders looks only at those added from
  // here.
  const size_t first = lines.size();
  parsingHeader_ = true;
  contentTypeSeen_ = false;
  // The raw form of each line (continuation lines joined), one after the
  // other, each ended by a NUL: the address headers are split from it.
  std::string raw;
  std::vector<size_t> rawStarts;
  const size_t kNone = std::string::npos;
  size_t current = kNone;  // where the line being joined starts in raw
  auto flush = [&]() {
    if (current == kNone) return;
    lines.emplace_back();
    GText& text = lines.back();
    text.SetMerge(true);
    // Each joined header line is stored with its encoded words decoded.
    text.DecodeEncodedWords(raw.data() + current, raw.size() - current);
    rawStarts.push_back(current);
    // The NUL lets ValueStart read the raw line as a C string.
    raw.push_back('\0');
    current = kNone;
  };
  // A line's text as a C string: up to its first NUL.
  auto textOf = [](const GStringBuffer& line, size_t from) {
    const size_t total = static_cast<size_t>(line.Length());
    // The text of a line stops at its first NUL, so a NUL byte cuts the header line there.
    if (from >= total) return std::pair<const char*, size_t>("", 0);
    const char* b = line.Buffer();
    const void* nul = std::memchr(b + from, 0, total - from);
    const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - (b + from)) : total - from;
    return std::pair<const char*, size_t>(b + from, n);
  };
  bool ok = true;
  GStringBuffer line;
  for (;;) {
    bool end = false;
    if (!FetchLine(in, line, end)) {
      ok = false;
      break;
    }
    // An empty line ends the header; a stream end does too.
    if (end || line.IsEmpty()) break;
    bool closing = false;
    int32_t depth = 0;
    // A boundary right after the delimiter: an empty part.
    if (part && IsBoundaryLine(line, closing, depth)) {
      // A part with neither header nor body: the boundary is the next one's.
      PushBack(line);
      break;
    }
    const char lead = line.Buffer()[0];
    // A cheap test before looking for a uuencode start line.
    if ((lead == 'b' || lead == 'B' || lead == 's' || lead == 'S')) {
      GString name;
      if (IsUuencodeStart(line.Buffer(), &name)) {
        ContentClass = kClassAttachment;
        Disposition = kAttachment;
        TransferEncoding = kEncodingUuencode;
        fileName.Set(kUsAscii, name);
        // A uuencode start line ends the header and makes the part a file attachment.
        break;
      }
    }
    if (lead == ' ' || lead == '\t') {
      // A folded line with no header before it.
      if (current == kNone) {
        // No header block: this line is the first line of a plain-text body.
        ContentClass = kClassText;
        subtype = "plain";
        Disposition = kInline;
        TransferEncoding = kEncoding8bit;
        PushBack(line);
        break;
      }
      // Unfolded with one space for the fold, so words stay apart; blanks
      // between two encoded words are dropped when the line is decoded.
      if (lead == '\t') {
        // A tab fold becomes one space.
        auto t = textOf(line, 1);
        raw.push_back(' ');
        raw.append(t.first, t.second);
      } else {
        // A space fold keeps its own leading space as the separator.
        auto t = textOf(line, 0);
        raw.append(t.first, t.second);
      }
      continue;
    }
    flush();
    // Reserved once, for the first header line.
    if (raw.empty()) raw.reserve(4096);
    current = raw.size();
    auto t = textOf(line, 0);
    raw.append(t.first, t.second);
  }
  flush();
  parsingHeader_ = false;
  InterpretHeaders(lines, first, raw, rawStarts);
  // A multipart that names no boundary is read as one body.
  if (isMultipart && TransferEncoding != kEncodingUuencode && boundary.IsEmpty()) {
    isMultipart = false;
    isAlternative = false;
  }
  return ok;
}

void GInternetMessage::InterpretHeaders(const std::vector<GText>& lines, size_t first, const std::string& raw,
                                        const std::vector<size_t>& rawStarts) {
  // Keeps the raw text an address header was decoded from.
  auto keepRaw = [&](int which, size_t line, const GText& field) {
    const char* rawEnd = nullptr;
    // rawStarts holds only the lines of this block, so the index is taken relative to first.
    const char* rawBegin = ValueStart(raw.data() + rawStarts[line - first], &rawEnd);
    X().rawAddress[which].AssignBytes(rawBegin, static_cast<int32_t>(rawEnd - rawBegin));
    X().rawAddressValue[which] = field;
  };
  for (size_t i = first; i < lines.size(); ++i) {
    const GText& line = lines[i];
    const char* text = line.Text().Buffer();
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) continue;
    Span name = Trimmed(text, colon);
    if (name.size() == 0) continue;
    const char* valueEnd = nullptr;
    const char* valueBegin = ValueStart(text, &valueEnd);
    const Span value{valueBegin, valueEnd};
    const int32_t valueLength = static_cast<int32_t>(value.size());
    // A text field takes the value in the line's charset.
    auto setText = [&](GText& field) {
      field.Set(line.Charset(), valueBegin, valueLength);
      field.SetMerge(false);
    };
    auto setString = [&](GString& field) { field.AssignBytes(valueBegin, valueLength); };
    // The few headers that need the value as a string of its own.
    auto valueText = [&]() { return GText(line.Charset(), GString(valueBegin, valueLength)); };
    bool addReference = false;

    // Dispatches on the first letter folded to lower case, then compares the whole name ignoring
    // case.
    switch (*name.begin | 0x20) {
      case 's':
        if (name.Is("Subject")) setText(subject);
        break;
      case 'f':
        if (name.Is("From")) {
          setText(from);
          // The raw header is kept so that the From list can be split before its encoded words are
          // decoded.
          keepRaw(kListFrom, i, from);
        } else if (name.Is("Followup-To")) {
          setString(followupTo);
        }
        break;
      case 't':
        if (name.Is("To")) {
          setText(to);
          keepRaw(kListTo, i, to);
        }
        break;
      case 'c':
        if (name.Is("CC")) {
          setText(cc);
          keepRaw(kListCc, i, cc);
        } else if (name.Is("Content-Type")) {
          InterpretContentType(valueText());
        } else if (name.Is("Content-Transfer-Encoding")) {
          Span v = Trimmed(valueBegin, valueEnd);
          // An unknown value leaves the transfer encoding as it was.
          if (v.Is("base64")) {
            TransferEncoding = kEncodingBase64;
          } else if (v.Is("7bit")) {
            TransferEncoding = kEncoding7bit;
          } else if (v.Is("8bit")) {
            TransferEncoding = kEncoding8bit;
          } else if (v.Is("quoted-printable")) {
            TransferEncoding = kEncodingQuotedPrintable;
          } else if (v.Is("binary")) {
            TransferEncoding = kEncodingBinary;
          }
        } else if (name.Is("Content-Disposition")) {
          GText v = valueText();
          const char* p = v.Text().Buffer();
          const char* semicolon = std::strchr(p, ';');
          // The disposition word is the text before the first ";".
          Span kind = Trimmed(p, semicolon != nullptr ? semicolon : p + std::strlen(p));
          if (kind.Is("inline")) {
            Disposition = kInline;
          } else if (kind.Is("attachment")) {
            Disposition = kAttachment;
          }
          // Parameters here supply the file name from "filename".
          if (semicolon != nullptr) InterpretParameters(v, semicolon + 1, false);
        }
        break;
      case 'x':
        if (name.Is("X-Orbel-BCC")) {
          setText(bcc);
          keepRaw(kListThird, i, bcc);
        } else if (name.Is("X-Priority")) {
          const char* p = Trimmed(valueBegin, valueEnd).begin;
          // Leading digits only: "3 (Normal)" gives 3; no digits leaves the priority unchanged.
          int n = ReadNumber(p, 9);
          if (n >= 0) priority = n;
        } else if (name.Is("X-Orbel-Provider")) {
          setString(provider);
        } else if (name.Is("X-Orbel-SentFolder")) {
          setString(sentFolder);
        }
        break;
      case 'r':
        if (name.Is("Reply-To")) {
          setString(replyTo);
        } else if (name.Is("References")) {
          addReference = true;
        } else if (name.Is("Return-Receipt-To")) {
          setText(returnReceiptTo);
        }
        break;
      case 'i':
        if (name.Is("In-Reply-To")) {
          addReference = true;
        } else if (name.Is("Importance")) {
          Span v = Trimmed(valueBegin, valueEnd);
          if (v.Is("normal")) {
            // Importance and Priority map to 1, 3 and 5; other words are ignored.
            priority = 3;
          } else if (v.Is("high")) {
            priority = 1;
          } else if (v.Is("low")) {
            priority = 5;
          }
        }
        break;
      case 'n':
        if (name.Is("Newsgroups")) setString(newsgroups);
        break;
      case 'd':
        if (name.Is("Date")) {
          setString(date);
        } else if (name.Is("Disposition-Notification-To")) {
          setText(dispositionNotificationTo);
        }
        break;
      case 'm':
        if (name.Is("Message-ID")) {
          // The first identifier (never one skipped as a repeat), or the
          // value itself when it holds none.
          const char* lt = static_cast<const char*>(std::memchr(valueBegin, '<', value.size()));
          if (lt == nullptr) {
            setString(messageId);
          } else {
            const char* gt = static_cast<const char*>(std::memchr(lt, '>', static_cast<size_t>(valueEnd - lt)));
            const char* stop = gt != nullptr ? gt + 1 : valueEnd;
            messageId.AssignBytes(lt, static_cast<int32_t>(stop - lt));
          }
        }
        break;
      case 'p':
        if (name.Is("Priority")) {
          Span v = Trimmed(valueBegin, valueEnd);
          if (v.Is("normal")) {
            priority = 3;
          } else if (v.Is("urgent")) {
            priority = 1;
          } else if (v.Is("non-urgent")) {
            priority = 5;
          }
        }
        break;
      default:
        break;
    }
    if (!addReference) continue;
    if (references.IsEmpty()) {
      setString(references);
    } else {
      GString valueString(valueBegin, valueLength);
      // Each value is added after a space unless the list already ends with it: References "<a>
      // <b>" then In-Reply-To "<b>" changes nothing.
      if (!references.EndsWith(valueString)) references = references + " " + valueString;
    }
  }
}

void GInternetMessage::InterpretContentType(const GText& value) {
  const char* text = value.Text().Buffer();
  const char* semicolon = std::strchr(text, ';');
  const char* typeEnd = semicolon ? semicolon : text + std::strlen(text);
  const char* slash = static_cast<const char*>(std::memchr(text, '/', static_cast<size_t>(typeEnd - text)));
  // The text before "/" is the type, the text after it up to ";" the subtype; with no "/" the
  // subtype is empty.
  Span type = Trimmed(text, slash ? slash : typeEnd);
  Span sub = slash ? Trimmed(slash + 1, typeEnd) : Span{typeEnd, typeEnd};
  contentTypeSeen_ = true;
  // Each Content-Type starts these flags afresh, so a later header overrides an earlier one.
  digestPending_ = false;
  enclosed_ = false;
  if (type.Is("multipart")) {
    isMultipart = true;
    if (sub.Is("alternative")) isAlternative = true;
    // Held until the boundary parameter makes this multipart current.
    digestPending_ = sub.Is("digest");
  } else if (type.Is("text") || type.Is("message")) {
    ContentClass = kClassText;
    enclosed_ = type.Is("message") && sub.Is("rfc822");
  } else {
    ContentClass = kClassAttachment;
  }
  // The subtype keeps its case; IsPlainText and IsHtml compare it ignoring case.
  subtype = sub.ToString();
  if (semicolon != nullptr) InterpretParameters(value, semicolon + 1, true);
}

void GInternetMessage::InterpretParameters(const GText& value, const char* parameters, bool contentType) {
  // RFC 2231: name*=charset'language'%XX, and the pieces name*0, name*1*, ...
  // (in any order) that make one value.
  struct Piece {
    std::string name;  // lower case, without the "*" suffix
    int number;        // -1 for a whole value
    bool encoded;
    std::string value;
  };
  std::vector<Piece> pieces;
  ForEachParameter(parameters, [&](const Span& name, const std::string& v) {
    // At most 1000 parameters are kept; the rest are ignored.
    if (pieces.size() >= 1000) return;
    const char* star = static_cast<const char*>(std::memchr(name.begin, '*', name.size()));
    Piece piece{std::string(), -1, false, v};
    const char* nameEnd = star != nullptr ? star : name.end;
    for (const char* c = name.begin; c < nameEnd; ++c) piece.name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
    if (star != nullptr) {
      const char* p = star + 1;
      if (p < name.end && *p >= '0' && *p <= '9') {
        int number = 0;
        // The number stops growing once it reaches 100000, so a long run of digits cannot
        // overflow.
        for (; p < name.end && *p >= '0' && *p <= '9'; ++p) number = number < 100000 ? number * 10 + (*p - '0') : number;
        piece.number = number;
      }
      // "name*" without a number is one whole encoded value.
      if (piece.number < 0) {
        piece.encoded = true;  // name*: the star itself
      } else if (p < name.end && *p == '*') {
        piece.encoded = true;  // name*N*
        ++p;
      }
      // Anything left after the suffix, as in "name*0x", rejects the parameter.
      if (p != name.end) return;  // not a parameter name
    }
    pieces.push_back(std::move(piece));
  });
  // The value of a parameter and the charset it names (empty for none).
  auto valueOf = [&](const char* wanted, std::string& out, std::string& valueCharset) {
    out.clear();
    valueCharset.clear();
    bool plain = false;
    std::vector<const Piece*> extended;
    for (const Piece& piece : pieces) {
      if (piece.name != wanted) continue;
      if (piece.number < 0 && !piece.encoded) {
        out = piece.value;
        plain = true;
      } else {
        extended.push_back(&piece);
      }
    }
    // The plain form counts only when no extended pieces exist; the last plain one wins.
    if (extended.empty()) return plain;
    // Sorted by piece number with ties kept in order; a whole encoded value (-1) comes first.
    // Example: title*0*=us-ascii'en'a%20 and title*1=b give "a b".
    std::stable_sort(extended.begin(), extended.end(),
                     [](const Piece* a, const Piece* b) { return a->number < b->number; });
    out.clear();
    bool first = true;
    for (const Piece* piece : extended) {
      if (!piece->encoded) {
        out += piece->value;
      } else {
        // Only the first piece in order is read for a charset.
        out += DecodeExtendedValue(piece->value, first ? &valueCharset : nullptr);
      }
      first = false;
    }
    return true;
  };
  std::string v;
  std::string valueCharset;
  if (contentType && valueOf("boundary", v, valueCharset)) {
    // Every boundary line is checked against the open multiparts, so their
    // depth is bounded; deeper ones are read as the body of their part.
    if (!v.empty() && X().boundaryStack.Count() < kMaxNesting) {
      // The current boundary is stacked only when a different one replaces it, so repeating it
      // adds no level.
      if (!boundary.IsEmpty() && boundary != v.c_str()) {
        X().boundaryStack.Add(boundary);
        // Sizing the digest flags to the stack before the push keeps index i the flag of boundary
        // i.
        X().digestStack.resize(static_cast<size_t>(X().boundaryStack.Count() - 1));
        X().digestStack.push_back(digest_);
      }
      boundary = v.c_str();
      digest_ = digestPending_;
    }
  }
  // An empty charset parameter keeps the charset already set.
  if (contentType && valueOf("charset", v, valueCharset) && !v.empty()) charset = v.c_str();
  // Content-Type carries "name", Content-Disposition carries "filename".
  if (valueOf(contentType ? "name" : "filename", v, valueCharset)) {
    // A charset named in the parameter wins; otherwise the header line's charset is used.
    fileName.Set(valueCharset.empty() ? value.Charset().Buffer() : valueCharset.c_str(), v.c_str());
  }
}

// ---- body ----------------------------------------------------------------

bool GInternetMessage::WriteOut(GStream& out, GStringBuffer& pending) {
  int32_t n = pending.Length();
  const char* p = pending.Buffer();
  while (n > 0) {
    uint32_t written = 0;
    // A write that takes nothing counts as failure, so the loop cannot spin forever.
    if (!out.Write(p, static_cast<uint32_t>(n), written) || written == 0) return false;
    p += written;
    n -= static_cast<int32_t>(written);
  }
  pending.Clear();
  return true;
}

bool GInternetMessage::ReadBody(GStream& in, GStream& out, bool& end, int32_t* bytesWritten, int32_t limit,
                                GString* carry) {
  end = false;
  GString localCarry;
  // A caller that reads in slices with a limit passes its own carry, so a base64 group split
  // between two calls is not lost.
  GString& left = carry != nullptr ? *carry : localCarry;
  GStringBuffer pending;
  int32_t written = 0;
  bool ok = true;
  GStringBuffer line;
  // Stops when the walk moves off the wanted part, as after a boundary or uuencode line.
  while (Selected()) {
    LineKind kind = LineKind::Text;
    if (!NextBodyLine(in, line, kind)) {
      ok = false;
      break;
    }
    if (kind != LineKind::Text) {
      // The part is over: what base64 left is a short last group.
      int32_t before = pending.Length();
      FlushBodyCarry(left, pending);
      written += pending.Length() - before;
      if (kind == LineKind::StreamEnd) end = true;
      break;
    }
    int32_t before = pending.Length();
    DecodeBodyLine(TransferEncoding, line.Buffer(), static_cast<size_t>(line.Length()), left, pending);
    written += pending.Length() - before;
    // Decoded bytes go out in blocks of about 64 KiB, so memory stays bounded on large parts.
    if (pending.Length() >= kWriteBlock && !WriteOut(out, pending)) {
      ok = false;
      break;
    }
    // The limit is checked after whole lines: with a limit of 100 and lines of 57 bytes, 114 bytes
    // are written.
    if (limit > 0 && written >= limit) break;
  }
  if (ok && !WriteOut(out, pending)) ok = false;
  // A body that ended exactly at the stream end reports it even without a StreamEnd line.
  if (endOfStream_ && !pushedBack_) end = true;
  if (bytesWritten != nullptr) *bytesWritten = written;
  return ok;
}

bool GInternetMessage::NextPart(GStream& in, bool& end) {
  end = false;
  GStringBuffer line;
  LineKind kind = LineKind::Text;
  if (!walkDone_) {
    // Skips what is left of the current part.
    while (Selected()) {
      if (!NextBodyLine(in, line, kind)) return false;
      if (kind != LineKind::Text) break;
    }
  }
  if (walkDone_) {
    // After the closing boundary only the epilogue is left.
    for (;;) {
      bool streamEnd = false;
      if (!FetchLine(in, line, streamEnd)) return false;
      if (streamEnd) break;
    }
    end = true;
    return true;
  }
  if (endOfStream_ && !pushedBack_) {
    end = true;
    return true;
  }
  // Selecting the part that was just reached makes ReadBody read it.
  partWanted_ = partCurrent_;
  ResetPartFields();
  // No boundary: the parts of a uuencoded body.
  if (boundary.IsEmpty()) {
    // The parts of a uuencoded body have no header of their own: a part is a
    // file from its start line, or the text up to the next one.
    bool streamEnd = false;
    if (!FetchLine(in, line, streamEnd)) return false;
    GString name;
    if (!streamEnd && IsUuencodeStart(line.Buffer(), &name)) {
      ContentClass = kClassAttachment;
      Disposition = kAttachment;
      TransferEncoding = kEncodingUuencode;
      fileName.Set(kUsAscii, name);
    } else {
      // The line goes back, so the text part starts with it.
      if (!streamEnd) PushBack(line);
      ContentClass = kClassText;
      subtype = "plain";
      // The text runs as a plain body until NextBodyLine meets the next start line.
      isMultipart = false;
    }
    end = endOfStream_ && !pushedBack_;
    return true;
  }
  // What follows a closing boundary is the epilogue of that multipart, not
  // a part; a part of a digest is a message unless it says otherwise.
  const bool epilogue = afterClose_;
  const bool inDigest = digest_;
  afterClose_ = false;
  std::vector<GText> partLines;
  bool ok = ParseHeaderBlock(in, partLines, true);
  // An epilogue keeps the part defaults from ResetPartFields.
  if (!contentTypeSeen_ && !epilogue) {
    // Without a Content-Type a part is text/plain, or message/rfc822 in a digest.
    ContentClass = kClassText;
    subtype = inDigest ? "rfc822" : "plain";
    enclosed_ = inDigest;
  }
  end = endOfStream_ && !pushedBack_;
  return ok;
}

// ---- lookups -------------------------------------------------------------

GInternetMessage::Extras& GInternetMessage::X() const {
  // Created on first use, also from const methods.
  if (extras_ == nullptr) extras_ = std::make_unique<Extras>();
  return *extras_;
}

int32_t GInternetMessage::HeaderCount() const {
  // Does not create the extras just to count nothing.
  return extras_ != nullptr ? static_cast<int32_t>(extras_->headerLines.size()) : 0;
}

GString GInternetMessage::HeaderName(int32_t index) const {
  if (index < 0 || index >= HeaderCount()) return GString();
  const char* text = X().headerLines[static_cast<size_t>(index)].Text().Buffer();
  const char* colon = std::strchr(text, ':');
  // A line without a colon gives its whole text as the name.
  return Trimmed(text, colon ? colon : text + std::strlen(text)).ToString();
}

GText GInternetMessage::HeaderValue(int32_t index) const {
  if (index < 0 || index >= HeaderCount()) return GText();
  const GText& line = X().headerLines[static_cast<size_t>(index)];
  const char* end = nullptr;
  const char* begin = ValueStart(line.Text().Buffer(), &end);
  GText value;
  // The value keeps the charset its header line was decoded into.
  value.Set(line.Charset(), begin, static_cast<int32_t>(end - begin));
  return value;
}

bool GInternetMessage::HeaderValue(const char* name, GText& value) const {
  value.Reset();
  value.SetMerge(true);
  bool found = false;
  // A null name is looked up as "".
  Span wanted = Trimmed(name == nullptr ? "" : name);
  for (int32_t i = 0; i < HeaderCount(); ++i) {
    const char* text = X().headerLines[static_cast<size_t>(i)].Text().Buffer();
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) continue;
    Span have = Trimmed(text, colon);
    if (have.size() != wanted.size() || strncasecmp(have.begin, wanted.begin, have.size()) != 0) continue;
    if (found) {
      // The separator joins in whatever charset the value has by now.
      value.SetMerge(false);
      value.Append(GText(kUsAscii, "\n"));
      value.SetMerge(true);
    }
    // Every header with that name is joined with "\n": two Received lines give their two values on
    // two lines.
    value.Append(HeaderValue(i));
    found = true;
  }
  return found;
}

namespace {

// Calls fn(begin, length) for each mailbox of an address list (see
// SplitAddressList).
template <typename Fn>
void ForEachAddress(const char* text, Fn fn) {
  const char* p = text == nullptr ? "" : text;
  while (*p != 0) {
    const char* start = p;
    int comment = 0;
    bool quoted = false;
    bool angle = false;
    for (; *p != 0; ++p) {
      const char c = *p;
      // A backslash inside quotes or a comment skips the next character.
      if ((quoted || comment > 0) && c == '\\' && p[1] != 0) {
        ++p;
      } else if (quoted) {
        quoted = c != '"';
      } else if (comment > 0) {
        // Comments nest, so "(a (b) c)" ends only at the last ")".
        if (c == '(') ++comment;
        if (c == ')') --comment;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '(') {
        comment = 1;
      } else if (c == '<') {
        // Commas inside angle brackets do not split.
        angle = true;
      } else if (c == '>') {
        angle = false;
      } else if (c == '=' && p[1] == '?') {
        // An encoded word is skipped whole: its text may hold a comma.
        const char* q = p + 2;
        int marks = 0;
        while (*q != 0 && *q != ' ' && *q != '\t' && marks < 3) {
          if (*q == '?') ++marks;
          ++q;
        }
        // Skipped only when the word is complete before a blank: "=?utf-8?q?a,b?=" stays whole,
        // while a lone "=?" is ordinary text.
        if (marks == 3 && *q == '=') p = q;
      } else if (c == ',' && !angle) {
        break;
      }
    }
    Span item = Trimmed(start, p);
    while (item.size() > 0 && (*item.begin == '\r' || *item.begin == '\n')) ++item.begin;
    if (*p == ',') ++p;
    // Empty items are dropped: "a, ,b" gives two.
    if (item.size() > 0) fn(item.begin, item.size());
  }
}

// Same charset name (exactly) and the same bytes.
bool SameValue(const GText& a, const GText& b) { return a.Text() == b.Text() && a.Charset() == b.Charset(); }

}  // namespace

void GInternetMessage::SplitAddressList(const char* text, GStringVector& items) {
  ForEachAddress(text, [&](const char* begin, size_t length) {
    items.Add(GString(begin, static_cast<int32_t>(length)));
  });
}

void GInternetMessage::UpdateList(int which) const {
  GText made;  // for a list taken from a plain string field
  const GText* source = &made;
  // The To list falls back to the newsgroups when To is empty; the third list is the Bcc unless
  // newsgroups are set, in which case it is Followup-To. Any other value gives the From list.
  if (which == kListTo) {
    if (to.IsEmpty()) {
      made.Set(kUsAscii, newsgroups);
    } else {
      source = &to;
    }
  } else if (which == kListCc) {
    source = &cc;
  } else if (which == kListThird) {
    if (newsgroups.IsEmpty()) {
      source = &bcc;
    } else {
      made.Set(kUsAscii, followupTo);
    }
  } else {
    source = &from;
  }
  Extras& x = X();
  // The list is cached against the value it was split from, so repeated calls split once.
  if (SameValue(*source, x.listSources[which])) return;
  std::vector<GText>& list = x.lists[which];
  list.clear();
  x.listSources[which] = *source;
  // The header as it came is split before its encoded words are decoded, so
  // that a comma they hold separates nothing. A value set by hand is split
  // as it stands.
  const bool raw = !x.rawAddress[which].IsEmpty() && SameValue(*source, x.rawAddressValue[which]);
  const GString& charset = source->Charset();
  ForEachAddress(raw ? x.rawAddress[which].Buffer() : source->Text().Buffer(), [&](const char* begin, size_t length) {
    list.emplace_back();
    GText& item = list.back();
    if (raw) {
      // Merging is on while the words are decoded and off afterwards, as for other text fields.
      item.SetMerge(true);
      item.DecodeEncodedWords(begin, length);
      item.SetMerge(false);
    } else {
      item.Set(charset, begin, static_cast<int32_t>(length));
    }
  });
}

const GText& GInternetMessage::ListItem(int which, int32_t index) const {
  static const GText kEmpty;
  UpdateList(which);
  const std::vector<GText>& list = X().lists[which];
  // Out of range gives a shared empty text. The reference stays valid until the list is rebuilt.
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : kEmpty;
}

int32_t GInternetMessage::ToCount() const {
  UpdateList(kListTo);
  return static_cast<int32_t>(X().lists[kListTo].size());
}

const GText& GInternetMessage::ToItem(int32_t index) const { return ListItem(kListTo, index); }

int32_t GInternetMessage::CcCount() const {
  UpdateList(kListCc);
  return static_cast<int32_t>(X().lists[kListCc].size());
}

const GText& GInternetMessage::CcItem(int32_t index) const { return ListItem(kListCc, index); }

int32_t GInternetMessage::ThirdCount() const {
  UpdateList(kListThird);
  return static_cast<int32_t>(X().lists[kListThird].size());
}

const GText& GInternetMessage::ThirdItem(int32_t index) const { return ListItem(kListThird, index); }

int32_t GInternetMessage::FromCount() const {
  UpdateList(kListFrom);
  return static_cast<int32_t>(X().lists[kListFrom].size());
}

const GText& GInternetMessage::FromItem(int32_t index) const { return ListItem(kListFrom, index); }

bool GInternetMessage::IsPlainText() const {
  if (ContentClass == kClassText && Disposition == kInline && subtype.EqualsNoCase("plain")) return true;
  // A message with no Content-Type and no boundary is plain text too.
  return ContentClass == kClassNone && boundary.IsEmpty();
}

bool GInternetMessage::IsHtml() const {
  return ContentClass == kClassText && Disposition == kInline && subtype.EqualsNoCase("html");
}

// ---- dates ---------------------------------------------------------------

const platform::SystemTime& GInternetMessage::DateValue(bool force) {
  // The parse is cached against the date text; force parses it again anyway.
  if (force || date != dateSource_.Buffer()) {
    dateSource_ = date;
    dateValue_ = ParseDate(date);
  }
  return dateValue_;
}

platform::SystemTime GInternetMessage::ParseDate(const char* value) {
  const platform::SystemTime invalid;
  if (value == nullptr) return invalid;
  // Words split at blanks and commas; "5-Jan-2004" splits into its parts.
  // Each word is copied into one buffer with a NUL after it, so that reading
  // on from a word stops at its end; the buffer never grows past what is
  // reserved (the words and their NULs take at most the value and 24 more).
  const size_t length = std::strlen(value);
  std::string store;
  store.reserve(length + 25);
  // At most 24 words are kept; the rest of the value is ignored.
  size_t offsets[24];
  size_t lengths[24];
  int count = 0;
  auto keep = [&](std::string_view word) {
    offsets[count] = store.size();
    lengths[count] = word.size();
    store.append(word.data(), word.size());
    store.push_back('\0');
    ++count;
  };
  bool inComment = false;
  for (const char* p = value; *p != 0 && count < 24;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p != 0 && *p != ' ' && *p != '\t' && *p != ',') ++p;
    if (p == start) break;
    const std::string_view word(start, static_cast<size_t>(p - start));
    // Words from one starting with "(" to one ending with ")" are a comment and are skipped.
    if (word[0] == '(') inComment = true;
    if (inComment) {
      if (word.back() == ')') inComment = false;
      continue;
    }
    // "5-Jan-2004" splits because its middle is a month; "2004-01-05" does not and goes to the
    // dashed form below.
    bool dashedWithMonth = word.find('-') != std::string_view::npos && word[0] != '-' && word[0] != '+';
    if (dashedWithMonth) {
      size_t a = word.find('-');
      size_t b = word.find('-', a + 1);
      dashedWithMonth = b != std::string_view::npos && MonthOf(word.substr(a + 1, b - a - 1)) != 0;
    }
    if (dashedWithMonth) {
      size_t from = 0;
      for (size_t dash; count < 24 && (dash = word.find('-', from)) != std::string_view::npos; from = dash + 1) {
        keep(word.substr(from, dash - from));
      }
      if (count < 24) keep(word.substr(from));
    } else {
      keep(word);
    }
  }

  int day = -1, month = 0, year = -1, hour = -1, minute = 0, second = 0;
  int zone = 0;
  bool zoneSeen = false;
  for (int i = 0; i < count; ++i) {
    const std::string_view w(store.data() + offsets[i], lengths[i]);
    const char* p = w.data();
    const char first = *p;  // NUL for an empty piece, as in "5-Jan-"
    // Dashed form: year-month-day, optionally "T" and the time, then a zone.
    if (w.size() >= 8 && AllDigits(w.substr(0, 4)) && w[4] == '-') {
      const char* q = p;
      int y = ReadNumber(q, 4);
      if (*q++ != '-') continue;
      int m = ReadNumber(q, 2);
      if (m < 0 || *q++ != '-') continue;
      int d = ReadNumber(q, 2);
      if (d < 0) continue;
      year = y;
      month = m;
      day = d;
      if (*q == 'T' || *q == 't') {
        ++q;
        int h, mi, s;
        if (ReadTime(q, h, mi, s)) {
          hour = h;
          minute = mi;
          second = s;
          if (*q == '.') {  // fractions of a second
            ++q;
            ReadNumber(q, 9);
          }
          // The zone is read up to the word's NUL in the buffer.
          if (!zoneSeen && *q != 0) zoneSeen = NumericZone(q, zone) || (*q == 'Z' || *q == 'z');
        }
      }
      continue;
    }
    if (first >= '0' && first <= '9' && w.find(':') != std::string_view::npos) {
      int h, mi, s;
      // Only the first time word counts, and a zone may follow it directly, as in "10:20+0100".
      if (hour < 0 && ReadTime(p, h, mi, s)) {
        hour = h;
        minute = mi;
        second = s;
        if (!zoneSeen && (*p == '+' || *p == '-')) zoneSeen = NumericZone(p, zone);
      }
      continue;
    }
    if (AllDigits(w)) {
      int n = std::atoi(p);
      // The first number of one or two digits from 1 to 31 is the day; the next number is the
      // year.
      if (day < 0 && w.size() <= 2 && n >= 1 && n <= 31) {
        day = n;
      } else if (year < 0) {
        year = n;
        // Two-digit years: "04" gives 2004, "97" gives 1997. Three digits add 1900: "104" gives
        // 2004.
        if (w.size() <= 2) year = n < 81 ? 2000 + n : 1900 + n;
        else if (year < 1000) year += 1900;
      }
      continue;
    }
    if (first == '+' || first == '-') {
      if (!zoneSeen) zoneSeen = NumericZone(w, zone);
      continue;
    }
    if (month == 0 && MonthOf(w) != 0) {
      month = MonthOf(w);
      continue;
    }
    if (IsDayName(w)) continue;
    if (!zoneSeen && hour >= 0) {
      // Any other word after the time is the zone; unknown zones count as 0.
      zoneSeen = true;
      for (const Zone& z : kZones) {
        if (w == z.name) zone = z.minutes;
      }
    }
  }
  if (hour < 0) hour = 0;  // a date without a time of day starts at midnight
  // A year outside 1601..9999, a day past the month's end such as 30 February, or a time out of
  // range gives the invalid date.
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 60) {
    return invalid;
  }
  // A leap second is read as 59.
  if (second == 60) second = 59;
  platform::SystemTime parsed;
  parsed.year = static_cast<uint16_t>(year);
  parsed.month = static_cast<uint16_t>(month);
  parsed.day = static_cast<uint16_t>(day);
  parsed.hour = static_cast<uint16_t>(hour);
  parsed.minute = static_cast<uint16_t>(minute);
  parsed.second = static_cast<uint16_t>(second);
  // The written time minus the zone gives UTC: 10:00 at +0100 is 09:00 UTC.
  int64_t utc = platform::UtcSeconds(parsed) - static_cast<int64_t>(zone) * 60;
  platform::SystemTime local;
  if (platform::LocalTimeOf(utc, local)) return local;
  // Without a time zone the time is taken as it was written.
  return platform::FromUtcSeconds(platform::UtcSeconds(parsed));
}

// ---- addresses and helpers -------------------------------------------------

int32_t GInternetMessage::StripReplyPrefix(GString& subject) {
  int32_t removed = 0;
  // Example: "Re: RE:R: hello" becomes "hello" and returns 3.
  Span rest = Trimmed(subject.Buffer());
  for (;;) {
    if (rest.size() >= 3 && strncasecmp(rest.begin, "RE:", 3) == 0) {
      rest.begin += 3;
    } else if (rest.size() >= 2 && strncasecmp(rest.begin, "R:", 2) == 0) {
      rest.begin += 2;
    } else {
      break;
    }
    ++removed;
    rest = Trimmed(rest.begin, rest.end);
  }
  subject = rest.ToString();
  return removed;
}

GString GInternetMessage::ExtractAddress(const char* mailbox) {
  if (mailbox == nullptr) return GString();
  const char* end = mailbox + std::strlen(mailbox);
  const char* lt = std::strchr(mailbox, '<');
  const char* start = lt != nullptr ? lt + 1 : mailbox;
  const char* at = std::strchr(start, '@');
  // Without "@" there is no address to find.
  if (at == nullptr) {
    // No address to find: what the angle brackets hold, or the whole text.
    if (lt == nullptr) return Trimmed(mailbox).ToString();
    const char* gt = std::strchr(start, '>');
    return Trimmed(start, gt != nullptr ? gt : end).ToString();
  }
  // Outside angle brackets the address starts after the last space before "@": "mail a@b now"
  // gives "a@b".
  for (const char* p = at; p > start; --p) {
    if (p[-1] == ' ') {
      start = p;
      break;
    }
  }
  if (*start == '<') ++start;
  const char* stop = at;
  while (stop < end && *stop != ' ' && *stop != '>') ++stop;
  return Trimmed(start, stop).ToString();
}

GString GInternetMessage::ExtractDisplayName(const char* mailbox) {
  if (mailbox == nullptr) return GString();
  Span whole = Trimmed(mailbox);
  // Tried in order: a trailing comment, then the text before "<", then the address, then the whole
  // text. "a@b (X)" gives "X", and "X <a@b>" gives "X".
  if (whole.size() > 0 && whole.end[-1] == ')') {
    int depth = 0;
    // Walks back matching parentheses, so "(a (b))" gives "a (b)".
    for (const char* p = whole.end - 1; p >= whole.begin; --p) {
      if (*p == ')') ++depth;
      if (*p == '(' && --depth == 0) {
        Span inside = Trimmed(p + 1, whole.end - 1);
        if (inside.size() > 0) return inside.ToString();
        break;
      }
    }
  }
  const char* lt = static_cast<const char*>(std::memchr(whole.begin, '<', whole.size()));
  if (lt != nullptr) {
    Span before = Trimmed(whole.begin, lt);
    if (before.size() > 0) return before.ToString();
  }
  GString address = ExtractAddress(mailbox);
  if (!address.IsEmpty()) return address;
  return whole.ToString();
}

GString GInternetMessage::DomainOf(const char* mailbox) {
  GString address = ExtractAddress(mailbox);
  int32_t at = address.Find("@");
  // Everything after the first "@" of the address, or empty when there is none.
  return at < 0 ? GString() : address.Mid(at + 1);
}

bool GInternetMessage::IsQuoteLine(const char* line) {
  if (line == nullptr) return false;
  while (*line == ' ') ++line;
  return *line == '>';
}

void GInternetMessage::SplitMessageIds(const char* value, GStringVector& ids) {
  if (value == nullptr) return;
  GString previous;
  const char* end = value + std::strlen(value);
  auto find = [end](const char* from, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
  };
  // Each id runs from "<" to ">", or to the end of the text when it is not closed.
  for (const char* p = find(value, '<'); p != nullptr; p = find(p, '<')) {
    const char* gt = find(p, '>');
    const char* stop = gt != nullptr ? gt + 1 : end;
    GString id(p, static_cast<int32_t>(stop - p));
    // Only a repeat of the id just before is skipped: "<a><a><b>" gives two ids, while "<a><b><a>"
    // gives three.
    if (id != previous.Buffer()) ids.Add(id);
    previous = id;
    p = stop;
  }
}
