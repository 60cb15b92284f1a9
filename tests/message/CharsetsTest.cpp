#include "message/Charsets.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "MessageTestHelpers.h"
#include "platform/CodePage.h"

using msgtest::AnsiCodePageScope;

namespace {

std::u16string Widen(uint32_t codePage, const std::string& bytes) {
  std::u16string wide;
  EXPECT_TRUE(platform::MultiByteToWide(codePage, bytes.data(), bytes.size(), wide));
  return wide;
}

std::string Narrow(uint32_t codePage, const std::u16string& wide, bool* usedDefault = nullptr) {
  std::string bytes;
  EXPECT_TRUE(platform::WideToMultiByte(codePage, wide.data(), wide.size(), bytes, usedDefault));
  return bytes;
}

// One byte converted by iconv itself: its UTF-8 form, or "" when iconv
// refuses it.
std::string IconvByteToUtf8(const char* name, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", name);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "";
  return std::string(out, static_cast<size_t>(outPtr - out));
}

std::string IconvUtf8ToPage(const char* name, const std::string& utf8) {
  iconv_t cd = iconv_open(name, "UTF-8");
  char out[8];
  char* inPtr = const_cast<char*>(utf8.data());
  char* outPtr = out;
  size_t inLeft = utf8.size();
  size_t outLeft = sizeof out;
  size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "";
  return std::string(out, static_cast<size_t>(outPtr - out));
}

}  // namespace

// One-byte code pages convert and fit through tables learnt per thread: each
// byte, and a text of all of them, must give what iconv gives.
TEST(CodePage, OneBytePagesMatchIconvForEveryByte) {
  const uint32_t pages[] = {20866, 1251, 28592, 28595, 28605, 874, 1250, 1257};
  for (uint32_t page : pages) {
    const char* name = platform::CodePageIconvName(page);
    ASSERT_NE(name, nullptr);
    std::string all;
    std::string allUtf8;
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const std::string utf8 = IconvByteToUtf8(name, byte);
      const std::string expected = utf8.empty() ? "\xEF\xBF\xBD" : utf8;
      std::string converted;
      ASSERT_TRUE(platform::ConvertCodePage(page, 65001, reinterpret_cast<const char*>(&byte), 1, converted));
      EXPECT_EQ(converted, expected) << name << " byte " << b;
      // Fits: a character outside U+0080..U+00A0 that converts back to the byte.
      std::u16string wide = Widen(65001, expected);
      const bool c1 = wide.size() == 1 && wide[0] >= 0x80 && wide[0] <= 0xA0;
      const bool fits = !utf8.empty() && !c1 && IconvUtf8ToPage(name, utf8) == std::string(1, static_cast<char>(byte));
      EXPECT_EQ(platform::FitsCodePage(page, reinterpret_cast<const char*>(&byte), 1), fits) << name << " byte " << b;
      all.push_back(static_cast<char>(byte));
      allUtf8 += expected;
    }
    std::string converted;
    ASSERT_TRUE(platform::ConvertCodePage(page, 65001, all.data(), all.size(), converted));
    EXPECT_EQ(converted, allUtf8) << name;
    EXPECT_EQ(Widen(page, all), Widen(65001, allUtf8)) << name;
  }
}

// Printable ASCII fits the ASCII-compatible code pages at once; what holds
// other bytes, and the code pages with a shift state, still take the round
// trip.
TEST(CodePage, AsciiRunsFitCompatiblePagesOnly) {
  std::string printable;
  for (int b = 32; b < 127; ++b) printable.push_back(static_cast<char>(b));
  struct Case {
    uint32_t codePage;
    std::string bytes;
    bool fits;
  } cases[] = {
      {932, printable, true},   {936, printable, true},    {949, printable, true},  {950, printable, true},
      {50220, printable, true}, {51932, printable, true},  {51949, printable, true}, {20866, printable, true},
      {932, "a\tb", true},      {932, "ab\x82", false},    {65000, "a+b", false},    {50220, "a\x1B$Bb", false},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FitsCodePage(c.codePage, c.bytes.data(), c.bytes.size()), c.fits) << "row " << row;
    ++row;
  }
}

TEST(CodePage, AppendConvertedKeepsWhatWasThere) {
  std::string out = "head:";
  EXPECT_TRUE(platform::AppendConverted(20866, 65001, "\xF0\xD2", 2, out));
  EXPECT_EQ(out, "head:\xD0\x9F\xD1\x80");
  EXPECT_TRUE(platform::AppendConverted(65001, 65001, "\xC3\xA9\xFF", 3, out));
  EXPECT_EQ(out, "head:\xD0\x9F\xD1\x80\xC3\xA9\xEF\xBF\xBD");
  EXPECT_FALSE(platform::AppendConverted(12345, 65001, "x", 1, out));
  EXPECT_EQ(out, "head:\xD0\x9F\xD1\x80\xC3\xA9\xEF\xBF\xBD");
}

TEST(CodePage, ConvertsThroughUtf16WithSubstitutes) {
  // Invalid UTF-8 (a lone continuation byte, a cut sequence, an overlong form)
  // becomes U+FFFD; valid text keeps its surrogate pairs.
  EXPECT_EQ(Widen(65001, "a\x80" "b\xC3"), std::u16string(u"a\uFFFDb\uFFFD"));
  EXPECT_EQ(Widen(65001, "\xC0\xAF"), std::u16string(u"\uFFFD\uFFFD"));
  EXPECT_EQ(Widen(65001, "\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  EXPECT_EQ(Narrow(65001, u"\U0001F600\xD800"), "\xF0\x9F\x98\x80\xEF\xBF\xBD");

  // windows-1252 keeps its undefined bytes as the C1 control of that value.
  EXPECT_EQ(Widen(1252, "\x80\x81\x9F"), std::u16string(u"\u20AC\u0081\u0178"));
  EXPECT_EQ(Narrow(1252, u"\u20AC\u0178"), "\x80\x9F");

  bool usedDefault = false;
  EXPECT_EQ(Narrow(28591, u"caf\u00E9 \u20AC", &usedDefault), "caf\xE9 ?");
  EXPECT_TRUE(usedDefault);

  // Through iconv: KOI8-R, and ISO-2022-JP, whose shift state must be closed
  // before the substitute and at the end.
  EXPECT_EQ(Widen(20866, "\xF0\xD2\xC9"), std::u16string(u"\u041F\u0440\u0438"));
  std::string jis = Narrow(50220, u"\u65E5\u672C\u20AC");
  EXPECT_EQ(jis, "\x1B$BF|K\\\x1B(B?");
  EXPECT_EQ(Widen(50220, jis), std::u16string(u"\u65E5\u672C?"));

  std::string out;
  EXPECT_FALSE(platform::ConvertCodePage(12345, 65001, "x", 1, out));
}

TEST(CodePage, FitsOnlyWhatRoundTripsWithoutC1) {
  struct Case {
    uint32_t codePage;
    std::string bytes;
    bool fits;
  } cases[] = {
      {65001, "caf\xC3\xA9", true},   {65001, "caf\xE9", false},     {65001, "\xC2\x85", false},
      {65001, "\xC2\xA0", false},     {65001, "\xC2\xA1", true},     {28591, "caf\xE9", true},
      {28591, "\xA0", false},         {1252, "\x80", true},          {1252, "\x81", false},
      {20127, "abc", true},           {20127, "\xE9", false},        {20866, "\xF0\xD2", true},
      {932, "\x82\xA0", true},        {932, "\x82", false},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FitsCodePage(c.codePage, c.bytes.data(), c.bytes.size()), c.fits) << "row " << row;
    ++row;
  }
}

TEST(CodePage, AnsiCodePageIsAProcessSetting) {
  EXPECT_EQ(platform::AnsiCodePage(), platform::LocaleCodePage());
  {
    AnsiCodePageScope scope(1252);
    EXPECT_EQ(platform::AnsiCodePage(), 1252u);
    // Code page 0 converts with the ANSI code page.
    EXPECT_EQ(Widen(0, "\x80"), std::u16string(u"\u20AC"));
  }
  EXPECT_EQ(platform::AnsiCodePage(), platform::LocaleCodePage());
  EXPECT_TRUE(platform::IsCodePageInstalled(65001));
  EXPECT_FALSE(platform::IsCodePageInstalled(4242));
}

TEST(Charsets, TableHoldsTheInstalledRowsInOrder) {
  // glibc has every code page of the table, so every row is present.
  ASSERT_EQ(CharsetCount(), 34);
  EXPECT_EQ(CharsetName(0), "big5");
  EXPECT_EQ(CharsetCodePage(0), 950u);
  EXPECT_EQ(CharsetLabel(0), "#1033380#Cinese tradizionale");
  EXPECT_EQ(CharsetName(33), "windows-1258");
  EXPECT_EQ(CharsetName(34), "");
  EXPECT_EQ(CharsetCodePage(-1), 0u);
  EXPECT_EQ(CharsetLabel(99), "");

  EXPECT_EQ(CharsetIndexOf("UTF-8"), 23);
  EXPECT_EQ(CharsetIndexOf("x-unknown"), -1);
  EXPECT_EQ(CharsetCodePageOf("KOI8-RU"), 20866u);
  EXPECT_EQ(CharsetCodePageOf("x-unknown"), 0u);
  // The first row of a code page wins.
  EXPECT_EQ(CharsetName(CharsetIndexOfCodePage(20866)), "koi8-r");
  EXPECT_EQ(CharsetName(CharsetIndexOfCodePage(936)), "gb2312");
  EXPECT_EQ(CharsetIndexOfCodePage(437), -1);

  EXPECT_EQ(CharsetDisplayName(CharsetIndexOf("utf-8")), "\"#1033600#Universale (Unicode 8 bit)\" [UTF-8]");
  EXPECT_EQ(CharsetDisplayName(-5), "");
}

TEST(Charsets, SystemCharsetFollowsTheAnsiCodePage) {
  {
    AnsiCodePageScope scope(936);
    EXPECT_EQ(SystemCharset(), "gb2312");
  }
  {
    AnsiCodePageScope scope(1252);
    EXPECT_EQ(SystemCharset(), "windows-1252");
  }
  {
    AnsiCodePageScope scope(437);  // no row for it
    EXPECT_EQ(SystemCharset(), "");
  }
  AnsiCodePageScope scope(65001);
  EXPECT_EQ(SystemCharset(), "utf-8");
}

TEST(Charsets, RegisteredNamesAndAliasesFindTheirRow) {
  // Other names of a row find that row; its own name and label are unchanged.
  struct Case {
    const char* name;
    const char* row;
  } cases[] = {
      {"Shift_JIS", "shift-jis"},   {"MS_Kanji", "shift-jis"},     {"windows-31j", "shift-jis"},
      {"latin1", "iso-8859-1"},     {"ISO_8859-1", "iso-8859-1"},  {"ISO_8859-1:1987", "iso-8859-1"},
      {"iso-ir-100", "iso-8859-1"}, {"CP819", "iso-8859-1"},       {"ISO8859-1", "iso-8859-1"},
      {"cp1252", "windows-1252"},   {"CSWINDOWS1252", "windows-1252"}, {"GBK", "windows-936"},
      {"CP936", "windows-936"},     {"us", "us-ascii"},            {"ANSI_X3.4-1968", "us-ascii"},
      {"utf8", "utf-8"},            {"UTF_8", "utf-8"},            {"csUTF8", "utf-8"},
      {"l2", "iso-8859-2"},         {"greek", "iso-8859-7"},       {"latin-9", "iso-8859-15"},
      {"TIS-620", "iso-8859-11"},   {"csKOI8R", "koi8-r"},         {"EUC-CN", "gb2312"},
      {"csBig5", "big5"},           {"ujis", "euc-jp"},            {"csISO2022JP", "iso-2022-jp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t expected = CharsetIndexOf(c.row);
    ASSERT_GE(expected, 0);
    EXPECT_EQ(CharsetIndexOf(c.name), expected);
    EXPECT_STREQ(CharsetName(expected), c.row);
  }
  // The table's own names still find their own row, even where two rows
  // share a code page; names of no charset of the table find none.
  EXPECT_STREQ(CharsetName(CharsetIndexOf("GB2312")), "gb2312");
  EXPECT_STREQ(CharsetName(CharsetIndexOf("Windows-936")), "windows-936");
  EXPECT_STREQ(CharsetName(CharsetIndexOf("KOI8-RU")), "koi8-ru");
  for (const char* unknown : {"", "x-unknown", "iso-8859-16", "utf-16", "latin", "koi8-u", "iso88591x"}) {
    EXPECT_EQ(CharsetIndexOf(unknown), -1) << unknown;
  }
  EXPECT_EQ(CharsetIndexOf(std::string(200, 'a').c_str()), -1);
}

// Whether text fits another code page is answered without the full round
// trip when the target is UTF-8, and the widening iconv did last is reused:
// both must give what the plain round trip through UTF-16 gives, for valid
// and broken text, in every pair of pages, asked in any order.
TEST(CodePage, FitsThroughWideMatchesTheRoundTrip) {
  auto roundTrip = [](uint32_t from, uint32_t to, const std::string& bytes) {
    std::u16string wide;
    if (!platform::MultiByteToWide(from, bytes.data(), bytes.size(), wide)) return false;
    for (char16_t unit : wide) {
      if ((unit >= 0x80 && unit <= 0xA0) || unit == 0xFFFD) return false;
    }
    std::string narrow;
    bool usedDefault = false;
    if (!platform::WideToMultiByte(to, wide.data(), wide.size(), narrow, &usedDefault) || usedDefault) return false;
    std::u16string back;
    return platform::MultiByteToWide(to, narrow.data(), narrow.size(), back) && back == wide;
  };
  const std::string texts[] = {
      "plain",
      "J\xF6rg M\xFCller",                         // Latin-1
      "\x80 \x9F \xA0",                            // C1 and no-break space in Latin-1
      "caf\xC3\xA9 \xE2\x82\xAC",                  // UTF-8
      "caf\xC3",                                   // UTF-8 cut inside a character
      "\xED\xA0\x80",                              // UTF-8 of a lone surrogate
      "\xF0\x9F\x98\x80",                          // UTF-8 beyond the BMP
      "\xB7\xA2\xC6\xB1",                          // GB2312
      "\xA4\xA4\xA4\xE5",                          // Big5
      "\x93\xfa\x96\x7b",                          // Shift-JIS
      "\x1b$B$3$s\x1b(B",                          // ISO-2022-JP
      "+ZeVnLIqe-",                                // UTF-7
      "\xFF\xFE\xFD",
      "",
  };
  const uint32_t pages[] = {65001, 28591, 1252, 1251, 20866, 936, 950, 932, 50220, 65000, 20127, 28592};
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t from : pages) {
      for (uint32_t to : pages) {
        if (!platform::IsCodePageInstalled(from) || !platform::IsCodePageInstalled(to)) continue;
        for (const std::string& text : texts) {
          // Asked twice and after another text, so a remembered widening is
          // used only for the same bytes in the same page.
          for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(platform::FitsThroughWide(from, to, text.data(), text.size()), roundTrip(from, to, text))
                << "from " << from << " to " << to << " text " << testing::PrintToString(text);
          }
        }
      }
    }
  }
}
