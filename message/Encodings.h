// Transfer encodings as plain functions over bytes: hex digits, the Q form
// shared by encoded words and quoted-printable, base64, uuencode lines, the
// line-by-line decoding and encoding of message bodies, and numeric character
// references. None of them fails: malformed input decodes as far as it goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/GString.h"
#include "foundation/GStringBuffer.h"

class GStream;
class GStringVector;

// Transfer encodings of a message part.
enum TransferEncodingKind : int {
  kEncodingBase64 = 1,
  kEncoding7bit = 2,
  kEncoding8bit = 3,
  kEncodingQuotedPrintable = 4,
  kEncodingBinary = 5,
  kEncodingUuencode = 6,
};

// "0".."9", "A".."F"; any other nibble value gives "*".
char HexDigit(int nibble);
// "0".."9", "A".."F", "a".."f"; any other character counts as 0.
int HexValue(char c);
bool IsHexDigit(char c);

// Every byte below 32, "=" and every byte above 126 becomes "=" and two
// upper-case hex digits; other bytes are copied.
void QEncode(const char* bytes, size_t count, GStringBuffer& out);
GString QEncode(const char* text);

bool IsBase64Digit(char c);
// Three bytes give four characters; a last group of one or two bytes is
// padded with "=".
void Base64Encode(const void* bytes, size_t count, GStringBuffer& out);
// Groups of four characters (a short last group reads as if filled with "=");
// each yields its first byte, its second when the third character is a base64
// digit, its third when the fourth is. "=" and any other character outside the
// alphabet count as pad. Appends the bytes to out.
void Base64Decode(const char* text, size_t count, GStringBuffer& out);
// The same into out, which has room for Base64DecodedRoom(count) bytes;
// returns how many were written.
size_t Base64DecodeTo(const char* text, size_t count, char* out);
constexpr size_t Base64DecodedRoom(size_t count) { return (count + 3) / 4 * 3; }

// Decodes one uuencoded line: the first character gives the byte count, the
// rest is read in groups of four. No more bytes than the count are written,
// and no more than the groups hold.
void UudecodeLine(const char* line, size_t count, GStringBuffer& out);

// One line of a quoted-printable body: escapes decoded, a soft break ("=" at
// the end) gives no line end, "=" with a single character at the end is
// dropped with it (no line end), every other line ends with CRLF. An "=" not
// followed by two hex digits is kept as it is.
void QuotedPrintableDecodeLine(const char* line, size_t count, GStringBuffer& out);

// One body line decoded by transfer encoding and appended to out. For base64
// the line is trimmed, a line starting with "*" is skipped, a trailing "!"
// dropped, and the characters past the last whole group of four are kept in
// carry for the next line (at most three).
void DecodeBodyLine(int encoding, const char* line, size_t count, GString& carry, GStringBuffer& out);
// Decodes what a base64 body left in carry (a short group) and clears it.
void FlushBodyCarry(GString& carry, GStringBuffer& out);

// Body encoding, one source line (or one base64 block) at a time; each
// resulting line goes to lines (without its CRLF).
constexpr size_t kBase64BlockSize = 57;  // 76 characters per line
// A line of 77 characters or more that does not begin with ">" is broken at
// the last space within its first 76 characters (the space is dropped), again
// and again.
void Wrap8bitLine(const char* line, GStringVector& lines);
// The QEncoded line cut into pieces of at most 75 characters plus a soft
// break "=", never inside an escape.
void QuotedPrintableEncodeLine(const char* line, GStringVector& lines);
// Copies source to target encoded by transfer encoding: base64 in blocks of
// 57 bytes, 8bit wrapped at 76, quoted-printable with soft breaks, any other
// encoding line by line unchanged. False when a read or write fails.
bool EncodeBody(GStream& source, GStream& target, int encoding);

// Appends the UTF-8 form of a numeric character reference. Code points
// 128..160 stand for the windows-1252 byte of that value.
void AppendCharacterReferenceUtf8(uint32_t codePoint, GStringBuffer& out);
