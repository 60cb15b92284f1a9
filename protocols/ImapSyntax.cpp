/*
 * Converts folder names between UTF-8 and IMAP modified UTF-7, and picks the form in which a
 * command argument may be written on the wire. Encoding walks the UTF-8 input one code point at a
 * time with NextCodePoint and copies printable ASCII straight through. Every other code point is
 * gathered as UTF-16 units, which FlushBase64 writes as one "&...-" run whenever printable text or
 * the end of the name follows. Decoding reverses this: it rebuilds units from sextets with
 * Base64Value, emits UTF-8 through AppendUtf8, and rejects runs that hold printable ASCII, NUL,
 * unpaired surrogates or stray bits. FormOfArgument classifies a value, and QuoteArgument writes
 * the atom or quoted form that this classification allows.
 */
#include "protocols/ImapSyntax.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/GStringBuffer.h"

namespace imap {

namespace {

// RFC 3501's modified base64: "," in place of "/", no padding.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Inverse of kBase64: maps a character to its 6-bit value, and gives -1 for anything else,
// including the terminating NUL.
int Base64Value(unsigned char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == ',') return 63;
  return -1;
}

// One code point from UTF-8; false for overlong forms, surrogates, values
// past U+10FFFF and cut sequences.
bool NextCodePoint(const unsigned char*& p, uint32_t& cp) {
  // A cut sequence meets the terminating NUL, which fails the continuation-byte test, so reading
  // stops there and never passes the terminator.
  const unsigned char c = *p;
  int extra = 0;
  uint32_t min = 0;
  if (c < 0x80) {
    cp = c;
    ++p;
    return true;
  }
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return false;
  }
  ++p;
  for (int i = 0; i < extra; ++i, ++p) {
    if ((*p & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (*p & 0x3F);
  }
  // min rejects overlong forms: for example, C0 80 decodes to 0, which is below 0x80.
  return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Expects cp to be at most 0x10FFFF, which the decoder's values never exceed; the lead byte
// carries the high bits and each continuation byte carries six more.
void AppendUtf8(GStringBuffer& out, uint32_t cp) {
  if (cp < 0x80) {
    out.Append(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.Append(static_cast<char>(0xC0 | (cp >> 6)));
    out.Append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.Append(static_cast<char>(0xE0 | (cp >> 12)));
    out.Append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.Append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.Append(static_cast<char>(0xF0 | (cp >> 18)));
    out.Append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.Append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.Append(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Example: the single unit 0x00E9 gives the sextets 0 and 14, then 36 after its last four bits are
// padded with two zeros, so the output is "&AOk-".
void FlushBase64(GStringBuffer& out, const std::vector<uint16_t>& units) {
  out.Append('&');
  uint32_t bits = 0;
  int count = 0;
  for (uint16_t unit : units) {
    bits = (bits << 16) | unit;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out.Append(kBase64[(bits >> count) & 0x3F]);
    }
    // Keeps only the bits not yet written, so bits holds at most 21 bits after the next 16-bit
    // shift.
    bits &= (1u << count) - 1;
  }
  // Pads the final partial sextet with zero bits at the low end; DecodeMailboxName requires those
  // bits to be zero.
  if (count > 0) out.Append(kBase64[(bits << (6 - count)) & 0x3F]);
  out.Append('-');
}

// strchr also matches the string's own terminator, so ch == 0 has to be excluded separately.
bool IsAtomChar(unsigned char ch) {
  if (ch >= 'a' && ch <= 'z') return true;
  if (ch >= 'A' && ch <= 'Z') return true;
  if (ch >= '0' && ch <= '9') return true;
  // Printable characters that are no IMAP special ("(", ")", "{", " ", "%",
  // "*", quote, "\" and "]" are left out).
  return std::strchr("!#$&'+,-./:;<=>?@^_`|~", ch) != nullptr && ch != 0;
}

}  // namespace

bool EncodeMailboxName(const char* utf8, GString& wire) {
  GStringBuffer out;
  std::vector<uint16_t> units;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  // Returns at the first invalid sequence, so a name is either encoded whole or not at all.
  while (*p != 0) {
    uint32_t cp = 0;
    if (!NextCodePoint(p, cp)) return false;
    // Printable ASCII first ends any pending base64 run, so a run never holds printable
    // characters; "&" becomes "&-" so that it cannot open a run.
    if (cp >= 0x20 && cp <= 0x7E) {
      if (!units.empty()) {
        FlushBase64(out, units);
        units.clear();
      }
      if (cp == '&') {
        out.Append("&-");
      } else {
        out.Append(static_cast<char>(cp));
      }
      continue;
    }
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives the units 0xD83D and 0xDE00. Control characters and other BMP code points go in as one
    // unit each.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 | (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  if (!units.empty()) FlushBase64(out, units);
  // Nothing is stored when the buffer tests false.
  if (!out) return false;
  wire = out.Release();
  return true;
}

bool DecodeMailboxName(const char* wire, GString& utf8) {
  GStringBuffer out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(wire);
  while (*p != 0) {
    const unsigned char ch = *p;
    // Only printable 7-bit text travels as it is.
    if (ch < 0x20 || ch > 0x7E) return false;
    if (ch != '&') {
      out.Append(static_cast<char>(ch));
      ++p;
      continue;
    }
    ++p;
    // "&-" stands for a literal "&"; any other character after "&" opens a base64 run.
    if (*p == '-') {
      out.Append('&');
      ++p;
      continue;
    }
    uint32_t bits = 0;
    int count = 0;
    uint32_t high = 0;  // a high surrogate waiting for its pair
    bool any = false;
    // Each character adds six bits, and once 16 are gathered the top 16 form one UTF-16 unit.
    // Tracing "&AOk-": the values 0, 14 and 36 give 18 bits, which yield the unit 0x00E9 with two
    // zero bits left over.
    for (; *p != '-'; ++p) {
      const int value = Base64Value(*p);
      if (value < 0) return false;  // also the end of the text before "-"
      bits = (bits << 6) | static_cast<uint32_t>(value);
      count += 6;
      if (count < 16) continue;
      count -= 16;
      const uint32_t unit = (bits >> count) & 0xFFFF;
      bits &= (1u << count) - 1;
      any = true;
      // High surrogates start at 0xD800, so high is never 0 while a pair is pending, and zero
      // means no pair is waiting.
      if (high != 0) {
        if (unit < 0xDC00 || unit > 0xDFFF) return false;
        AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        high = 0;
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        high = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
      } else if (unit >= 0x20 && unit <= 0x7E) {
        return false;  // printable ASCII must travel as itself
      } else if (unit == 0) {
        return false;
      } else {
        AppendUtf8(out, unit);
      }
    }
    ++p;  // the "-"
    // Left-over bits: fewer than six, all zero; a whole unit must have come.
    if (!any || high != 0 || count >= 6 || bits != 0) return false;
  }
  if (!out) return false;
  utf8 = out.Release();
  return true;
}

bool HasLineBreak(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\r' || *p == '\n') return true;
  }
  return false;
}

ArgumentForm FormOfArgument(const char* value) {
  if (HasLineBreak(value)) return ArgumentForm::kRefused;
  // An empty value cannot be an atom, so it starts out quoted. CR and LF are tested first, so a
  // line break is refused even when other bytes would need a literal. Example: "INBOX" stays an
  // atom, "Sent Items" is quoted, and a byte 0xE9 anywhere makes the value a literal.
  ArgumentForm form = *value == 0 ? ArgumentForm::kQuoted : ArgumentForm::kAtom;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p != 0; ++p) {
    if (*p >= 0x80 || *p < 0x20 || *p == 0x7F) return ArgumentForm::kLiteral;
    if (!IsAtomChar(*p)) form = ArgumentForm::kQuoted;
  }
  return form;
}

bool QuoteArgument(const char* value, GString& out) {
  const ArgumentForm form = FormOfArgument(value);
  if (form == ArgumentForm::kAtom) {
    out = value;
    return true;
  }
  // Only the quoted form reaches this point. Example: a"b becomes "a\"b", and a lone backslash
  // becomes two.
  if (form != ArgumentForm::kQuoted) return false;
  GStringBuffer quoted;
  quoted.Append('"');
  for (const char* p = value; *p != 0; ++p) {
    if (*p == '"' || *p == '\\') quoted.Append('\\');
    quoted.Append(*p);
  }
  quoted.Append('"');
  if (!quoted) return false;
  out = quoted.Release();
  return true;
}

}  // namespace imap
