#include "message/GInternetMessage.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/GStream.h"
#include "foundation/GStringBuffer.h"
#include "platform/LocalTime.h"

namespace {

const char kUsAscii[] = "us-ascii";

// Decoded body bytes are handed to the output stream in blocks of this size.
constexpr int32_t kWriteBlock = 64 * 1024;

// Multiparts open at once, at most.
constexpr int32_t kMaxNesting = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A run of text without leading and trailing spaces and tabs.
struct Span {
  const char* begin;
  const char* end;
  size_t size() const { return static_cast<size_t>(end - begin); }
  bool Is(const char* text) const { return std::strlen(text) == size() && strncasecmp(begin, text, size()) == 0; }
  GString ToString() const { return GString(begin, static_cast<int32_t>(size())); }
};

Span Trimmed(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  return {begin, end};
}

Span Trimmed(const char* text) { return Trimmed(text, text + std::strlen(text)); }

bool StartsWithNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// "begin" or "start", a three-digit mode, then the file name.
bool IsUuencodeStart(const char* line, GString* name) {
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
  for (int i = 0; i < 3; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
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
    while (*p != 0 && (quoted || *p != ';')) {
      if (*p == '"') quoted = !quoted;
      if (*p == '\\' && quoted && p[1] != 0) ++p;
      ++p;
    }
    const char* end = p;
    if (*p == ';') ++p;
    const char* equals = static_cast<const char*>(std::memchr(start, '=', static_cast<size_t>(end - start)));
    if (equals == nullptr) continue;
    Span name = Trimmed(start, equals);
    Span value = Trimmed(equals + 1, end);
    std::string unquoted;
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

// RFC 2231: charset'language'percent-encoded text.
std::string DecodeExtendedValue(const std::string& value, std::string* charset) {
  size_t first = value.find('\'');
  size_t second = first == std::string::npos ? std::string::npos : value.find('\'', first + 1);
  size_t start = 0;
  if (second != std::string::npos) {
    if (charset != nullptr) *charset = value.substr(0, first);
    start = second + 1;
  }
  std::string out;
  for (size_t i = start; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && IsHexDigit(value[i + 1]) && IsHexDigit(value[i + 2])) {
      char b = static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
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
  if (colon == nullptr) {
    *end = lineEnd;
    return lineEnd;
  }
  Span value = Trimmed(colon + 1, lineEnd);
  if (value.begin < value.end && *value.begin == '\t') ++value.begin;
  *end = value.end;
  return value.begin;
}

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct Zone {
  const char* name;
  int minutes;
};
const Zone kZones[] = {{"UT", 0},     {"GMT", 0},    {"EDT", -240}, {"EST", -300}, {"CDT", -300},
                       {"CST", -360}, {"MDT", -360}, {"MST", -420}, {"PDT", -420}, {"PST", -480}};

int MonthOf(const std::string& word) {
  if (word.size() < 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (strncasecmp(word.c_str(), kMonths[i], 3) == 0) return i + 1;
  }
  return 0;
}

bool IsDayName(const std::string& word) {
  if (word.size() < 3) return false;
  for (const char* day : kDays) {
    if (strncasecmp(word.c_str(), day, 3) == 0) return true;
  }
  return false;
}

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads up to `max` digits at p; -1 when there is none.
int ReadNumber(const char*& p, int max) {
  int value = -1;
  for (int n = 0; n < max && *p >= '0' && *p <= '9'; ++n, ++p) value = (value < 0 ? 0 : value * 10) + (*p - '0');
  return value;
}

// "+hhmm", "-hh:mm": hours are the two characters after the sign, minutes the
// last two. Returns false for anything else.
bool NumericZone(const std::string& word, int& minutes) {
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
  if (hours > 24 || mins > 59) return false;
  minutes = (word[0] == '-' ? -1 : 1) * (hours * 60 + mins);
  return true;
}

// "hh:mm[:ss]" at p; p moves past it.
bool ReadTime(const char*& p, int& hour, int& minute, int& second) {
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
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return kDaysIn[month - 1];
}

}  // namespace

// ---- construction --------------------------------------------------------

// The member initialisers give what Reset gives.
GInternetMessage::GInternetMessage(uint32_t newOwner) : owner(newOwner) {}

GInternetMessage::GInternetMessage(const GInternetMessage& other) { CopyFrom(other); }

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
  extras_.reset();
  pushbackLine_ = o.pushbackLine_;
  partWanted_ = o.partWanted_;
  partCurrent_ = o.partCurrent_;
  endOfStream_ = o.endOfStream_;
  pushedBack_ = o.pushedBack_;
  parsingHeader_ = o.parsingHeader_;
  walkDone_ = o.walkDone_;
  if (o.extras_ != nullptr) {
    Extras& x = X();
    for (int32_t i = 0; i < o.extras_->boundaryStack.Count(); ++i) x.boundaryStack.Add(o.extras_->boundaryStack.At(i));
    for (int32_t i = 0; i < o.extras_->headerLines.Count(); ++i) {
      x.headerLines.Add(new GText(*o.extras_->headerLines[i]));
    }
  }
  dateSource_ = o.dateSource_;
  dateValue_ = o.dateValue_;
}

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
  extras_.reset();
  pushbackLine_ = "";
  partWanted_ = 0;
  partCurrent_ = 0;
  endOfStream_ = false;
  pushedBack_ = false;
  parsingHeader_ = false;
  walkDone_ = false;
  dateSource_ = "";
  dateValue_ = platform::SystemTime();
}

void GInternetMessage::ResetPartFields() {
  fileName.Reset();
  ContentClass = kClassNone;
  subtype = "";
  TransferEncoding = kEncoding8bit;
  Disposition = kInline;
}

// ---- line reading --------------------------------------------------------

void GInternetMessage::PushBack(const GString& line) {
  pushbackLine_ = line;
  pushedBack_ = true;
}

bool GInternetMessage::FetchLine(GStream& in, GString& line, bool& end) {
  end = false;
  if (pushedBack_) {
    line = pushbackLine_;
    pushedBack_ = false;
    return true;
  }
  if (endOfStream_) {
    end = true;
    line = "";
    return true;
  }
  uint32_t consumed = 0;
  if (!in.ReadLine(line, end, consumed)) return false;
  // The end can still consume the LF of a CR that ended the last read.
  byteCount += static_cast<int32_t>(consumed);
  if (end) {
    endOfStream_ = true;
    line = "";
    return true;
  }
  ++lineCount;
  return true;
}

bool GInternetMessage::Selected() const { return !isMultipart || (partWanted_ == partCurrent_ && !walkDone_); }

void GInternetMessage::CloseMultipart() {
  int32_t top = X().boundaryStack.Count() - 1;
  if (top >= 0) {
    boundary = X().boundaryStack.At(top);
    X().boundaryStack.DeleteAt(top);
  } else {
    walkDone_ = true;
  }
}

bool GInternetMessage::IsBoundaryLine(const GString& line, bool& closing, int32_t& depth) const {
  const char* s = line.Buffer();
  if (s[0] != '-' || s[1] != '-') return false;
  size_t n = std::strlen(s);
  while (n > 2 && IsBlank(s[n - 1])) --n;  // transport padding
  auto match = [&](const char* b) {
    size_t length = std::strlen(b);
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

bool GInternetMessage::NextBodyLine(GStream& in, GString& line, LineKind& kind) {
  bool end = false;
  if (!FetchLine(in, line, end)) return false;
  kind = end ? LineKind::StreamEnd : LineKind::Text;
  if (end || parsingHeader_) return true;

  if (!isMultipart || boundary.IsEmpty()) {
    // A plain body (or the parts of a uuencoded one) may hold uuencoded files.
    if (TransferEncoding == kEncodingUuencode) {
      if (IsUuencodeEnd(line)) {
        isMultipart = true;
        ++partCurrent_;
        kind = LineKind::PartEnd;
      }
    } else if (IsUuencodeStart(line, nullptr)) {
      if (!isMultipart) {
        isMultipart = true;
        partWanted_ = -1;
        partCurrent_ = 0;
      } else {
        ++partCurrent_;
      }
      PushBack(line);
      kind = LineKind::PartEnd;
    }
    return true;
  }

  if (line.IsEmpty()) {
    // An empty line right before a boundary belongs to the delimiter.
    GString next;
    bool nextEnd = false;
    if (!FetchLine(in, next, nextEnd)) return false;
    if (nextEnd) return true;
    bool closing = false;
    int32_t depth = 0;
    if (!IsBoundaryLine(next, closing, depth)) {
      PushBack(next);
      return true;
    }
    line = next;
  }
  if (TransferEncoding == kEncodingUuencode && IsUuencodeEnd(line)) {
    ++partCurrent_;
    kind = LineKind::PartEnd;
    return true;
  }
  bool closing = false;
  int32_t depth = 0;
  if (!IsBoundaryLine(line, closing, depth)) return true;
  if (depth > 0) {
    int32_t keep = X().boundaryStack.Count() - depth;
    boundary = X().boundaryStack.At(keep);
    while (X().boundaryStack.Count() > keep) X().boundaryStack.DeleteAt(X().boundaryStack.Count() - 1);
  }
  if (closing) CloseMultipart();
  ++partCurrent_;
  kind = LineKind::PartEnd;
  return true;
}

// ---- header parsing ------------------------------------------------------

bool GInternetMessage::ParseHeader(GStream& in, bool& endOfStream) {
  Reset(owner);
  bool ok = ParseHeaderBlock(in, X().headerLines);
  headerLineCount = lineCount;
  lineCount = 0;
  endOfStream = endOfStream_ && !pushedBack_;
  return ok;
}

bool GInternetMessage::ParseHeaderBlock(GStream& in, GPointerVector<GText>& lines) {
  const int32_t first = lines.Count();
  parsingHeader_ = true;
  GStringBuffer raw;
  bool haveRaw = false;
  auto flush = [&]() {
    if (!haveRaw) return;
    auto* text = new GText();
    text->SetMerge(true);
    text->DecodeEncodedWords(raw.Buffer());
    lines.Add(text);
    raw.Clear();
    haveRaw = false;
  };
  bool ok = true;
  GString line;
  for (;;) {
    bool end = false;
    if (!FetchLine(in, line, end)) {
      ok = false;
      break;
    }
    if (end || line.IsEmpty()) break;
    GString name;
    if (IsUuencodeStart(line.Buffer(), &name)) {
      ContentClass = kClassAttachment;
      Disposition = kAttachment;
      TransferEncoding = kEncodingUuencode;
      fileName.Set(kUsAscii, name);
      break;
    }
    const char lead = line.Buffer()[0];
    if (lead == ' ' || lead == '\t') {
      if (!haveRaw) {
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
        raw.Append(' ').Append(line.Buffer() + 1);
      } else {
        raw.Append(line.Buffer());
      }
      continue;
    }
    flush();
    raw.Append(line.Buffer());
    haveRaw = true;
  }
  flush();
  parsingHeader_ = false;
  InterpretHeaders(lines, first);
  if (isMultipart && TransferEncoding != kEncodingUuencode && boundary.IsEmpty()) {
    isMultipart = false;
    isAlternative = false;
  }
  return ok;
}

void GInternetMessage::InterpretHeaders(const GPointerVector<GText>& lines, int32_t first) {
  for (int32_t i = first; i < lines.Count(); ++i) {
    const GText& line = *lines[i];
    const char* text = line.Text().Buffer();
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) continue;
    Span name = Trimmed(text, colon);
    const char* valueEnd = nullptr;
    const char* valueBegin = ValueStart(text, &valueEnd);
    GString valueString(valueBegin, static_cast<int32_t>(valueEnd - valueBegin));
    GText value(line.Charset(), valueString);
    bool addReference = false;

    switch (name.size() > 0 ? (*name.begin | 0x20) : 0) {
      case 's':
        if (name.Is("Subject")) subject = value;
        break;
      case 'f':
        if (name.Is("From")) {
          from = value;
        } else if (name.Is("Followup-To")) {
          followupTo = valueString;
        }
        break;
      case 't':
        if (name.Is("To")) to = value;
        break;
      case 'c':
        if (name.Is("CC")) {
          cc = value;
        } else if (name.Is("Content-Type")) {
          InterpretContentType(value);
        } else if (name.Is("Content-Transfer-Encoding")) {
          Span v = Trimmed(valueString.Buffer());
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
          const char* v = valueString.Buffer();
          const char* semicolon = std::strchr(v, ';');
          Span kind = Trimmed(v, semicolon != nullptr ? semicolon : v + std::strlen(v));
          if (kind.Is("inline")) {
            Disposition = kInline;
          } else if (kind.Is("attachment")) {
            Disposition = kAttachment;
          }
          if (semicolon != nullptr) InterpretParameters(value, semicolon + 1, false);
        }
        break;
      case 'x':
        if (name.Is("X-Orbel-BCC")) {
          bcc = value;
        } else if (name.Is("X-Priority")) {
          const char* p = Trimmed(valueString.Buffer()).begin;
          int n = ReadNumber(p, 9);
          if (n >= 0) priority = n;
        } else if (name.Is("X-Orbel-Provider")) {
          provider = valueString;
        } else if (name.Is("X-Orbel-SentFolder")) {
          sentFolder = valueString;
        }
        break;
      case 'r':
        if (name.Is("Reply-To")) {
          replyTo = valueString;
        } else if (name.Is("References")) {
          addReference = true;
        } else if (name.Is("Return-Receipt-To")) {
          returnReceiptTo = value;
        }
        break;
      case 'i':
        if (name.Is("In-Reply-To")) {
          addReference = true;
        } else if (name.Is("Importance")) {
          Span v = Trimmed(valueString.Buffer());
          if (v.Is("normal")) {
            priority = 3;
          } else if (v.Is("high")) {
            priority = 1;
          } else if (v.Is("low")) {
            priority = 5;
          }
        }
        break;
      case 'n':
        if (name.Is("Newsgroups")) newsgroups = valueString;
        break;
      case 'd':
        if (name.Is("Date")) {
          date = valueString;
        } else if (name.Is("Disposition-Notification-To")) {
          dispositionNotificationTo = value;
        }
        break;
      case 'm':
        if (name.Is("Message-ID")) {
          GStringVector ids;
          SplitMessageIds(valueString, ids);
          messageId = ids.Count() > 0 ? GString(ids.At(0)) : valueString;
        }
        break;
      case 'p':
        if (name.Is("Priority")) {
          Span v = Trimmed(valueString.Buffer());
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
      references = valueString;
    } else if (!references.EndsWith(valueString)) {
      references = references + " " + valueString;
    }
  }
}

void GInternetMessage::InterpretContentType(const GText& value) {
  const char* text = value.Text().Buffer();
  const char* semicolon = std::strchr(text, ';');
  const char* typeEnd = semicolon ? semicolon : text + std::strlen(text);
  const char* slash = static_cast<const char*>(std::memchr(text, '/', static_cast<size_t>(typeEnd - text)));
  Span type = Trimmed(text, slash ? slash : typeEnd);
  Span sub = slash ? Trimmed(slash + 1, typeEnd) : Span{typeEnd, typeEnd};
  if (type.Is("multipart")) {
    isMultipart = true;
    if (sub.Is("alternative")) isAlternative = true;
  } else if (type.Is("text") || type.Is("message")) {
    ContentClass = kClassText;
  } else {
    ContentClass = kClassAttachment;
  }
  subtype = sub.ToString();
  if (semicolon != nullptr) InterpretParameters(value, semicolon + 1, true);
}

void GInternetMessage::InterpretParameters(const GText& value, const char* parameters, bool contentType) {
  const char* wanted = contentType ? "name" : "filename";
  const size_t wantedLength = std::strlen(wanted);
  std::string extended;  // RFC 2231 pieces of the name, in order of appearance
  std::string extendedCharset;
  ForEachParameter(parameters, [&](const Span& name, const std::string& v) {
    if (contentType && name.Is("boundary")) {
      // Every boundary line is checked against the open multiparts, so their
      // depth is bounded; deeper ones are read as the body of their part.
      if (v.empty() || X().boundaryStack.Count() >= kMaxNesting) return;
      if (!boundary.IsEmpty() && boundary != v.c_str()) X().boundaryStack.Add(boundary);
      boundary = v.c_str();
    } else if (contentType && name.Is("charset")) {
      if (!v.empty()) charset = v.c_str();
    } else if (name.Is(wanted)) {
      fileName.Set(value.Charset(), v.c_str());
    } else if (name.size() > wantedLength && strncasecmp(name.begin, wanted, wantedLength) == 0 &&
               name.begin[wantedLength] == '*') {
      // name*=utf-8''... or the pieces name*0, name*1*, ...
      bool encoded = name.end[-1] == '*';
      extended += encoded ? DecodeExtendedValue(v, extendedCharset.empty() ? &extendedCharset : nullptr) : v;
    }
  });
  if (!extended.empty()) fileName.Set(extendedCharset.empty() ? value.Charset().Buffer() : extendedCharset.c_str(), extended.c_str());
}

// ---- body ----------------------------------------------------------------

bool GInternetMessage::WriteOut(GStream& out, GStringBuffer& pending) {
  int32_t n = pending.Length();
  const char* p = pending.Buffer();
  while (n > 0) {
    uint32_t written = 0;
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
  GString& left = carry != nullptr ? *carry : localCarry;
  GStringBuffer pending;
  int32_t written = 0;
  bool ok = true;
  GString line;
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
    if (pending.Length() >= kWriteBlock && !WriteOut(out, pending)) {
      ok = false;
      break;
    }
    if (limit > 0 && written >= limit) break;
  }
  if (ok && !WriteOut(out, pending)) ok = false;
  if (endOfStream_ && !pushedBack_) end = true;
  if (bytesWritten != nullptr) *bytesWritten = written;
  return ok;
}

bool GInternetMessage::NextPart(GStream& in, bool& end) {
  end = false;
  GString line;
  LineKind kind = LineKind::Text;
  if (!walkDone_) {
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
  partWanted_ = partCurrent_;
  ResetPartFields();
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
      if (!streamEnd) PushBack(line);
      ContentClass = kClassText;
      subtype = "plain";
      isMultipart = false;
    }
    end = endOfStream_ && !pushedBack_;
    return true;
  }
  GPointerVector<GText> partLines;
  bool ok = ParseHeaderBlock(in, partLines);
  end = endOfStream_ && !pushedBack_;
  return ok;
}

// ---- lookups -------------------------------------------------------------

GInternetMessage::Extras& GInternetMessage::X() const {
  if (extras_ == nullptr) extras_ = std::make_unique<Extras>();
  return *extras_;
}

int32_t GInternetMessage::HeaderCount() const { return extras_ != nullptr ? extras_->headerLines.Count() : 0; }

GString GInternetMessage::HeaderName(int32_t index) const {
  if (index < 0 || index >= X().headerLines.Count()) return GString();
  const char* text = X().headerLines[index]->Text().Buffer();
  const char* colon = std::strchr(text, ':');
  return Trimmed(text, colon ? colon : text + std::strlen(text)).ToString();
}

GText GInternetMessage::HeaderValue(int32_t index) const {
  if (index < 0 || index >= X().headerLines.Count()) return GText();
  const GText& line = *X().headerLines[index];
  const char* end = nullptr;
  const char* begin = ValueStart(line.Text().Buffer(), &end);
  return GText(line.Charset(), GString(begin, static_cast<int32_t>(end - begin)));
}

bool GInternetMessage::HeaderValue(const char* name, GText& value) const {
  value.Reset();
  value.SetMerge(true);
  bool found = false;
  Span wanted = Trimmed(name == nullptr ? "" : name);
  for (int32_t i = 0; i < X().headerLines.Count(); ++i) {
    const char* text = X().headerLines[i]->Text().Buffer();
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
    value.Append(HeaderValue(i));
    found = true;
  }
  return found;
}

void GInternetMessage::UpdateList(int which) const {
  GText source;
  if (which == 0) {
    source = to.IsEmpty() ? GText(kUsAscii, newsgroups) : to;
  } else if (which == 1) {
    source = cc;
  } else {
    source = newsgroups.IsEmpty() ? bcc : GText(kUsAscii, followupTo);
  }
  if (source == X().listSources[which] && source.Charset() == X().listSources[which].Charset()) return;
  GPointerVector<GText>& list = X().lists[which];
  list.RemoveAll();
  X().listSources[which] = source;
  const char* p = source.Text().Buffer();
  // The vector grows by ten at a time: room for every comma avoids copying
  // it over and over for a long list.
  int32_t commas = 0;
  for (const char* c = p; *c != 0; ++c) commas += *c == ',';
  if (commas >= GPointerVector<GText>::kGrowBy) list.SetCapacity(commas + 1);
  while (*p != 0) {
    while (IsBlank(*p)) ++p;
    const char* start = p;
    bool quoted = false;
    while (*p != 0 && (quoted || *p != ',')) {
      if (*p == '"') quoted = !quoted;
      if (*p == '\\' && quoted && p[1] != 0) ++p;
      ++p;
    }
    Span item = Trimmed(start, p);
    if (*p == ',') ++p;
    if (item.size() > 0) list.Add(new GText(source.Charset(), item.ToString()));
  }
}

int32_t GInternetMessage::ToCount() const {
  UpdateList(0);
  return X().lists[0].Count();
}

const GText& GInternetMessage::ToItem(int32_t index) const {
  static const GText kEmpty;
  UpdateList(0);
  return index >= 0 && index < X().lists[0].Count() ? *X().lists[0][index] : kEmpty;
}

int32_t GInternetMessage::CcCount() const {
  UpdateList(1);
  return X().lists[1].Count();
}

const GText& GInternetMessage::CcItem(int32_t index) const {
  static const GText kEmpty;
  UpdateList(1);
  return index >= 0 && index < X().lists[1].Count() ? *X().lists[1][index] : kEmpty;
}

int32_t GInternetMessage::ThirdCount() const {
  UpdateList(2);
  return X().lists[2].Count();
}

const GText& GInternetMessage::ThirdItem(int32_t index) const {
  static const GText kEmpty;
  UpdateList(2);
  return index >= 0 && index < X().lists[2].Count() ? *X().lists[2][index] : kEmpty;
}

bool GInternetMessage::IsPlainText() const {
  if (ContentClass == kClassText && Disposition == kInline && subtype.EqualsNoCase("plain")) return true;
  return ContentClass == kClassNone && boundary.IsEmpty();
}

bool GInternetMessage::IsHtml() const {
  return ContentClass == kClassText && Disposition == kInline && subtype.EqualsNoCase("html");
}

// ---- dates ---------------------------------------------------------------

const platform::SystemTime& GInternetMessage::DateValue(bool force) {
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
  std::string words[24];
  int count = 0;
  bool inComment = false;
  for (const char* p = value; *p != 0 && count < 24;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p != 0 && *p != ' ' && *p != '\t' && *p != ',') ++p;
    if (p == start) break;
    std::string word(start, p);
    if (word[0] == '(') inComment = true;
    if (inComment) {
      if (word.back() == ')') inComment = false;
      continue;
    }
    bool dashedWithMonth = word.find('-') != std::string::npos && word[0] != '-' && word[0] != '+';
    if (dashedWithMonth) {
      size_t a = word.find('-');
      size_t b = word.find('-', a + 1);
      dashedWithMonth = b != std::string::npos && MonthOf(word.substr(a + 1, b - a - 1)) != 0;
    }
    if (dashedWithMonth) {
      size_t from = 0;
      for (size_t dash; count < 24 && (dash = word.find('-', from)) != std::string::npos; from = dash + 1) {
        words[count++] = word.substr(from, dash - from);
      }
      if (count < 24) words[count++] = word.substr(from);
    } else {
      words[count++] = word;
    }
  }

  int day = -1, month = 0, year = -1, hour = -1, minute = 0, second = 0;
  int zone = 0;
  bool zoneSeen = false;
  for (int i = 0; i < count; ++i) {
    const std::string& w = words[i];
    const char* p = w.c_str();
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
          if (!zoneSeen && *q != 0) zoneSeen = NumericZone(q, zone) || (*q == 'Z' || *q == 'z');
        }
      }
      continue;
    }
    if (w[0] >= '0' && w[0] <= '9' && w.find(':') != std::string::npos) {
      int h, mi, s;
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
      if (day < 0 && w.size() <= 2 && n >= 1 && n <= 31) {
        day = n;
      } else if (year < 0) {
        year = n;
        if (w.size() <= 2) year = n < 81 ? 2000 + n : 1900 + n;
        else if (year < 1000) year += 1900;
      }
      continue;
    }
    if (w[0] == '+' || w[0] == '-') {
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
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 60) {
    return invalid;
  }
  if (second == 60) second = 59;
  platform::SystemTime parsed;
  parsed.year = static_cast<uint16_t>(year);
  parsed.month = static_cast<uint16_t>(month);
  parsed.day = static_cast<uint16_t>(day);
  parsed.hour = static_cast<uint16_t>(hour);
  parsed.minute = static_cast<uint16_t>(minute);
  parsed.second = static_cast<uint16_t>(second);
  int64_t utc = platform::UtcSeconds(parsed) - static_cast<int64_t>(zone) * 60;
  platform::SystemTime local;
  if (platform::LocalTimeOf(utc, local)) return local;
  // Without a time zone the time is taken as it was written.
  return platform::FromUtcSeconds(platform::UtcSeconds(parsed));
}

// ---- addresses and helpers -------------------------------------------------

int32_t GInternetMessage::StripReplyPrefix(GString& subject) {
  int32_t removed = 0;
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
  if (at == nullptr) {
    // No address to find: what the angle brackets hold, or the whole text.
    if (lt == nullptr) return Trimmed(mailbox).ToString();
    const char* gt = std::strchr(start, '>');
    return Trimmed(start, gt != nullptr ? gt : end).ToString();
  }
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
  if (whole.size() > 0 && whole.end[-1] == ')') {
    int depth = 0;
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
  for (const char* p = find(value, '<'); p != nullptr; p = find(p, '<')) {
    const char* gt = find(p, '>');
    const char* stop = gt != nullptr ? gt + 1 : end;
    GString id(p, static_cast<int32_t>(stop - p));
    if (id != previous.Buffer()) ids.Add(id);
    previous = id;
    p = stop;
  }
}
