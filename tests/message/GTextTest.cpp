#include "message/GText.h"

#include <gtest/gtest.h>

#include <string>

#include "MessageTestHelpers.h"

using msgtest::AnsiCodePageScope;

namespace {

GText Merging(const char* charset = "", const char* text = "") { return GText(charset, text, true); }

}  // namespace

TEST(GText, DefaultsAndConversion) {
  GText text;
  EXPECT_EQ(text.Charset(), "us-ascii");
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(text.Merge());
  text.Set("", "abc");
  EXPECT_EQ(text.Charset(), "us-ascii");
  text.Set("iso-8859-1", "caf\xE9");
  EXPECT_EQ(text.TextAsUtf8(), "caf\xC3\xA9");
  EXPECT_EQ(text.TextIn("ISO-8859-1"), "caf\xE9");  // same charset, fits: unchanged
  EXPECT_EQ(text.TextAsAscii(), "caf?");
  text.Reset();
  EXPECT_EQ(text.Charset(), "us-ascii");
  EXPECT_TRUE(text.IsEmpty());

  // koi8-ru converts with the koi8-r code page.
  EXPECT_EQ(GText("koi8-ru", "\xF0\xD2\xC9").TextAsUtf8(), "\xD0\x9F\xD1\x80\xD0\xB8");
  // A charset missing from the table converts with the ANSI code page.
  AnsiCodePageScope scope(1252);
  EXPECT_EQ(GText("x-unknown", "\xE9").TextAsUtf8(), "\xC3\xA9");
  EXPECT_EQ(GText("utf-8", "\xE2\x82\xAC").TextAsSystem(), "\x80");
}

// AppendTextIn adds to a text exactly what TextIn gives, a NUL in the
// bytes ending it as it ends TextIn's GString.
TEST(GText, AppendTextInAddsWhatTextInGives) {
  struct Case {
    const char* charset;
    std::string bytes;
    const char* target;
  };
  const Case cases[] = {
      {"", "plain ascii", "utf-8"},
      {"iso-8859-1", "caf\xE9", "utf-8"},
      {"iso-8859-1", "caf\xE9", "ISO-8859-1"},
      {"iso-8859-1", "caf\xE9", "us-ascii"},
      {"utf-8", "\xE2\x82\xAC ok", "utf-8"},
      {"utf-8", "bad \xC3 byte", "utf-8"},
      {"", "raw \xE9 byte", "utf-8"},
      {"big5", "\xA4\xA4\xA4\xE5", "utf-8"},
      {"koi8-ru", "\xF0\xD2\xC9", "utf-8"},
      {"x-unknown", "\xE9", "utf-8"},
      {"iso-8859-1", std::string("a\0b\xE9", 4), "utf-8"},
      {"utf-8", std::string("a\0b", 3), "utf-8"},
      {"", "", "utf-8"},
      {"", "x", nullptr},
      // Unlabelled ASCII around the eight-byte steps, with the controls that
      // stay plain (tab, CR, LF) and those that do not, and DEL.
      {"", "1234567", "utf-8"},
      {"", "12345678", "utf-8"},
      {"", "123456789abcdefgh", "utf-8"},
      {"", "tab\there\r\nand on past eight", "utf-8"},
      {"", "bell \x07 in the middle of a run", "utf-8"},
      {"", "1234567\x1f", "utf-8"},
      {"", "del \x7f byte", "utf-8"},
      {"", "12345678\x80", "utf-8"},
      {"US-ASCII", "labelled plain text", "utf-8"},
      {"us-ascii", "labelled \xC3\xA9 bytes", "utf-8"},
      // Valid UTF-8 of every length, characters across the eight-byte steps.
      {"utf-8", "1234567\xC3\xA9 after", "utf-8"},
      {"utf-8", "123456\xE2\x82\xAC 12345678", "utf-8"},
      {"utf-8", "\xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF", "utf-8"},
      {"utf-8", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", "utf-8"},
      {"utf-8", "\xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD", "utf-8"},
      // U+0080..U+00A0 are valid but do not fit; U+00A1 does.
      {"utf-8", "x\xC2\x80y", "utf-8"},
      {"utf-8", "no-break\xC2\xA0space", "utf-8"},
      {"utf-8", "\xC2\xA1ok", "utf-8"},
      // Cut-off sequences, at the end and inside.
      {"utf-8", "abc\xC3", "utf-8"},
      {"utf-8", "abc\xE2\x82", "utf-8"},
      {"utf-8", "abc\xF0\x9F\x98", "utf-8"},
      {"utf-8", "\xE2\x82 x \xF0\x9F x", "utf-8"},
      // Overlong forms, surrogates, beyond U+10FFFF, stray bytes.
      {"utf-8", "\xC0\x80", "utf-8"},
      {"utf-8", "\xC1\xBF", "utf-8"},
      {"utf-8", "\xE0\x80\x80", "utf-8"},
      {"utf-8", "\xE0\x9F\xBF", "utf-8"},
      {"utf-8", "\xF0\x80\x80\x80", "utf-8"},
      {"utf-8", "\xF0\x8F\xBF\xBF", "utf-8"},
      {"utf-8", "\xED\xA0\x80", "utf-8"},
      {"utf-8", "\xED\xBF\xBF", "utf-8"},
      {"utf-8", "\xF4\x90\x80\x80", "utf-8"},
      {"utf-8", "\xF5\x80\x80\x80", "utf-8"},
      {"utf-8", "\xFE\xFF", "utf-8"},
      {"utf-8", "\x80\xBF lone", "utf-8"},
      {"utf-8", "\xC3\xA9\xA9", "utf-8"},
      // Other spellings of the names, and other targets.
      {"UTF-8", "caf\xC3\xA9", "utf-8"},
      {"Utf-8", "caf\xC3\xA9", "UTF-8"},
      {"utf8", "caf\xC3\xA9", "utf-8"},
      {"utf-8", "caf\xC3\xA9", "utf8"},
      {"utf-8", "caf\xC3\xA9", "iso-8859-1"},
      {"utf-8", "caf\xC3\xA9", "us-ascii"},
      {"", "plain", "utf-"},
      {"", "plain", "utf-88"},
      // Other charsets.
      {"windows-1252", "\x80 \x93quoted\x94", "utf-8"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "utf-8"},
      {"shift_jis", "\x82\xB1\x82\xF1", "utf-8"},
      {"euc-kr", "\xC7\xD1\xB1\xDB", "utf-8"},
      {"iso-2022-jp", "\x1B$B$3$s\x1B(B", "utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " -> " + (c.target != nullptr ? c.target : "(null)") + ": " + c.bytes);
    GText text;
    text.Set(c.charset, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    std::string out = "before:";
    text.AppendTextIn(c.target, out);
    EXPECT_EQ(out, std::string("before:") + text.TextIn(c.target).Buffer());
  }
}

// The same over every lead byte with every second byte, and three- and
// four-byte forms around the edges of their later bytes, after ASCII of
// each length below eight: nothing AppendTextIn takes as it is differs
// from what TextIn gives.
TEST(GText, AppendTextInAddsWhatTextInGivesForEveryLeadByte) {
  const unsigned char tails[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xA1, 0xBF, 0xC0, 0xFF};
  int differences = 0;
  auto check = [&differences](const std::string& bytes) {
    GText text;
    text.Set("utf-8", bytes.data(), static_cast<int32_t>(bytes.size()));
    std::string out;
    text.AppendTextIn("utf-8", out);
    if (out != text.TextIn("utf-8").Buffer() && ++differences <= 5) {
      std::string hex;
      for (const char c : bytes) hex += std::to_string(static_cast<unsigned char>(c)) + " ";
      ADD_FAILURE() << hex;
    }
  };
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 1; second <= 0xFF; ++second) {
      std::string bytes(static_cast<size_t>((lead + second) % 8), 'a');
      bytes += static_cast<char>(lead);
      bytes += static_cast<char>(second);
      check(bytes);
      if (lead < 0xE0 || lead > 0xF7) continue;
      for (const unsigned char third : tails) {
        check(bytes + static_cast<char>(third));
        if (lead < 0xF0) continue;
        check(bytes + static_cast<char>(third) + '\x80');
        check(bytes + static_cast<char>(third) + 'A');
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(GText, FitsInItsTwoRules) {
  // Text in another charset fits when its characters exist in the target.
  EXPECT_TRUE(GText("iso-8859-1", "caf\xE9").FitsIn("utf-8"));
  EXPECT_FALSE(GText("iso-8859-1", "caf\xE9").FitsIn("koi8-r"));
  EXPECT_TRUE(GText("us-ascii", "\xF0").FitsIn("koi8-r"));  // unlabelled bytes as they are
  EXPECT_TRUE(GText("utf-8", "plain text").FitsIn("us-ascii"));
  EXPECT_FALSE(GText("utf-8", "tab\there").FitsIn("us-ascii"));  // only bytes 32..126
  EXPECT_TRUE(GText("utf-8", "tab\there").FitsIn("utf-8"));
  EXPECT_FALSE(GText("us-ascii", "abc").FitsIn("x-unknown"));  // not in the table
  EXPECT_TRUE(GText("iso-8859-1", "caf\xE9").FitsIn("iso-8859-1"));
  EXPECT_FALSE(GText("iso-8859-1", "\xA0").FitsIn("iso-8859-1"));  // U+00A0
  EXPECT_FALSE(GText("utf-8", "caf\xE9").FitsIn("utf-8"));         // does not round-trip
}

TEST(GText, AppendMergesCharsets) {
  AnsiCodePageScope scope(1252);
  // Rule 1: an empty us-ascii receiver takes the other's charset.
  GText a = Merging();
  a.Append(GText("iso-8859-1", "caf\xE9"));
  EXPECT_EQ(a.Charset(), "iso-8859-1");
  EXPECT_EQ(a.Text(), "caf\xE9");

  // Rule 2: raw 8-bit "us-ascii" text that fits the system charset is
  // relabelled as it; rule 3 then moves the receiver there too.
  GText b = Merging("utf-8", "x");
  b.Append(GText("us-ascii", "\xE9"));
  EXPECT_EQ(b.Charset(), "windows-1252");
  EXPECT_EQ(b.Text(), "x\xE9");

  // Rule 3: the other's charset when the receiver fits it...
  GText c = Merging("us-ascii", "abc");
  c.Append(GText("iso-8859-1", "\xE9"));
  EXPECT_EQ(c.Charset(), "iso-8859-1");
  EXPECT_EQ(c.Text(), "abc\xE9");
  GText u = Merging("iso-8859-1", "caf\xE9");
  u.Append(GText("utf-8", "\xE2\x82\xAC"));
  EXPECT_EQ(u.Charset(), "utf-8");
  EXPECT_EQ(u.Text(), "caf\xC3\xA9\xE2\x82\xAC");
  // ...else the system charset when both texts fit it...
  GText d = Merging("iso-8859-1", "caf\xE9");
  d.Append(GText("koi8-r", "abc"));
  EXPECT_EQ(d.Charset(), "windows-1252");
  EXPECT_EQ(d.Text(), "caf\xE9" "abc");
  // (a character the common charset lacks never turns into "?")
  GText k = Merging("iso-8859-1", "caf\xE9");
  k.Append(GText("koi8-r", "\xF0"));
  EXPECT_EQ(k.Charset(), "utf-8");
  EXPECT_EQ(k.Text(), "caf\xC3\xA9\xD0\x9F");
  // ...else utf-8.
  GText e = Merging("utf-8", "\xD0\x90");  // Cyrillic A: neither Greek nor windows-1252
  e.Append(GText("iso-8859-7", "\xE1"), true);  // Greek alpha, in front
  EXPECT_EQ(e.Charset(), "utf-8");
  EXPECT_EQ(e.Text(), "\xCE\xB1\xD0\x90");

  // Without the merge flag the other's text is converted, the charset stays.
  GText f("iso-8859-1", "a");
  f.Append(GText("utf-8", "\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(f.Charset(), "iso-8859-1");
  EXPECT_EQ(f.Text(), "a\xE9?");
}

TEST(GText, RawEightBitTextOnAUtf8SystemIsNotLost) {
  AnsiCodePageScope scope(65001);
  GText raw = Merging();
  raw.Append(GText("us-ascii", "Gr\xFC\xDF"));  // Latin-1 bytes, not UTF-8
  EXPECT_EQ(raw.Charset(), "windows-1252");
  EXPECT_EQ(raw.TextAsUtf8(), "Gr\xC3\xBC\xC3\x9F");
  GText utf8 = Merging();
  utf8.Append(GText("us-ascii", "Gr\xC3\xBC\xC3\x9F"));
  EXPECT_EQ(utf8.Charset(), "utf-8");
}

TEST(GText, DecodesEncodedWords) {
  AnsiCodePageScope scope(1252);
  struct Case {
    const char* raw;
    const char* utf8;
  } cases[] = {
      // RFC 2047, section 8.
      {"(=?ISO-8859-1?Q?a?=)", "(a)"},
      {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=\t =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
      {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
      {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>", "Keld J\xC3\xB8rn Simonsen <keld@dkuug.dk>"},
      {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>", "Andr\xC3\xA9 Pirard <PIRARD@vm1.ulg.ac.be>"},
      {"Subject: =?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?= =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
       "Subject: If you can read this you understand the example."},
      // Two base64 words in utf-8 separated by one space join.
      {"=?utf-8?B?w6A=?= =?utf-8?B?w6g=?=", "\xC3\xA0\xC3\xA8"},
      // Text between words is kept as it stands.
      {"=?utf-8?Q?Caf=C3=A9?= and =?utf-8?q?bar?=", "Caf\xC3\xA9 and bar"},
      // Malformed or unterminated words stay as they are; later words decode.
      {"Hello =?utf-8?Q?abc", "Hello =?utf-8?Q?abc"},
      {"a =?utf-8?X?abc?= =?utf-8?Q?b?=", "a =?utf-8?X?abc?= b"},
      {"=?utf-8", "=?utf-8"},
      {"x=?", "x=?"},
      // A decoded NUL becomes a space; an "=" without hex digits stays.
      {"=?utf-8?Q?a=00b?= =?utf-8?B?YQBi?=", "a ba b"},
      {"=?utf-8?Q?100=ZZ?=", "100=ZZ"},
      {"=?utf-8*it?Q?ciao?=", "ciao"},
      {"=?utf-8?Q?" "?=", ""},
      // An unknown charset converts with the ANSI code page (1252 here).
      {"=?x-unknown?Q?=E9t=E9?=", "\xC3\xA9t\xC3\xA9"},
      // A character split between adjacent words of one charset is decoded
      // whole, in Q and B words, folded or not, the charset in any case.
      {"=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=", "caf\xC3\xA9"},
      {"=?utf-8?B?4oI=?=\t=?UTF-8?B?rA==?= x", "\xE2\x82\xAC x"},
      {"=?utf-8?B?8J+Y?= =?utf-8?q?=80?=", "\xF0\x9F\x98\x80"},
      {"=?Shift_JIS?B?kw==?= =?shift_jis?B?+g==?=", "\xE6\x97\xA5"},
      // Not adjacent (text between) or another charset: decoded apart.
      {"=?utf-8?Q?=C3?= - =?utf-8?Q?=A9?=", "\xEF\xBF\xBD - \xEF\xBF\xBD"},
      // Charset aliases decode like the names of the table.
      {"=?latin1?Q?J=F6rg?= =?cp1252?Q?=80?=", "J\xC3\xB6rg\xE2\x82\xAC"},
      {"=?ISO_8859-1?Q?=E9?= =?us?Q?a?= =?utf8?Q?=C3=A8?=", "\xC3\xA9" "a\xC3\xA8"},
      {"=?GBK?B?1tA=?=", "\xE4\xB8\xAD"},
  };
  int row = 0;
  for (const Case& c : cases) {
    GText text;
    text.DecodeEncodedWords(c.raw);
    EXPECT_EQ(std::string(text.TextAsUtf8().Buffer()), c.utf8) << "row " << row << ": " << c.raw;
    ++row;
  }
  GText word;
  word.DecodeEncodedWords("Re: =?utf-8?B?w6A=?=");
  EXPECT_EQ(word.Charset(), "utf-8");
  word.DecodeEncodedWords("plain");
  EXPECT_EQ(word.Charset(), "us-ascii");
}

// A counted run of a longer text decodes as the same bytes on their own
// would: nothing past the run is read, even where it would complete an
// encoded word, and a NUL inside the run ends it.
TEST(GText, DecodesACountedRunAsTheBytesOnTheirOwn) {
  AnsiCodePageScope scope(1252);
  struct Case {
    const char* text;
    size_t count;
  } cases[] = {
      {"=?utf-8?Q?abc?=, more", 15},
      {"=?utf-8?Q?abc?=, more", 14},  // the "=" of "?=" left out
      {"=?utf-8?Q?abc?=", 9},         // cut after the "?" before the encoding
      {"=?utf-8?Qabc", 8},            // cut after the encoding letter
      {"=?utf-8?B?w6A=?= =?utf-8?B?w6g=?= tail", 16},
      {"=?utf-8?B?w6A=?= =?utf-8?B?w6g=?= tail", 33},
      {"=?iso-8859-1?Q?J=F6rg?= <j@x> =?koi8-r?B?8NLJ18XU?=", 29},
      {"Joël =?utf-8?Q?x?=", 5},
      {"plain text, more", 10},
      {"=?utf-8?Q?a\0b?=", 16},
  };
  for (const Case& c : cases) {
    std::string own(c.text, c.count);
    own = own.c_str();  // a NUL ends the run
    GText whole;
    whole.SetMerge(true);
    whole.DecodeEncodedWords(own.c_str());
    GText run;
    run.SetMerge(true);
    run.DecodeEncodedWords(c.text, c.count);
    EXPECT_EQ(run.Charset(), whole.Charset()) << c.text << " / " << c.count;
    EXPECT_EQ(std::string(run.Text().Buffer()), std::string(whole.Text().Buffer())) << c.text << " / " << c.count;
  }
}

TEST(GText, EncodedHeaderText) {
  EXPECT_EQ(GText("utf-8", "plain subject").EncodedHeaderText(), "plain subject");
  GText text("iso-8859-1", "Caf\xE9_? ok=1");
  GString encoded = text.EncodedHeaderText();
  EXPECT_EQ(encoded, "=?iso-8859-1?Q?Caf=E9=5F=3F_ok=3D1?=");
  GText back;
  back.DecodeEncodedWords(encoded);
  EXPECT_EQ(back, text);

  // However long, one word.
  std::string longText(300, '\xE9');
  GString longWord = GText("iso-8859-1", longText.c_str()).EncodedHeaderText();
  EXPECT_EQ(longWord.Length(), 300 * 3 + 17);
  EXPECT_TRUE(longWord.StartsWith("=?iso-8859-1?Q?=E9"));
  EXPECT_TRUE(longWord.EndsWith("=E9?="));
}
