/*
 * Checks the hex, Q, base64, uuencode and quoted-printable helpers of the encodings module against
 * the exact bytes each must produce, including for truncated and malformed input. Line decoders
 * are fed one line at a time. DecodeBodyLine and FlushBodyCarry are tested together, because
 * base64 characters left over from one line are carried into the next call and only the flush
 * decodes what remains. The encoders are checked for their line-length limits and by decoding
 * their output back. EncodeBody is also fed through a MemoryStream that hands out a few bytes per
 * read.
 */
#include "message/Encodings.h"

#include <gtest/gtest.h>

#include <string>

#include "MessageTestHelpers.h"
#include "foundation/GStringVector.h"

using msgtest::MemoryStream;

namespace {

// Copies by Length rather than up to the first NUL, so decoded zero bytes, like the one from
// "Zm9v!!!!", survive the comparison.
std::string Str(const GStringBuffer& b) { return std::string(b.Buffer(), static_cast<size_t>(b.Length())); }

// Decodes the whole text in one call, so the rows below show how the decoder finishes short or
// invalid groups at the very end.
std::string Base64Decoded(const std::string& text) {
  GStringBuffer out;
  Base64Decode(text.data(), text.size(), out);
  return Str(out);
}

// Takes a line without its line end; the expectations show the decoder appending CRLF itself
// unless the line ends in a soft break or a cut-off escape.
std::string QpLine(const std::string& line) {
  GStringBuffer out;
  QuotedPrintableDecodeLine(line.data(), line.size(), out);
  return Str(out);
}

std::vector<std::string> Lines(const GStringVector& v) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < v.Count(); ++i) lines.emplace_back(v.At(i));
  return lines;
}

}  // namespace

// Values outside 0 to 15 map to '*', and HexValue accepts both cases but gives 0 for a non-hex
// character. QEncode writes "=", tab, high bytes and 0x7F as "=" plus two uppercase hex digits,
// and leaves "~" and space as they are.
TEST(Encodings, HexAndQEncode) {
  EXPECT_EQ(HexDigit(0), '0');
  EXPECT_EQ(HexDigit(11), 'B');
  EXPECT_EQ(HexDigit(16), '*');
  EXPECT_EQ(HexDigit(-1), '*');
  EXPECT_EQ(HexValue('f'), 15);
  EXPECT_EQ(HexValue('F'), 15);
  EXPECT_EQ(HexValue('g'), 0);
  EXPECT_EQ(QEncode("a=b\tc\xE9~\x7F "), "a=3Db=09c=E9~=7F ");
  EXPECT_EQ(QEncode(""), "");
}

TEST(Encodings, Base64) {
  // Each pair must round-trip: encoding pads the last group with "=" to four characters, and
  // decoding that padded text gives back the input.
  const char* vectors[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    GStringBuffer encoded;
    Base64Encode(v[0], std::strlen(v[0]), encoded);
    EXPECT_EQ(Str(encoded), v[1]);
    EXPECT_EQ(Base64Decoded(v[1]), v[0]);
  }
  // These rows fix the exact bytes produced for truncated groups and for characters outside the
  // alphabet, including "=" and space in the middle of a group; a lone character still yields one
  // byte.
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"Zg", "f"},                          // a short last group reads as padded
      {"Zm8", "fo"},
      {"Z", "d"},                           // the first byte always comes
      {"Zm9v!!!!", std::string("foo\0", 4)},  // outside the alphabet counts as pad
      {"Zm=v", "f/"},                       // the third byte follows the fourth character
      {"Zm 9", "f="},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decoded(c.text), c.bytes) << "row " << row;
    ++row;
  }
}

// The first character is the byte count. Decoding emits no more than that many bytes even when the
// groups hold more, and no more than the groups hold when the count is larger, as the "M" row
// shows.
TEST(Encodings, UuencodeLines) {
  auto decode = [](const std::string& line) {
    GStringBuffer out;
    UudecodeLine(line.data(), line.size(), out);
    return Str(out);
  };
  EXPECT_EQ(decode("#0V%T"), "Cat");
  EXPECT_EQ(decode("\"0V$ "), "Ca");   // the count stops the padding bytes
  EXPECT_EQ(decode("\"0V$`"), "Ca");   // "`" stands for a zero
  EXPECT_EQ(decode("`"), "");
  EXPECT_EQ(decode("M0V%T"), "Cat");   // a count larger than the groups hold
  EXPECT_EQ(decode(""), "");
}

// An invalid escape such as "=ZZ" is copied literally and keeps the CRLF. A trailing "=" (soft
// break) or a cut-off escape at the end suppresses the CRLF.
TEST(Encodings, QuotedPrintableLines) {
  const char* cases[][2] = {
      {"abc", "abc\r\n"},
      {"abc=", "abc"},           // soft break
      {"a=3Db", "a=b\r\n"},
      {"caf=E9", "caf\xE9\r\n"},  // the last escape ends the line: CRLF follows
      {"caf=e9", "caf\xE9\r\n"},
      {"a=3D=", "a="},
      {"x=4", "x"},              // "=" and one character at the end are dropped
      {"100=ZZ%", "100=ZZ%\r\n"},
      {"=", ""},
      {"", "\r\n"},
  };
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(QpLine(c[0]), c[1]) << "row " << row;
    ++row;
  }
}

// DecodeBodyLine decodes only whole four-character groups of each line and keeps the rest in carry
// for the next call. The 120 bytes encode to 160 characters, so the first 77 give 19 groups, which
// is 57 bytes, and one character is carried; the surrounding spaces add nothing.
TEST(Encodings, Base64BodyCarriesPartialGroups) {
  std::string data;
  for (int i = 0; i < 120; ++i) data.push_back(static_cast<char>(i * 7));
  GStringBuffer encoded;
  Base64Encode(data.data(), data.size(), encoded);
  std::string text = Str(encoded);  // 160 characters
  // Lines of 77 and 83 characters: the first decodes 76 and carries one.
  std::string first = "  " + text.substr(0, 77) + "  ";
  // The carried character plus these 83 make 84, which is 21 groups and the remaining 63 bytes;
  // the trailing "!" must add nothing for the final comparison to hold.
  std::string second = text.substr(77) + "!";
  GString carry;
  GStringBuffer out;
  DecodeBodyLine(kEncodingBase64, first.data(), first.size(), carry, out);
  EXPECT_EQ(out.Length(), 57);
  EXPECT_EQ(carry, text.substr(76, 1).c_str());
  // The final equality with data shows this line contributes no bytes and leaves the carry intact.
  DecodeBodyLine(kEncodingBase64, "*skipped", 8, carry, out);
  DecodeBodyLine(kEncodingBase64, second.data(), second.size(), carry, out);
  EXPECT_EQ(carry, "");
  EXPECT_EQ(Str(out), data);

  // A part that ends with characters carried decodes them as a short group.
  carry = "Zm8";
  GStringBuffer tail;
  FlushBodyCarry(carry, tail);
  EXPECT_EQ(Str(tail), "fo");
  EXPECT_TRUE(carry.IsEmpty());

  // Other encodings ignore carry: a 7bit line gets CRLF appended, while a uuencoded line appends
  // only its decoded bytes.
  GStringBuffer plain;
  DecodeBodyLine(kEncoding7bit, "text", 4, carry, plain);
  DecodeBodyLine(kEncodingUuencode, "#0V%T", 5, carry, plain);
  EXPECT_EQ(Str(plain), "text\r\nCat");
}

// EncodeBody must emit one line for every 57 input bytes, which is 76 characters plus CRLF. For
// 120 bytes that gives lines for 57, 57 and 6 bytes, the same whether the source returns
// everything in one read or 5 bytes per read.
TEST(Encodings, BodyEncodingBase64AndEightBit) {
  std::string data(120, 'x');
  for (size_t drip : {size_t(0), size_t(5)}) {
    MemoryStream source(data, drip);
    MemoryStream target;
    ASSERT_TRUE(EncodeBody(source, target, kEncodingBase64));
    std::string expected;
    for (size_t at = 0; at < data.size(); at += 57) {
      GStringBuffer line;
      Base64Encode(data.data() + at, std::min<size_t>(57, data.size() - at), line);
      expected += Str(line) + "\r\n";
    }
    EXPECT_EQ(target.written, expected) << "drip " << drip;
    EXPECT_EQ(target.written.find("\r\n"), 76u);
  }

  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  GStringVector lines;
  // Lines break at spaces, stay within 76 characters and drop only the breaking space. The "broke
  // too early" check requires that adding the next word and its space to a line would reach at
  // least 76.
  Wrap8bitLine(words.c_str(), lines);
  std::string joined;
  std::vector<std::string> pieces = Lines(lines);
  ASSERT_GT(pieces.size(), 2u);
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].size(), 76u);
    if (i + 1 < pieces.size()) {
      EXPECT_GE(pieces[i].size() + pieces[i + 1].find(' ') + 1, 76u) << "broke too early";
    }
    joined += pieces[i] + " ";
  }
  EXPECT_EQ(joined, words + " ");  // only the breaking spaces were dropped
  lines.RemoveAll();
  // A line starting with "> " is kept whole, as is a line with no space to break at.
  std::string quoted = "> " + words;
  Wrap8bitLine(quoted.c_str(), lines);
  EXPECT_EQ(Lines(lines), std::vector<std::string>{quoted});
  lines.RemoveAll();
  std::string unbreakable(100, 'y');
  Wrap8bitLine(unbreakable.c_str(), lines);
  EXPECT_EQ(Lines(lines), std::vector<std::string>{unbreakable});

  // With 8bit, LF becomes CRLF, and the long line is wrapped, so the words no longer appear as one
  // unbroken run.
  MemoryStream source("short\n" + words + "\n", 3);
  MemoryStream target;
  ASSERT_TRUE(EncodeBody(source, target, kEncoding8bit));
  EXPECT_EQ(target.written.substr(0, 7), "short\r\n");
  EXPECT_EQ(target.written.find(words), std::string::npos);
}

// Shifting the run of 'a' by 0 to 5 moves the 76-character cut across every position of the
// escapes that follow. Each piece but the last must end in the soft-break "=" without an escape
// cut short before it, and decoding the pieces must give back the line plus CRLF.
TEST(Encodings, QuotedPrintableSoftBreaksNeverSplitAnEscape) {
  // Escapes placed so that one starts at each position around the cut.
  for (int shift = 0; shift < 6; ++shift) {
    std::string line(70 + shift, 'a');
    for (int i = 0; i < 30; ++i) line += "\xE9 b=";
    GStringVector pieces;
    QuotedPrintableEncodeLine(line.c_str(), pieces);
    std::vector<std::string> lines = Lines(pieces);
    ASSERT_GT(lines.size(), 1u);
    std::string decoded;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), 76u) << "shift " << shift;
      if (i + 1 < lines.size()) {
        ASSERT_EQ(lines[i].back(), '=');
        // Nothing but the soft break may stand in the last two places as "=".
        std::string body = lines[i].substr(0, lines[i].size() - 1);
        size_t lastEscape = body.rfind('=');
        if (lastEscape != std::string::npos) {
          EXPECT_LE(lastEscape + 3, body.size()) << "shift " << shift;
        }
      }
      decoded += QpLine(lines[i]);
    }
    EXPECT_EQ(decoded, line + "\r\n") << "shift " << shift;
  }
}

// Code points 0x80 to 0x9F are read as windows-1252 bytes, other values are written as UTF-8, and
// 0x110000, beyond Unicode, appends nothing.
TEST(Encodings, NumericCharacterReferences) {
  struct Case {
    uint32_t codePoint;
    const char* utf8;
  } cases[] = {{65, "A"},
               {0x80, "\xE2\x82\xAC"},  // the windows-1252 byte 0x80 is the euro sign
               {0x9F, "\xC5\xB8"},
               {160, "\xC2\xA0"},
               {0xE9, "\xC3\xA9"},
               {0x20AC, "\xE2\x82\xAC"},
               {0x1F600, "\xF0\x9F\x98\x80"},
               {0x110000, ""}};
  for (const Case& c : cases) {
    GStringBuffer out;
    AppendCharacterReferenceUtf8(c.codePoint, out);
    EXPECT_EQ(Str(out), c.utf8) << c.codePoint;
  }
}
