// Malformed messages are read as far as they go, with a defined result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestHelpers.h"

using msgtest::AnsiCodePageScope;
using msgtest::MemoryStream;
using msgtest::Part;
using msgtest::WalkMessage;

TEST(MessageBadInput, HugeHeaders) {
  AnsiCodePageScope utf8(65001);
  // One header line of 4 MB, then a header folded over 100000 lines.
  std::string text = "Subject: " + std::string(4 << 20, 'a') + "\r\nTo: x@y.org";
  for (int i = 0; i < 100000; ++i) text += ",\r\n\tu" + std::to_string(i) + "@y.org";
  text += "\r\n\r\nbody\r\n";
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, text, 4093);
  EXPECT_EQ(m.subject.Text().Length(), 4 << 20);
  EXPECT_EQ(m.ToCount(), 100001);
  EXPECT_EQ(m.ToItem(100000).Text(), "u99999@y.org");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].body, "body\r\n");

  // A megabyte of encoded words that switch charset each time is decoded in
  // one pass, however often the charset changes.
  std::string words = "Subject: ";
  for (int i = 0; i < 20000; ++i) words += "=?utf-8?Q?=C3=A9?= x =?iso-8859-1?Q?=E9?= =?koi8-r?Q?=F0?= ";
  GText decoded;
  decoded.DecodeEncodedWords(words.c_str());
  GString utf8Text = decoded.TextAsUtf8();
  EXPECT_TRUE(utf8Text.StartsWith("Subject: \xC3\xA9 x \xC3\xA9\xD0\x9F"));
  EXPECT_GT(utf8Text.Length(), 20000 * 4);
}

TEST(MessageBadInput, BrokenEncodedWordsAndDates) {
  GInternetMessage m;
  MemoryStream in("Subject: =?utf-8?Q?never closed\r\nFrom: =?utf-8?Z?x?= <a@b.c>\r\nDate: 99 Foo 12345\r\n\r\n");
  bool end = false;
  ASSERT_TRUE(m.ParseHeader(in, end));
  EXPECT_EQ(m.subject.Text(), "=?utf-8?Q?never closed");
  EXPECT_EQ(m.from.Text(), "=?utf-8?Z?x?= <a@b.c>");
  EXPECT_EQ(m.DateValue().year, 0);
  EXPECT_EQ(m.DateValue().month, 0);
}

TEST(MessageBadInput, BoundaryThatNeverCloses) {
  const std::string text =
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
      "--b1\r\n"
      "Content-Type: multipart/alternative; boundary=b2\r\n\r\n"
      "--b2\r\n\r\ninner text\r\n"
      "--b1\r\n"  // the outer boundary ends the inner multipart that never closed
      "Content-Type: text/plain\r\n\r\nlast part\r\nruns to the end\r\n";
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, text);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[2].body, "inner text\r\n");
  EXPECT_EQ(parts[3].body, "last part\r\nruns to the end\r\n");

  // Nesting deeper than the parser follows is read as text of the innermost
  // part it follows, still to the end.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "Content-Type: multipart/mixed; boundary=n" + std::to_string(i) + "\r\n\r\n--n" +
                                        std::to_string(i) + "\r\n";
  deep += "\r\ntext\r\n";
  parts = WalkMessage(m, deep);
  ASSERT_FALSE(parts.empty());
  EXPECT_NE(parts.back().body.find("text\r\n"), std::string::npos);
}

TEST(MessageBadInput, Base64WithGarbage) {
  const std::string text =
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "Zm9v\r\n"
      "!!@@##\r\n"
      "\x01\x02\r\n"
      "*** note ***\r\n"
      "YmFy\r\n"
      "Y\r\n";
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, text);
  ASSERT_EQ(parts.size(), 1u);
  // Junk counts as pad: each group of it gives one zero byte; the lone "Y" at
  // the end is a short group.
  EXPECT_EQ(parts[0].body, std::string("foo\0\0bar`", 9));
}

TEST(MessageBadInput, ControlBytesAndEmptyParts) {
  std::string text = "Subject: a\x01\x7F\xFF\r\nContent-Type: multipart/mixed; boundary=\"\"\r\n\r\n";
  text += std::string("x\0y\r\n", 5);
  text += "--\r\n----\r\n";
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, text);
  EXPECT_FALSE(m.isMultipart);  // an empty boundary is no boundary
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].body.substr(parts[0].body.size() - 10), "--\r\n----\r\n");
}
