#include "agents/GMailboxIndex.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/GFile.h"
#include "foundation/GStream.h"
#include "message/Encodings.h"
#include "platform/File.h"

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

void AppendNumber(GStringBuffer& out, int32_t value) {
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = '\t';
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  out.Append(p, static_cast<int32_t>(digits + sizeof digits - p));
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

void AppendText(GStringBuffer& out, const char* text) {
  GMailboxIndex::EscapeField(text, static_cast<int32_t>(std::strlen(text)), out);
  out.Append('\t');
}

void AppendGText(GStringBuffer& out, const GText& text) {
  const GString& t = text.Text();
  const int32_t length = t.Length();
  // Plain text, the usual case, goes as it is.
  if ((text.HasDefaultCharset() || text.Charset().EqualsNoCase("us-ascii")) &&
      !HoldsEncodedWordStart(t.Buffer(), length)) {
    GMailboxIndex::EscapeField(t.Buffer(), length, out);
    out.Append('\t');
    return;
  }
  // The encoded word straight into the line (EncodeTextField, then
  // escaping); a charset name that would need escaping takes that road.
  const GString& charset = text.Charset();
  const int32_t charsetLength = charset.Length();
  const char* cs = charset.Buffer();
  for (int32_t i = 0; i < charsetLength; ++i) {
    if (cs[i] == '\\' || cs[i] == '\t' || cs[i] == '\r' || cs[i] == '\n') {
      AppendText(out, GMailboxIndex::EncodeTextField(text));
      return;
    }
  }
  constexpr int32_t kLocal = 1024;
  char local[kLocal];
  std::unique_ptr<char[]> heap;
  const int64_t needed = 3 * static_cast<int64_t>(length) + charsetLength + 8;
  char* buffer = local;
  if (needed > kLocal) {
    if (needed <= INT32_MAX) heap.reset(new (std::nothrow) char[static_cast<size_t>(needed)]);
    if (heap == nullptr) {
      AppendText(out, GMailboxIndex::EncodeTextField(text));
      return;
    }
    buffer = heap.get();
  }
  // Each byte's form in the word: up to three bytes and their count.
  struct Form {
    char bytes[3];
    uint8_t count;
  };
  static const auto* const kForms = [] {
    static Form forms[256];
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      Form& f = forms[b];
      if (b >= 32 && b <= 126 && b != '=' && b != '_' && b != '?') {
        f = b == ' ' ? Form{{'_'}, 1} : b == '\\' ? Form{{'\\', '\\'}, 2} : Form{{static_cast<char>(b)}, 1};
      } else {
        f = Form{{'=', kHex[b >> 4], kHex[b & 15]}, 3};
      }
    }
    return forms;
  }();
  char* w = buffer;
  *w++ = '=';
  *w++ = '?';
  std::memcpy(w, cs, static_cast<size_t>(charsetLength));
  w += charsetLength;
  *w++ = '?';
  *w++ = 'Q';
  *w++ = '?';
  const auto* p = reinterpret_cast<const unsigned char*>(t.Buffer());
  for (const auto* end = p + length; p < end; ++p) {
    const Form& f = kForms[*p];
    std::memcpy(w, f.bytes, 3);  // the buffer keeps room for three per byte
    w += f.count;
  }
  *w++ = '?';
  *w++ = '=';
  *w++ = '\t';
  out.Append(buffer, static_cast<int32_t>(w - buffer));
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes a field that is exactly one "=?charset?Q?data?=" word as
// DecodeTextField would; false (value untouched) for any other form.
bool DecodeQWord(const char* text, int32_t length, GText& value) {
  if (length < 6 || text[0] != '=' || text[1] != '?' || text[length - 2] != '?' || text[length - 1] != '=') {
    return false;
  }
  // The last "?" inside the word closes "?Q?"; the data holds none.
  const char* inner = text + 2;
  const char* innerEnd = text + length - 2;
  const char* mark = innerEnd;
  while (mark > inner && mark[-1] != '?') --mark;
  if (mark == inner) return false;
  --mark;  // at the "?" before the data
  if (mark - inner < 2 || mark[-2] != '?' || (mark[-1] != 'Q' && mark[-1] != 'q')) return false;
  const int32_t charsetLength = static_cast<int32_t>(mark - 2 - inner);
  char charset[64];
  if (charsetLength >= static_cast<int32_t>(sizeof charset)) return false;
  std::memcpy(charset, inner, static_cast<size_t>(charsetLength));
  charset[charsetLength] = 0;

  constexpr int32_t kLocal = 1024;
  char local[kLocal];
  std::unique_ptr<char[]> heap;
  const int32_t dataLength = static_cast<int32_t>(innerEnd - (mark + 1));
  char* out = local;
  if (dataLength > kLocal) {
    heap.reset(new (std::nothrow) char[static_cast<size_t>(dataLength)]);
    if (heap == nullptr) return false;
    out = heap.get();
  }
  int32_t n = 0;
  for (const char* p = mark + 1; p < innerEnd; ++p) {
    char c = *p;
    if (c == '_') {
      c = ' ';
    } else if (c == '=' && p + 2 < innerEnd) {
      const int high = HexNibble(p[1]);
      const int low = HexNibble(p[2]);
      if (high >= 0 && low >= 0) {
        c = static_cast<char>(high * 16 + low);
        p += 2;
      }
    }
    // A byte 0 would cut the text short.
    out[n++] = c == 0 ? ' ' : c;
  }
  value.Set(charset, out, n);
  return true;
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

// Writes the file beside path through fill and moves it over path only when
// complete, so a failure leaves the old file as it was.
GError ReplaceFile(const char* path, const std::function<bool(GFile&)>& fill) {
  const GString temporary = GString(path) + ".new";
  GFile file;
  if (!file.Create(temporary)) return GError::FromSystem(platform::LastError());
  if (!fill(file)) {
    const uint32_t error = platform::LastError();
    file.Close();
    platform::DeleteFile(temporary);
    return GError::FromSystem(error);
  }
  file.Close();
  if (!platform::MoveFile(temporary, path, true)) {
    const uint32_t error = platform::LastError();
    platform::DeleteFile(temporary);
    return GError::FromSystem(error);
  }
  return GError();
}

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
  uint32_t written = 0;
  return platform::SeekFile(fd, offset, platform::SeekOrigin::Begin, position) &&
         platform::WriteFile(fd, bytes, static_cast<uint32_t>(length), written) && written == length;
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
      FormatEntry(*e.message, full, pass == 1, piece);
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
  return i >= 0 && i < visible_.Count() ? visible_.begin()[i].message : nullptr;
}

GInternetMessage* GMailboxIndex::HiddenAt(int32_t i) const {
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
    if (e.message->messageId == text) return i;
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

bool GMailboxIndex::Append(GVector<Entry>& list, GInternetMessage* message) {
  const int32_t count = list.Count();
  // Doubling: a check that lists thousands of messages must not copy the
  // list once per ten entries.
  if (count == list.Capacity() && !list.SetCapacity(count < 16 ? 16 : count * 2)) return false;
  Entry entry;
  entry.message = message;
  entry.sequence = count > 0 ? list.begin()[count - 1].sequence + 1 : 1;
  if (list.Add(entry) < 0) return false;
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
  dirty_ = 1;
  return true;
}

bool GMailboxIndex::Hide(int32_t i) {
  GLockGuard hold(*this);
  if (i < 0 || i >= visible_.Count()) return false;
  GInternetMessage* m = visible_.begin()[i].message;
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
    block_.reset();
    blockCount_ = 0;
  }
}

int32_t GMailboxIndex::PendingCount() const {
  GSharedLockGuard hold(*this);
  return released_.Count();
}

bool GMailboxIndex::InBlock(const GInternetMessage* message) const {
  if (block_ == nullptr) return false;
  std::less<const GInternetMessage*> less;
  return !less(message, block_.get()) && less(message, block_.get() + blockCount_);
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
  const bool summary = full && m.state.cacheLevel >= kLevelSummary;
  AppendText(out, m.uid);
  AppendNumber(out, hidden ? kMarkHidden : m.state.mark);
  AppendNumber(out, m.state.read);
  AppendNumber(out, full ? m.state.cacheLevel : kLevelStatus);
  AppendNumber(out, m.state.onServer);
  AppendText(out, m.state.cacheFile);
  AppendText(out, m.state.label);
  AppendNumber(out, m.size);
  if (!summary) return;
  AppendGText(out, m.subject);
  AppendGText(out, m.from);
  AppendGText(out, m.to);
  AppendGText(out, m.cc);
  AppendGText(out, m.bcc);
  AppendText(out, m.replyTo);
  AppendText(out, m.newsgroups);
  AppendText(out, m.date);
  AppendText(out, m.messageId);
  AppendText(out, m.references);
  AppendNumber(out, m.isMultipart ? 1 : 0);
  AppendText(out, m.charset);
  AppendNumber(out, m.Disposition);
  AppendGText(out, m.dispositionNotificationTo);
  AppendNumber(out, m.TransferEncoding);
  AppendNumber(out, m.priority);
  AppendText(out, m.replyTo);
  AppendGText(out, m.returnReceiptTo);
  AppendText(out, m.subtype);
  AppendNumber(out, m.ContentClass);
  AppendText(out, m.followupTo);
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
  GFile file;
  if (!file.Open(path, 0)) {
    const uint32_t error = platform::LastError();
    Clear();
    ReleasePending();
    dirty_ = 0;  // nothing read, nothing to rewrite
    return GError::FromSystem(error);
  }
  GError result = ReadUnlocked(file, owner, file.Size(), path);
  file.Close();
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
  return ReadUnlocked(in, owner, sizeHint, name);
}

GError GMailboxIndex::ReadUnlocked(GStream& in, uint32_t owner, int64_t sizeHint, const char* name) {
  Clear();
  ReleasePending();
  dirty_ = 0;
  formatVersion_ = kFormatVersion;

  GString line;
  bool end = false;
  int32_t lineNumber = 1;
  if (!in.ReadLine(line, end)) return GError::FromSystem(platform::LastError());
  if (end && line.IsEmpty()) return GError();  // an empty file is an empty index

  GString firstReason;
  int32_t firstBadLine = 0;
  int32_t badLines = 0;
  auto noteBad = [&](int32_t at, const GString& reason) {
    if (badLines++ == 0) {
      firstBadLine = at;
      firstReason = reason;
    }
  };

  if (line.StartsWith("V")) {
    GString reason;
    const int32_t version = ParseVersionLine(line, reason);
    if (version == 0) return DamagedFile(name, 1, reason, 1);
    if (version > kFormatVersion) return NewerFile(name, version);
    formatVersion_ = version;
    if (!in.ReadLine(line, end)) return GError::FromSystem(platform::LastError());
    ++lineNumber;
    if (end && line.IsEmpty()) return GError();
  } else {
    formatVersion_ = 1;
  }

  // The count only sizes the block; the entries are read whatever it says.
  int32_t count = 0;
  if (!ParseNumber({line.Buffer(), line.Length(), false, false}, count) || count < 0) {
    noteBad(lineNumber, "the entry count is not a number of 0 or more");
    count = 0;
  }
  int64_t cap = sizeHint >= 0 ? sizeHint / kShortestLine + 1 : kUnknownSizeCap;
  if (count > cap) count = static_cast<int32_t>(cap);
  if (count > 0) {
    block_.reset(new (std::nothrow) GInternetMessage[static_cast<size_t>(count)]);
    blockCount_ = block_ != nullptr ? count : 0;
    visible_.SetCapacity(blockCount_);
  }

  int32_t used = 0;
  GInternetMessage* reused = nullptr;  // one whose line did not parse
  for (;;) {
    if (!in.ReadLine(line, end)) {
      const uint32_t error = platform::LastError();
      if (reused != nullptr && !InBlock(reused)) delete reused;
      // A device error says nothing about the file's content: keep it.
      dirty_ = 0;
      return GError::FromSystem(error);
    }
    ++lineNumber;
    if (end && line.IsEmpty()) break;
    if (line.IsEmpty()) continue;

    GInternetMessage* m = reused;
    if (m != nullptr) {
      m->Reset(owner);
      reused = nullptr;
    } else if (used < blockCount_) {
      m = &block_[used++];
      m->owner = owner;
    } else {
      m = new (std::nothrow) GInternetMessage(owner);
      if (m == nullptr) {
        dirty_ = 0;
        return GError::FromSystem(ENOMEM);
      }
    }

    GString reason;
    if (!ParseEntry(line, formatVersion_, *m, reason)) {
      noteBad(lineNumber, reason);
      reused = m;
      continue;
    }
    const bool ok = m->state.mark == kMarkHidden ? Append(hidden_, m) : Append(visible_, m);
    if (!ok) {
      DestroyMessage(m);
      dirty_ = 0;
      return GError::FromSystem(ENOMEM);
    }
    if (m->state.mark != kMarkHidden) {
      // Add's rule: a visible entry replaces a hidden one of the same identifier.
      const int32_t h = FindIn(hidden_, m->uid);
      if (h >= 0) {
        Release(hidden_.begin()[h].message);
        hidden_.RemoveAt(h);
      }
    }
  }
  if (reused != nullptr && !InBlock(reused)) delete reused;

  if (badLines > 0) {
    dirty_ = visible_.Count() + hidden_.Count() > 0 ? 1 : 0;
    return DamagedFile(name, firstBadLine, firstReason, badLines);
  }
  dirty_ = 0;
  return GError();
}

bool GMailboxIndex::WriteTo(GStream& out, bool full) const {
  GSharedLockGuard hold(*this);
  GStringBuffer buffer;
  AppendHeader(buffer, visible_.Count() + hidden_.Count());
  auto put = [&](const Entry& e, bool hidden) {
    FormatEntry(*e.message, full, hidden, buffer);
    buffer.Append("\r\n", 2);
    if (buffer.Length() < kWriteChunk) return true;
    const bool ok = WriteAllBytes(out, buffer.Buffer(), buffer.Length());
    buffer.Clear();
    return ok;
  };
  for (const Entry& e : visible_) {
    if (!put(e, false)) return false;
  }
  for (const Entry& e : hidden_) {
    if (!put(e, true)) return false;
  }
  return WriteAllBytes(out, buffer.Buffer(), buffer.Length());
}

GError GMailboxIndex::Write(const char* path, bool full) {
  GLockGuard hold(*this);
  GError error = ReplaceFile(path, [&](GFile& file) { return WriteTo(file, full); });
  if (error) return error;
  dirty_ = 0;
  formatVersion_ = kFormatVersion;
  return GError();
}

GError GMailboxIndex::Save(const char* path, bool full, bool* updatedInPlace) {
  GLockGuard hold(*this);
  const bool inPlace = UpdateInPlace(path, full);
  if (updatedInPlace != nullptr) *updatedInPlace = inPlace;
  if (!inPlace) return Write(path, full);
  dirty_ = 0;
  formatVersion_ = kFormatVersion;
  return GError();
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
