/*
 * Implements the transfer encodings as functions that keep no state of their own and append to a
 * GStringBuffer or a GStringVector. The hex helpers serve QEncode and the quoted-printable
 * decoder, and a 256-entry table filled at static initialisation turns base64 characters into
 * values. For decoding, DecodeBodyLine picks a decoder for each body line. For base64 it hands the
 * characters past the last whole group of four to the next call through carry, so FlushBodyCarry
 * must follow the last line of a part. For encoding, EncodeBody reads 57-byte blocks or whole
 * lines from the source stream and writes the lines that Base64Encode, Wrap8bitLine or
 * QuotedPrintableEncodeLine produce.
 */
#include "message/Encodings.h"

#include <cstring>
#include <string>

#include "foundation/GStream.h"
#include "foundation/GStringVector.h"
#include "platform/CodePage.h"

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 digit values; -1 for every other byte (pad included).
struct Base64Values {
  // Indexed by the byte as unsigned char; entries outside the alphabet stay -1, which the decoders
  // read as pad.
  signed char value[256];
  Base64Values() {
    std::memset(value, -1, sizeof value);
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
  }
};
// Filled once during static initialisation; every lookup afterwards only reads it.
const Base64Values kBase64;

// The cast keeps bytes above 127 at indexes 128..255 instead of a negative index.
int Base64Value(char c) { return kBase64.value[static_cast<unsigned char>(c)]; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Shared limit of Wrap8bitLine and QuotedPrintableEncodeLine.
constexpr size_t kLineWidth = 76;

}  // namespace

char HexDigit(int nibble) {
  if (nibble >= 0 && nibble <= 9) return static_cast<char>('0' + nibble);
  if (nibble >= 10 && nibble <= 15) return static_cast<char>('A' + nibble - 10);
  return '*';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

void QEncode(const char* bytes, size_t count, GStringBuffer& out) {
  // Plain bytes are not appended one by one; the run is flushed before each escape and once more
  // at the end. Example: "a=b" appends "a", then "=3D", then "b".
  size_t run = 0;  // plain bytes are copied in runs
  for (size_t i = 0; i < count; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 32 && b <= 126 && b != '=') {
      ++run;
      continue;
    }
    out.Append(bytes + i - run, static_cast<int32_t>(run));
    run = 0;
    // High nibble, then low nibble: byte 0xE9 becomes "=E9" and a tab (9) becomes "=09".
    char escape[3] = {'=', HexDigit(b >> 4), HexDigit(b & 15)};
    out.Append(escape, 3);
  }
  // The last run ends at count, so it starts run bytes before it; for an empty input run is 0 and
  // nothing is added.
  out.Append(bytes + count - run, static_cast<int32_t>(run));
}

GString QEncode(const char* text) {
  GStringBuffer out;
  if (text != nullptr) QEncode(text, std::strlen(text), out);
  return out.Release();
}

bool IsBase64Digit(char c) { return Base64Value(c) >= 0; }

void Base64Encode(const void* bytes, size_t count, GStringBuffer& out) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  char group[4];
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // Three bytes packed into 24 bits, each 6-bit slice indexing the alphabet: "Man" becomes
    // "TWFu".
    uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    group[0] = kBase64Alphabet[v >> 18];
    group[1] = kBase64Alphabet[(v >> 12) & 63];
    group[2] = kBase64Alphabet[(v >> 6) & 63];
    group[3] = kBase64Alphabet[v & 63];
    out.Append(group, 4);
  }
  // One byte left gives two characters and "==", two bytes give three characters and "=": 4 input
  // bytes give 8 characters.
  if (i < count) {
    uint32_t v = b[i] << 16;
    if (i + 1 < count) v |= b[i + 1] << 8;
    group[0] = kBase64Alphabet[v >> 18];
    group[1] = kBase64Alphabet[(v >> 12) & 63];
    group[2] = i + 1 < count ? kBase64Alphabet[(v >> 6) & 63] : '=';
    group[3] = '=';
    out.Append(group, 4);
  }
}

size_t Base64DecodeTo(const char* text, size_t count, char* out) {
  char* w = out;
  for (size_t i = 0; i < count; i += 4) {
    int v[4] = {-1, -1, -1, -1};
    // In a short last group the missing slots keep -1 and are read as pad.
    for (size_t k = 0; k < 4 && i + k < count; ++k) v[k] = Base64Value(text[i + k]);
    uint32_t bits = 0;
    // Pad slots contribute zero bits, so the bytes that are written still sit at the right shifts.
    for (int k = 0; k < 4; ++k) bits = (bits << 6) | static_cast<uint32_t>(v[k] < 0 ? 0 : v[k]);
    *w++ = static_cast<char>(bits >> 16);
    if (v[2] >= 0) *w++ = static_cast<char>((bits >> 8) & 0xFF);
    if (v[3] >= 0) *w++ = static_cast<char>(bits & 0xFF);
  }
  return static_cast<size_t>(w - out);
}

void Base64Decode(const char* text, size_t count, GStringBuffer& out) {
  // 192 bytes is Base64DecodedRoom of the 256 characters decoded per pass.
  char bytes[3 * 64];
  // Whole blocks of 64 groups at a time.
  for (size_t i = 0; i < count; i += 4 * 64) {
    // Blocks start at multiples of 256, a multiple of 4, so no group straddles two passes.
    size_t n = count - i < 4 * 64 ? count - i : 4 * 64;
    out.Append(bytes, static_cast<int32_t>(Base64DecodeTo(text + i, n, bytes)));
  }
}

void UudecodeLine(const char* line, size_t count, GStringBuffer& out) {
  if (count == 0) return;
  // Subtracting 32 and keeping six bits makes both a space and a backquote read as 0.
  auto value = [](char c) { return static_cast<uint32_t>((static_cast<unsigned char>(c) - 32) & 63); };
  // The length character: "M" (77) gives 45 bytes.
  size_t wanted = value(line[0]);
  char bytes[3];
  for (size_t i = 1; i < count && wanted > 0; i += 4) {
    uint32_t bits = 0;
    // Characters missing at the end of a short line count as zero bits.
    for (size_t k = 0; k < 4; ++k) bits = (bits << 6) | (i + k < count ? value(line[i + k]) : 0);
    bytes[0] = static_cast<char>(bits >> 16);
    bytes[1] = static_cast<char>((bits >> 8) & 0xFF);
    bytes[2] = static_cast<char>(bits & 0xFF);
    // The last group gives only the bytes the count still asks for: a count of 4 gives 3 bytes
    // from the first group and 1 from the second.
    size_t n = wanted < 3 ? wanted : 3;
    out.Append(bytes, static_cast<int32_t>(n));
    wanted -= n;
  }
}

void QuotedPrintableDecodeLine(const char* line, size_t count, GStringBuffer& out) {
  // Escapes interrupt the copy: the text between escapes is written in one Append.
  size_t start = 0;  // start of the plain run not yet written
  size_t i = 0;
  while (i < count) {
    if (line[i] != '=') {
      ++i;
      continue;
    }
    // The run before the "=" is written before the escape is looked at, so it is kept even when
    // the line returns next.
    out.Append(line + start, static_cast<int32_t>(i - start));
    if (i + 1 == count) return;  // soft break
    if (i + 2 == count) return;  // "=" and one character: both dropped, no line end
    if (IsHexDigit(line[i + 1]) && IsHexDigit(line[i + 2])) {
      // Example: "=3D" gives "=" and "=e9" gives byte 0xE9, since lower-case digits are accepted.
      out.Append(static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2])));
      i += 3;
      start = i;
    } else {
      // The run restarts at the "=", so it is copied together with the text after it.
      start = i;  // not an escape: the "=" stays
      ++i;
    }
  }
  out.Append(line + start, static_cast<int32_t>(count - start));
  // The line end that the line reader removed is put back, except after a soft break.
  out.Append("\r\n", 2);
}

void DecodeBodyLine(int encoding, const char* line, size_t count, GString& carry, GStringBuffer& out) {
  switch (encoding) {
    case kEncodingBase64: {
      size_t begin = 0, end = count;
      while (begin < end && IsBlank(line[begin])) ++begin;
      while (end > begin && IsBlank(line[end - 1])) --end;
      if (begin < end && line[begin] == '*') return;
      if (end > begin && line[end - 1] == '!') --end;
      const char* text = line + begin;
      size_t n = end - begin;
      if (carry.IsEmpty()) {
        // Only whole groups are decoded: 10 characters give 8 decoded and 2 kept in carry.
        size_t whole = n - n % 4;
        Base64Decode(text, whole, out);
        if (whole < n) carry = GString(text + whole, static_cast<int32_t>(n - whole));
        return;
      }
      // The carried characters go in front of this line.
      GString joined = carry + GString(text, static_cast<int32_t>(n));
      size_t total = static_cast<size_t>(joined.Length());
      size_t whole = total - total % 4;
      Base64Decode(joined.Buffer(), whole, out);
      carry = GString(joined.Buffer() + whole, static_cast<int32_t>(total - whole));
      return;
    }
    case kEncodingQuotedPrintable:
      QuotedPrintableDecodeLine(line, count, out);
      return;
    case kEncodingUuencode:
      UudecodeLine(line, count, out);
      return;
    // 7bit, 8bit, binary and any unknown value: the line is copied and its CRLF restored.
    default:
      out.Append(line, static_cast<int32_t>(count));
      out.Append("\r\n", 2);
      return;
  }
}

void FlushBodyCarry(GString& carry, GStringBuffer& out) {
  if (carry.IsEmpty()) return;
  // Decoded as a padded short group: 2 carried characters give one byte.
  Base64Decode(carry.Buffer(), static_cast<size_t>(carry.Length()), out);
  carry = "";
}

void Wrap8bitLine(const char* line, GStringVector& lines) {
  size_t length = std::strlen(line);
  // Quoted lines are never wrapped. An empty line reads its NUL here and is added as it is.
  if (line[0] == '>') {
    lines.Add(line);
    return;
  }
  size_t start = 0;
  while (length - start > kLineWidth) {
    size_t cut = kLineWidth;  // last space within the first 76 characters
    while (cut > 0 && line[start + cut - 1] != ' ') --cut;
    // With no space, or only one in the first position, the rest is added as one long line.
    if (cut <= 1) break;  // no space to break at (a leading one gives no piece)
    // The piece stops before the space and start moves past it: a 100-character line with a space
    // at index 60 gives 60 characters, then 39.
    lines.Add(GString(line + start, static_cast<int32_t>(cut - 1)));
    start += cut;
  }
  lines.Add(line + start);
}

void QuotedPrintableEncodeLine(const char* line, GStringVector& lines) {
  GStringBuffer encoded;
  // Spaces are not escaped by QEncode, so only "=" and bytes outside 32..126 grow, each to three
  // characters.
  QEncode(line, std::strlen(line), encoded);
  const char* text = encoded.Buffer();
  size_t length = static_cast<size_t>(encoded.Length());
  size_t start = 0;
  while (length - start > kLineWidth) {
    // 75 characters plus the soft-break "=" make a 76-character line.
    size_t piece = 75;
    // An escape starting at the 74th or 75th character would be split.
    if (text[start + 74] == '=') {
      piece = 74;
    } else if (text[start + 73] == '=') {
      piece = 73;
    }
    lines.Add(GString(text + start, static_cast<int32_t>(piece)) + "=");
    start += piece;
  }
  lines.Add(text + start);
}

bool EncodeBody(GStream& source, GStream& target, int encoding) {
  if (encoding == kEncodingBase64) {
    char block[kBase64BlockSize];
    for (;;) {
      // A device may deliver less than asked: fill the block before encoding.
      uint32_t filled = 0;
      // Loops until the block is full or the source reports nothing more, so every line but the
      // last encodes 57 bytes into 76 characters.
      while (filled < kBase64BlockSize) {
        uint32_t got = 0;
        if (!source.Read(block + filled, static_cast<uint32_t>(kBase64BlockSize) - filled, got)) return false;
        if (got == 0) break;
        filled += got;
      }
      // An empty source, or one ending on a block boundary, writes no further line.
      if (filled == 0) return true;
      GStringBuffer line;
      Base64Encode(block, filled, line);
      if (!target.WriteLine(line.Buffer())) return false;
      // A short block means the source ended.
      if (filled < kBase64BlockSize) return true;
    }
  }
  GString line;
  GStringVector lines;
  for (;;) {
    bool end = false;
    if (!source.ReadLine(line, end)) return false;
    if (end) return true;
    // lines is reused for each source line, so it must be emptied first.
    lines.RemoveAll();
    if (encoding == kEncoding8bit) {
      Wrap8bitLine(line.Buffer(), lines);
    } else if (encoding == kEncodingQuotedPrintable) {
      QuotedPrintableEncodeLine(line.Buffer(), lines);
    } else {
      if (!target.WriteLine(line.Buffer())) return false;
      continue;
    }
    for (int32_t i = 0; i < lines.Count(); ++i) {
      if (!target.WriteLine(lines.At(i))) return false;
    }
  }
}

void AppendCharacterReferenceUtf8(uint32_t codePoint, GStringBuffer& out) {
  // 128..160 are read as windows-1252 bytes and mapped by the platform table before being written
  // as UTF-8; other code points are written as they are.
  if (codePoint > 127 && codePoint <= 160) codePoint = platform::Windows1252ToUnicode(static_cast<unsigned char>(codePoint));
  std::string bytes;
  platform::AppendUtf8(codePoint, bytes);
  out.Append(bytes.data(), static_cast<int32_t>(bytes.size()));
}
