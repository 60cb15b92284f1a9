// The filter input of a stored message file: header, body text, attachment names.
#include <gtest/gtest.h>

#include <string>

#include "message/GInternetMessage.h"
#include "message/MessageText.h"
#include "tests/config/ConfigTestHelpers.h"

namespace {

using configtest::TempFolder;

// A plain copy of everything one ReadFilterInput call hands back, so the checks can compare
// std::string and std::vector values.
struct Read {
  bool ok;
  std::string body;
  std::vector<std::string> names;
  std::string subject;
  int32_t size;
};

// Writes the bytes to 1.eml in a fresh temporary folder and reads them through ReadFilterInput
// with the given body bound. It then copies the result flag, body, attachment names, subject as
// UTF-8 and message size into a Read. The folder exists only during this call.
Read ReadMessage(const std::string& bytes, int32_t maxBytes) {
  TempFolder folder;
  const std::string path = folder / "1.eml";
  configtest::WriteFile(path, bytes);
  GInternetMessage m;
  GString body, error;
  GStringVector names;
  Read r;
  r.ok = ReadFilterInput(path.c_str(), m, body, names, maxBytes, error);
  r.body = body.Buffer();
  for (int32_t i = 0; i < names.Count(); ++i) r.names.push_back(names.At(i));
  r.subject = m.subject.TextAsUtf8().Buffer();
  r.size = m.size;
  return r;
}

TEST(FilterInput, TextPartsDecodedAttachmentsNamed) {
  const std::string mime =
      "Subject: =?iso-8859-1?q?caf=E9?=\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "preamble\r\n--b\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "d=E9j=E0 vu\r\n--b\r\n"
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "PGI+aGk8L2I+\r\n--b\r\n"
      "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBE\r\n--b\r\n"
      "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nsecret\r\n"
      "--b--\r\n";
  const Read all = ReadMessage(mime, 1000);
  ASSERT_TRUE(all.ok);
  // The ISO-8859-1 encoded-word subject comes back as UTF-8.
  EXPECT_EQ(all.subject, "caf\xC3\xA9");
  // The quoted-printable plain part and the base64 HTML part are decoded to UTF-8 and joined by
  // one "\n", with the HTML tags kept. The preamble, the PDF and the text part marked as an
  // attachment add nothing to the body.
  EXPECT_EQ(all.body, "d\xC3\xA9j\xC3\xA0 vu\n<b>hi</b>");
  // One name comes from the Content-Type name parameter and one from the Content-Disposition
  // filename, in message order.
  EXPECT_EQ(all.names, (std::vector<std::string>{"a.pdf", "notes.txt"}));
  // The size is the byte count of the whole stored message.
  EXPECT_EQ(all.size, static_cast<int32_t>(mime.size()));
  // The bound cuts between characters, and the names still come.
  const Read cut = ReadMessage(mime, 2);
  ASSERT_TRUE(cut.ok);
  // With a bound of 2, "d" takes 1 byte and the next "é" needs 2 more, which would make 3, so only
  // "d" is kept.
  EXPECT_EQ(cut.body, "d");
  EXPECT_EQ(cut.names.size(), 2u);
  // A bound of 0 gives an empty body.
  const Read none = ReadMessage(mime, 0);
  EXPECT_EQ(none.body, "");

  const Read plain = ReadMessage("Subject: x\r\n\r\nline one\r\nline two\r\n\r\n", 100);
  ASSERT_TRUE(plain.ok);
  // A single-part message without Content-Type keeps its CRLF line ends inside the body, but the
  // trailing line breaks are dropped.
  EXPECT_EQ(plain.body, "line one\r\nline two");
  EXPECT_TRUE(plain.names.empty());
}

TEST(FilterInput, AMissingFileIsAnError) {
  GInternetMessage m;
  GString body("old"), error;
  GStringVector names;
  // The read fails for a file that cannot be opened, sets the error and empties the body that held
  // "old".
  EXPECT_FALSE(ReadFilterInput("/nonexistent/orbel/1.eml", m, body, names, 100, error));
  EXPECT_FALSE(error.IsEmpty());
  EXPECT_EQ(body, "");
}

}  // namespace
