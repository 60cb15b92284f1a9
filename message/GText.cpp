#include "message/GText.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/GStringBuffer.h"
#include "message/Charsets.h"
#include "message/Encodings.h"
#include "platform/CodePage.h"

namespace {

const char kUsAscii[] = "us-ascii";

// A decode that keeps switching charsets would cost the whole text each time;
// after this many switches in one line the rest is appended without merging.
constexpr int kMergeBudget = 32;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Charset names compared ignoring the case of ASCII letters.
bool SameName(const char* a, const char* b) {
  if (a == b) return true;
  for (;; ++a, ++b) {
    if (*a != *b && LowerAscii(*a) != LowerAscii(*b)) return false;
    if (*a == 0) return true;
  }
}
bool IsUsAscii(const char* charset) { return (*charset | 0x20) == 'u' && SameName(charset, kUsAscii); }

bool FitsUsAscii(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 32 || b > 126) return false;
  }
  return true;
}

// Code pages in which plain ASCII text stands for itself.
bool IsAsciiTransparent(uint32_t codePage) { return codePage != 65000 && codePage != 1200 && codePage != 1201; }

bool IsPlainAscii(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if ((b < 32 && b != '\t' && b != '\r' && b != '\n') || b > 126) return false;
  }
  return true;
}

// The same few charset names are looked up over and over while a header is
// decoded; the table never changes, so each thread keeps its last answers.
class CharsetLookups {
 public:
  struct Found {
    int32_t index;
    uint32_t codePage;  // 0 when the name is not in the table
  };
  Found Find(const char* name) {
    size_t length = std::strlen(name);
    if (length >= kNameRoom) {
      int32_t index = CharsetIndexOf(name);
      return {index, CharsetCodePage(index)};
    }
    for (const Entry& entry : entries_) {
      if (entry.length == length && std::memcmp(entry.name, name, length) == 0) return entry.found;
    }
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    std::memcpy(entry.name, name, length);
    entry.length = length;
    int32_t index = CharsetIndexOf(name);
    entry.found = {index, CharsetCodePage(index)};
    return entry.found;
  }

 private:
  static constexpr size_t kNameRoom = 24;
  static constexpr int kEntries = 16;
  struct Entry {
    char name[kNameRoom] = {};
    size_t length = kNameRoom;  // matches no name
    Found found{-1, 0};
  };
  Entry entries_[kEntries];
  int next_ = 0;
};

thread_local CharsetLookups t_lookups;

int32_t IndexOf(const char* name) { return t_lookups.Find(name).index; }
uint32_t CodePageOf(const char* name) { return t_lookups.Find(name).codePage; }

// Whether text in charset survives conversion to target. In its own charset
// (or when it is unlabelled "us-ascii" bytes) the bytes must read back the
// same through the target's code page; in another charset its characters
// must all exist in the target, so that choosing a common charset never
// turns a character into "?".
bool Fits(const char* charset, const char* bytes, size_t count, const char* target) {
  if (IsUsAscii(target)) return FitsUsAscii(bytes, count);
  const CharsetLookups::Found found = t_lookups.Find(target);
  if (found.index < 0) return false;
  uint32_t targetPage = found.codePage;
  if (SameName(charset, target) || IsUsAscii(charset)) return platform::FitsCodePage(targetPage, bytes, count);
  uint32_t sourcePage = CodePageOf(charset);
  uint32_t resolvedSource = sourcePage ? sourcePage : platform::AnsiCodePage();
  if (IsAsciiTransparent(resolvedSource) && IsAsciiTransparent(targetPage) && IsPlainAscii(bytes, count)) return true;
  return platform::FitsThroughWide(sourcePage, targetPage, bytes, count);
}

// Appends the bytes converted from one charset to another.
void ConvertAppend(const char* from, const char* to, const char* bytes, size_t count, std::string& out) {
  // The usual case, plain ASCII shown as UTF-8 or ASCII, needs no table.
  if (IsUsAscii(from) && (IsUsAscii(to) || SameName(to, "utf-8")) && IsPlainAscii(bytes, count)) {
    out.append(bytes, count);
    return;
  }
  if (SameName(from, to) && Fits(from, bytes, count, to)) {
    out.append(bytes, count);
    return;
  }
  uint32_t fromPage = CodePageOf(from);
  uint32_t toPage = CodePageOf(to);
  uint32_t resolvedFrom = fromPage ? fromPage : platform::AnsiCodePage();
  uint32_t resolvedTo = toPage ? toPage : platform::AnsiCodePage();
  if (IsAsciiTransparent(resolvedFrom) && IsAsciiTransparent(resolvedTo) && IsPlainAscii(bytes, count)) {
    out.append(bytes, count);
    return;
  }
  // A code page the platform cannot open keeps the bytes as they are.
  if (!platform::AppendConverted(fromPage, toPage, bytes, count, out)) out.append(bytes, count);
}

// Eight bytes at a time: whether the word may hold a byte outside 32..126
// (exact when it answers no).
inline bool MayLeavePrintable(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const uint64_t belowSpace = (w - 32 * kOnes) & ~w & kHigh;
  const uint64_t aboveTilde = (w | (w + kOnes)) & kHigh;
  return (belowSpace | aboveTilde) != 0;
}

// IsPlainAscii, a word at a time over the printable runs.
bool IsPlainAsciiFast(const char* bytes, size_t count) {
  size_t i = 0;
  while (count - i >= 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    if (MayLeavePrintable(w) && !IsPlainAscii(bytes + i, 8)) return false;
    i += 8;
  }
  return IsPlainAscii(bytes + i, count - i);
}

// Whether the bytes are valid UTF-8 as the code pages read it: no overlong
// form, surrogate, code point above U+10FFFF or cut-off sequence.
bool IsValidUtf8(const char* text, size_t count) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < count) {
    // Runs of ASCII are passed over eight bytes at a time.
    while (count - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      const uint64_t high = w & 0x8080808080808080ULL;
      if (high != 0) {
        // The ASCII bytes before the first that is not.
        const int ascii = std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
        i += static_cast<size_t>(ascii) / 8;
        break;
      }
      i += 8;
    }
    if (i >= count) break;
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const size_t left = count - i;
    if (b >= 0xC2 && b <= 0xDF) {
      if (left < 2 || (s[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (left < 3 || s[i + 1] < lo || s[i + 1] > hi || (s[i + 2] & 0xC0) != 0x80) return false;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      if (left < 4 || s[i + 1] < lo || s[i + 1] > hi || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80) {
        return false;
      }
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// Whether ConvertAppend to a UTF-8 target would give the bytes as they
// are, told without its lookups: plain ASCII left unlabelled, and valid
// UTF-8 labelled so (which reads back as it is). False only means that the
// long way must tell. charset "" is "us-ascii".
bool ReadsAsUtf8AsItIs(const char* charset, const char* bytes, size_t count, const char* target) {
  const bool exact = target[0] == 'u' && target[1] == 't' && target[2] == 'f' && target[3] == '-' &&
                     target[4] == '8' && target[5] == 0;
  if (!exact && !SameName(target, "utf-8")) return false;
  if (*charset == 0 || IsUsAscii(charset)) return IsPlainAsciiFast(bytes, count);
  static const bool utf8InTable = CharsetIndexOf("utf-8") >= 0;
  return utf8InTable && SameName(charset, "utf-8") && IsValidUtf8(bytes, count);
}

std::string Convert(const char* from, const char* to, const char* bytes, size_t count) {
  std::string out;
  ConvertAppend(from, to, bytes, count, out);
  return out;
}

// The system charset, looked up only when a merge needs it; each thread
// keeps the name of the ANSI code page it saw last.
class SystemName {
 public:
  const GString& Get() {
    const uint32_t page = platform::AnsiCodePage();
    if (!known_ || page != page_) {
      name_ = SystemCharset();
      page_ = page;
      known_ = true;
    }
    return name_;
  }

 private:
  GString name_;
  uint32_t page_ = 0;
  bool known_ = false;
};

thread_local SystemName t_systemName;

// Converts the whole of text to another charset, through scratch.
void ConvertInPlace(const char* from, const char* to, std::string& text, std::string& scratch) {
  scratch.clear();
  ConvertAppend(from, to, text.data(), text.size(), scratch);
  text.swap(scratch);
}

// The merge rules of Append over a charset name and its text. budget (when
// given) limits how many times the receiver's whole text is re-examined.
// scratch is a buffer the caller keeps between calls.
void MergeAppend(std::string& charset, std::string& text, const char* otherCharset, const char* other,
                 size_t otherCount, bool prepend, bool merge, int* budget, SystemName& systemName,
                 std::string& scratch) {
  if (merge && budget != nullptr && *budget <= 0) merge = false;
  // Whether other is known to be in this charset and to fit it: then it
  // goes in as it is.
  bool asItIs = false;
  if (merge) {
    if (text.empty() && IsUsAscii(charset.c_str())) charset = otherCharset;
    if (IsUsAscii(otherCharset) && !Fits(kUsAscii, other, otherCount, charset.c_str())) {
      const GString& system = systemName.Get();
      if (!system.IsEmpty() && Fits(kUsAscii, other, otherCount, system)) {
        otherCharset = system.Buffer();
      } else if (platform::AnsiCodePage() == platform::kCodePageUtf8 &&
                 Fits(kUsAscii, other, otherCount, "windows-1252")) {
        // Raw 8-bit text that is not UTF-8 is most likely Western; on a UTF-8
        // system it would otherwise turn into "?".
        otherCharset = "windows-1252";
      }
    }
    if (SameName(otherCharset, charset.c_str()) && Fits(otherCharset, other, otherCount, charset.c_str())) {
      asItIs = true;
    } else {
      if (budget != nullptr) --*budget;
      const char* common = nullptr;
      if (Fits(charset.c_str(), text.data(), text.size(), otherCharset)) {
        common = otherCharset;
      } else {
        const GString& system = systemName.Get();
        if (!system.IsEmpty() && Fits(charset.c_str(), text.data(), text.size(), system) &&
            Fits(otherCharset, other, otherCount, system)) {
          common = system.Buffer();
        } else if (IndexOf("utf-8") >= 0) {
          common = "utf-8";
        }
      }
      if (common != nullptr) {
        ConvertInPlace(charset.c_str(), common, text, scratch);
        if (!SameName(common, charset.c_str())) charset = common;
      }
    }
  }
  if (asItIs && !prepend) {
    text.append(other, otherCount);
  } else if (!prepend) {
    ConvertAppend(otherCharset, charset.c_str(), other, otherCount, text);
  } else {
    scratch.clear();
    ConvertAppend(otherCharset, charset.c_str(), other, otherCount, scratch);
    text.insert(0, scratch);
  }
}

bool IsWhitespaceOnly(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

// The first "ab" in [p, end), or nullptr (the text may be long: no rescans).
const char* FindPair(const char* p, const char* end, char a, char b) {
  while (p < end) {
    const char* hit = static_cast<const char*>(std::memchr(p, a, static_cast<size_t>(end - p)));
    if (hit == nullptr || hit + 1 >= end) return nullptr;
    if (hit[1] == b) return hit;
    p = hit + 1;
  }
  return nullptr;
}

// The data of a Q word: "_" is a space, "=" and two hex digits a byte.
void DecodeQWord(const char* data, size_t count, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    char c = data[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < count && IsHexDigit(data[i + 1]) && IsHexDigit(data[i + 2])) {
      out.push_back(static_cast<char>(HexValue(data[i + 1]) * 16 + HexValue(data[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

// Names compared ignoring case over n bytes of b (a has n bytes too).
bool SameNameCounted(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

struct DecodeBuffers {
  std::string charset;
  std::string text;
  std::string run;
  std::string runCharset;
  std::string scratch;
};
thread_local DecodeBuffers t_decodeBuffers;

}  // namespace

GText::GText() = default;

GText::GText(const char* charset, const char* text, bool merge) : merge_(merge) { Set(charset, text); }

const GString& GText::Charset() const {
  static const GString usAscii(kUsAscii);
  return charset_.IsEmpty() ? usAscii : charset_;
}

void GText::StoreCharset(const char* charset) {
  if (charset == nullptr || *charset == 0 || std::strcmp(charset, kUsAscii) == 0) {
    charset_ = "";
  } else {
    charset_ = charset;
  }
}

void GText::Set(const char* charset, const char* text) {
  StoreCharset(charset);
  text_ = text;
}

void GText::Set(const char* charset, const char* bytes, int32_t count) {
  StoreCharset(charset);
  text_.AssignBytes(bytes, count);
}

void GText::Borrow(char* charset, int32_t charsetLength, char* text, int32_t length) {
  if (charset == nullptr || charsetLength == 0 || std::strcmp(charset, kUsAscii) == 0) {
    charset_.Assign("", 0);
  } else {
    charset_.Borrow(charset, charsetLength);
  }
  text_.Borrow(text, length);
}

void GText::Reset() {
  charset_ = "";
  text_ = "";
}

GString GText::TextIn(const char* target) const {
  if (target == nullptr) target = "";
  std::string out = Convert(Charset(), target, text_.Buffer(), static_cast<size_t>(text_.Length()));
  return GString(out.c_str());
}

void GText::AppendTextIn(const char* target, std::string& out) const {
  if (target == nullptr) target = "";
  const size_t from = out.size();
  const char* bytes = text_.Buffer();
  const auto count = static_cast<size_t>(text_.Length());
  // The text holds no NUL before its length: what goes in as it is ends there.
  if (ReadsAsUtf8AsItIs(charset_.Buffer(), bytes, count, target)) {
    out.append(bytes, count);
    return;
  }
  ConvertAppend(Charset(), target, bytes, count, out);
  const size_t nul = out.find('\0', from);
  if (nul != std::string::npos) out.resize(nul);
}

GString GText::TextAsSystem() const { return TextIn(SystemCharset()); }

bool GText::FitsIn(const char* target) const {
  return Fits(Charset(), text_.Buffer(), static_cast<size_t>(text_.Length()), target == nullptr ? "" : target);
}

void GText::Append(const GText& other, bool prepend) {
  std::string charset = Charset().Buffer();
  std::string text = text_.Buffer();
  SystemName& system = t_systemName;
  std::string scratch;
  MergeAppend(charset, text, other.Charset(), other.text_.Buffer(), static_cast<size_t>(other.text_.Length()), prepend,
              merge_, nullptr, system, scratch);
  StoreCharset(charset.c_str());
  text_ = text.c_str();
}

void GText::DecodeEncodedWords(const char* raw) {
  DecodeEncodedWords(raw, raw == nullptr ? 0 : std::strlen(raw));
}

void GText::DecodeEncodedWords(const char* raw, size_t count) {
  if (raw == nullptr) count = 0;
  const char* const scan = raw == nullptr ? "" : raw;
  if (const void* nul = std::memchr(scan, 0, count)) count = static_cast<size_t>(static_cast<const char*>(nul) - scan);
  // Most header lines are plain ASCII with no encoded word: nothing to merge.
  bool plain = true;
  for (size_t i = 0; i < count; ++i) {
    const auto b = static_cast<unsigned char>(scan[i]);
    if (b >= 0x80 || (b == '=' && i + 1 < count && scan[i + 1] == '?')) {
      plain = false;
      break;
    }
  }
  if (plain) {
    charset_ = "";
    text_.Assign(scan, static_cast<int32_t>(count));
    return;
  }
  // The working strings are kept per thread between calls (taken and given
  // back, so that a nested call would only cost fresh ones).
  DecodeBuffers buffers = std::move(t_decodeBuffers);
  std::string& charset = buffers.charset;
  std::string& text = buffers.text;
  std::string& run = buffers.run;
  std::string& runCharset = buffers.runCharset;
  std::string& scratch = buffers.scratch;
  charset.assign(kUsAscii);
  text.clear();
  run.clear();
  runCharset.clear();
  // Adjacent encoded words of one charset are one run of bytes: a character
  // split between two of them is converted whole.
  bool haveRun = false;
  int budget = kMergeBudget;
  SystemName& system = t_systemName;
  auto flushRun = [&]() {
    if (!haveRun) return;
    haveRun = false;
    if (IsUsAscii(charset.c_str()) && !SameName(runCharset.c_str(), charset.c_str()) && budget > 0) {
      --budget;
      ConvertInPlace(charset.c_str(), runCharset.c_str(), text, scratch);
      charset = runCharset;
    }
    MergeAppend(charset, text, runCharset.c_str(), run.data(), run.size(), false, true, &budget, system, scratch);
    run.clear();
  };
  auto appendPlain = [&](const char* begin, const char* end) {
    if (end <= begin) return;
    flushRun();
    MergeAppend(charset, text, kUsAscii, begin, static_cast<size_t>(end - begin), false, true, &budget, system,
                scratch);
  };
  const char* p = scan;
  const char* const end = p + count;
  bool afterWord = false;
  for (;;) {
    const char* start = FindPair(p, end, '=', '?');
    if (start == nullptr) {
      appendPlain(p, end);
      break;
    }
    const char* charsetBegin = start + 2;
    const char* question = static_cast<const char*>(std::memchr(charsetBegin, '?', static_cast<size_t>(end - charsetBegin)));
    const char* close = nullptr;
    char kind = 0;
    if (question != nullptr && end - question > 2) {
      kind = question[1];
      if (kind == 'q') kind = 'Q';
      if (kind == 'b') kind = 'B';
      if ((kind == 'Q' || kind == 'B') && question[2] == '?') close = FindPair(question + 3, end, '?', '=');
    }
    if (close == nullptr) {
      // Not an encoded word after all: the "=?" stays as text.
      appendPlain(p, start + 2);
      p = start + 2;
      afterWord = false;
      continue;
    }
    const bool adjacent = afterWord && IsWhitespaceOnly(p, start);
    if (!adjacent) appendPlain(p, start);

    // RFC 2231 lets a language follow the charset after "*".
    const char* star = static_cast<const char*>(std::memchr(charsetBegin, '*', static_cast<size_t>(question - charsetBegin)));
    const char* nameEnd = star != nullptr ? star : question;
    const size_t nameLength = static_cast<size_t>(nameEnd - charsetBegin);
    // Whether this word goes on the run of the words before it.
    const bool sameRun = haveRun && adjacent &&
                         (nameLength == 0 ? IsUsAscii(runCharset.c_str())
                                          : runCharset.size() == nameLength &&
                                                SameNameCounted(runCharset.data(), charsetBegin, nameLength));
    if (!sameRun) {
      flushRun();
      if (nameLength == 0) {
        runCharset.assign(kUsAscii);
      } else {
        runCharset.assign(charsetBegin, nameLength);
      }
      haveRun = true;
    }
    // The word's bytes go straight onto the run; a decoded NUL is a space.
    const char* data = question + 3;
    const size_t dataLength = static_cast<size_t>(close - data);
    const size_t before = run.size();
    if (kind == 'B') {
      run.resize(before + Base64DecodedRoom(dataLength));
      run.resize(before + Base64DecodeTo(data, dataLength, run.data() + before));
    } else {
      DecodeQWord(data, dataLength, run);
    }
    for (size_t i = before; i < run.size(); ++i) {
      if (run[i] == 0) run[i] = ' ';
    }
    afterWord = true;
    p = close + 2;
  }
  flushRun();
  StoreCharset(charset.c_str());
  text_.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
  t_decodeBuffers = std::move(buffers);
}

GString GText::EncodedHeaderText() const {
  if (FitsIn(kUsAscii)) return text_;
  GStringBuffer encoded;
  QEncode(text_.Buffer(), static_cast<size_t>(text_.Length()), encoded);
  GStringBuffer out;
  out.Append("=?").Append(Charset().Buffer()).Append("?Q?");
  // QEncode leaves "_", " " and "?" alone and makes "=" only as an escape,
  // so one pass gives the same as replacing them one after the other.
  const char* e = encoded.Buffer();
  for (int32_t i = 0; i < encoded.Length(); ++i) {
    if (e[i] == '_') {
      out.Append("=5F", 3);
    } else if (e[i] == ' ') {
      out.Append('_');
    } else if (e[i] == '?') {
      out.Append("=3F", 3);
    } else {
      out.Append(e[i]);
    }
  }
  out.Append("?=", 2);
  return out.Release();
}

bool GText::operator==(const GText& other) const {
  return Charset().EqualsNoCase(other.Charset()) && text_ == other.text_;
}
