#include "message/Charsets.h"

#include <gtest/gtest.h>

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

}  // namespace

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
