/*
 * Drives GInternetMessage through in-memory streams. ParseHeader reads and interprets a header
 * block, and the helper WalkMessage collects every part of a message as Part records with body,
 * class, encoding and file name. Header fields, part boundaries, decoded bodies and the lazily
 * split address lists are checked against literal inputs. Several tests repeat a parse with a drip
 * size passed to the stream and expect identical results, and failing streams must make
 * ParseHeader and ReadBody return false.
 */
#include "message/GInternetMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestHelpers.h"

using msgtest::AnsiCodePageScope;
using msgtest::MemoryStream;
using msgtest::Part;
using msgtest::WalkMessage;

namespace {

// Parses the header only and discards end, so callers check header fields alone; drip is handed to
// the stream unchanged.
bool Parse(GInternetMessage& message, const std::string& text, size_t drip = 0) {
  MemoryStream in(text, drip);
  bool end = false;
  return message.ParseHeader(in, end);
}

// Keeps only the bodies, so a whole walk can be compared in one expectation.
std::vector<std::string> Bodies(const std::vector<Part>& parts) {
  std::vector<std::string> bodies;
  for (const Part& part : parts) bodies.push_back(part.body);
  return bodies;
}

// Every header the parser interprets, plus a folded Subject, a repeated Message-ID, a quoted ";"
// in a parameter and one unknown header. The parse test counts 23 lines, including the
// continuation and the empty line, and 21 stored headers, so editing this text changes those
// numbers.
const char kFullHeader[] =
    "From: =?utf-8?Q?J=C3=B6rg?= <joerg@example.org>\r\n"
    "To: a@example.com, \"Doe, John\" <jd@example.net>\r\n"
    "CC: c@example.com\r\n"
    "X-Orbel-BCC: hidden@example.com\r\n"
    "Subject: =?iso-8859-1?Q?R=E9union?=\r\n"
    "\t =?iso-8859-1?Q?_demain?=\r\n"
    "Reply-To: reply@example.org\r\n"
    "Newsgroups: comp.lang.c\r\n"
    "Followup-To: comp.lang.c++\r\n"
    "Date: Mon, 5 Jan 2004 10:00:00 +0100\r\n"
    "Message-ID: <id1@example.org> <id1@example.org>\r\n"
    "References: <r1@x> <r2@x>\r\n"
    "In-Reply-To: <r2@x>\r\n"
    "Content-Type: text/Plain; charset=\"iso-8859-15\"; name=\"a;b.txt\"\r\n"
    "Content-Transfer-Encoding: Quoted-Printable\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Return-Receipt-To: rr@example.org\r\n"
    "Disposition-Notification-To: dn@example.org\r\n"
    "X-Priority: 2 (High)\r\n"
    "X-Orbel-Provider: Home\r\n"
    "X-Orbel-SentFolder: Sent\r\n"
    "X-Unknown:\tkept\r\n"
    "\r\n"
    "body\r\n";

}  // namespace

TEST(GInternetMessage, ParseHeaderInterpretsEveryHeader) {
  AnsiCodePageScope scope(65001);
  GInternetMessage m(7);
  MemoryStream in(kFullHeader);
  // End starts out true so the check after parsing shows that ParseHeader clears it when a body
  // follows.
  bool end = true;
  ASSERT_TRUE(m.ParseHeader(in, end));
  EXPECT_FALSE(end);
  EXPECT_EQ(m.owner, 7u);
  EXPECT_EQ(m.from.Charset(), "utf-8");
  EXPECT_EQ(m.from.Text(), "J\xC3\xB6rg <joerg@example.org>");
  EXPECT_EQ(m.to.Text(), "a@example.com, \"Doe, John\" <jd@example.net>");
  EXPECT_EQ(m.cc.Text(), "c@example.com");
  EXPECT_EQ(m.bcc.Text(), "hidden@example.com");
  EXPECT_EQ(m.subject.Charset(), "iso-8859-1");
  // The folding whitespace between the two encoded words is dropped, so the space before "demain"
  // comes from the "_" inside the second word.
  EXPECT_EQ(m.subject.Text(), "R\xE9union demain");
  EXPECT_EQ(m.replyTo, "reply@example.org");
  EXPECT_EQ(m.newsgroups, "comp.lang.c");
  EXPECT_EQ(m.followupTo, "comp.lang.c++");
  EXPECT_EQ(m.date, "Mon, 5 Jan 2004 10:00:00 +0100");
  // Only the first of the two identical ids is kept.
  EXPECT_EQ(m.messageId, "<id1@example.org>");
  EXPECT_EQ(m.references, "<r1@x> <r2@x>");
  EXPECT_EQ(m.ContentClass, GInternetMessage::kClassText);
  // The class is interpreted, but subtype keeps the case it had in the header.
  EXPECT_EQ(m.subtype, "Plain");
  EXPECT_EQ(m.charset, "iso-8859-15");
  EXPECT_EQ(m.TransferEncoding, kEncodingQuotedPrintable);
  EXPECT_EQ(m.Disposition, GInternetMessage::kAttachment);
  EXPECT_EQ(m.fileName.Text(), "report.pdf");  // the last one seen wins
  EXPECT_EQ(m.returnReceiptTo.Text(), "rr@example.org");
  EXPECT_EQ(m.dispositionNotificationTo.Text(), "dn@example.org");
  // Only the leading number counts; "(High)" is ignored.
  EXPECT_EQ(m.priority, 2);
  EXPECT_EQ(m.provider, "Home");
  EXPECT_EQ(m.sentFolder, "Sent");
  EXPECT_FALSE(m.isMultipart);
  // A header-only parse leaves lineCount at 0, and byteCount ends exactly at the first body byte.
  EXPECT_EQ(m.headerLineCount, 23);
  EXPECT_EQ(m.lineCount, 0);
  EXPECT_EQ(m.byteCount, static_cast<int32_t>(std::string(kFullHeader).find("body")));

  // The folded Subject is stored as one header, so there are 21. An index past the end gives an
  // empty name, and lookup by name ignores case.
  EXPECT_EQ(m.HeaderCount(), 21);
  EXPECT_EQ(m.HeaderName(20), "X-Unknown");
  EXPECT_EQ(m.HeaderValue(20).Text(), "kept");  // one leading tab dropped
  EXPECT_EQ(m.HeaderName(99), "");
  GText value;
  EXPECT_TRUE(m.HeaderValue("x-unknown", value));
  EXPECT_EQ(value.Text(), "kept");
  EXPECT_FALSE(m.HeaderValue("X-Missing", value));
}

// A lookup by name joins every occurrence with "\n", whatever its case. Unfolding removes the line
// break but keeps the spaces that follow it, hence two spaces before "by".
TEST(GInternetMessage, HeaderValuesByNameAreJoined) {
  GInternetMessage m;
  ASSERT_TRUE(Parse(m, "Received: from a\r\nSubject: s\r\nreceived: from b\r\n  by c\r\n\r\n"));
  GText value;
  ASSERT_TRUE(m.HeaderValue("RECEIVED", value));
  EXPECT_EQ(value.Text(), "from a\nfrom b  by c");
}

// X-Priority only takes a number, so "high" there leaves the default 3. Priority and Importance
// words map to 1 or 5, and a later Importance overrides "normal". In-Reply-To joins References in
// header order, and an id already present is not added again.
TEST(GInternetMessage, PriorityAndReferenceHeaders) {
  struct Case {
    const char* headers;
    int priority;
    const char* references;
  } cases[] = {
      {"X-Priority: 5\r\n", 5, ""},
      {"X-Priority: high\r\n", 3, ""},
      {"Priority: urgent\r\n", 1, ""},
      {"Priority: Non-Urgent\r\n", 5, ""},
      {"Priority: normal\r\nImportance: low\r\n", 5, ""},
      {"Importance: High\r\n", 1, ""},
      {"References: <a@x> <b@x>\r\nIn-Reply-To: <b@x>\r\n", 3, "<a@x> <b@x>"},
      {"References: <a@x>\r\nIn-Reply-To: <c@x>\r\n", 3, "<a@x> <c@x>"},
      {"In-Reply-To: <c@x>\r\nReferences: <a@x>\r\n", 3, "<c@x> <a@x>"},
  };
  int row = 0;
  for (const Case& c : cases) {
    GInternetMessage m;
    ASSERT_TRUE(Parse(m, std::string(c.headers) + "\r\n"));
    EXPECT_EQ(m.priority, c.priority) << "row " << row;
    EXPECT_EQ(m.references, c.references) << "row " << row;
    ++row;
  }
}

// Unfolding turns the break and tab into one space, so "Hello" and "World" stay apart. Between
// encoded words the fold vanishes, and the comma before the fold still splits To into two items,
// the first carrying the encoded word's charset.
TEST(GInternetMessage, FoldedHeadersKeepTheirWordsApart) {
  GInternetMessage m;
  ASSERT_TRUE(Parse(m,
                    "Subject: Hello\r\n\tWorld\r\n"
                    "To: =?utf-8?Q?J=C3=B6rg?=\r\n =?utf-8?Q?_M=C3=BCller?= <jm@x.de>,\r\n\tb@y.org\r\n\r\n"));
  EXPECT_EQ(m.subject.Text(), "Hello World");
  EXPECT_EQ(m.to.Text(), "J\xC3\xB6rg M\xC3\xBCller <jm@x.de>, b@y.org");
  ASSERT_EQ(m.ToCount(), 2);
  EXPECT_EQ(m.ToItem(0).Charset(), "utf-8");
}

// A first line that starts with a space means there is no header block. The whole input becomes
// one text/plain part, and no headers are stored.
TEST(GInternetMessage, NoHeaderBlock) {
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, " starts with a space\r\nsecond line\r\n");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].contentClass, GInternetMessage::kClassText);
  EXPECT_EQ(parts[0].subtype, "plain");
  EXPECT_EQ(parts[0].body, " starts with a space\r\nsecond line\r\n");
  EXPECT_TRUE(m.IsPlainText());
  EXPECT_EQ(m.HeaderCount(), 0);

  // A message that is nothing but a header, and an empty one.
  parts = WalkMessage(m, "Subject: only\r\n");
  // Header-only input still yields exactly one part, with an empty body; empty input also yields
  // one part.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].body, "");
  EXPECT_EQ(m.subject.Text(), "only");
  parts = WalkMessage(m, "");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(m.HeaderCount(), 0);
}

// A "begin" line with a three-digit mode and a file name opens an attachment whose body is the
// decoded bytes. The "`" line and "end" close it.
TEST(GInternetMessage, UuencodedMessages) {
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].encoding, kEncodingUuencode);
  EXPECT_EQ(parts[0].contentClass, GInternetMessage::kClassAttachment);
  EXPECT_EQ(parts[0].disposition, GInternetMessage::kAttachment);
  EXPECT_EQ(parts[0].fileName, "cat.txt");
  EXPECT_EQ(parts[0].body, "Cat");

  // Attachments inside a plain body split it into parts.
  parts = WalkMessage(m,
                      "Subject: files\r\n\r\nHello\r\n\r\nbegin 644 a.txt\r\n#0V%T\r\nend\r\n"
                      "Between\r\nBEGIN 600 my file.bin\r\n\"0V$`\r\nend\r\n\r\nBye\r\n");
  // Each block splits the plain body, giving text, file, text, file, text. The blank line before a
  // block stays with the text before it. "BEGIN" matches regardless of case, a file name may
  // contain spaces, and the closing text is 8bit.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(Bodies(parts), (std::vector<std::string>{"Hello\r\n\r\n", "Cat", "Between\r\n", "Ca", "\r\nBye\r\n"}));
  EXPECT_EQ(parts[1].fileName, "a.txt");
  EXPECT_EQ(parts[2].contentClass, GInternetMessage::kClassText);
  EXPECT_EQ(parts[3].fileName, "my file.bin");
  EXPECT_EQ(parts[4].encoding, kEncoding8bit);

  // Not start lines: a mode that is not three digits.
  parts = WalkMessage(m, "Subject: x\r\n\r\nbegin 64 x\r\nstart 6444 y\r\n");
  // The body stays a single part.
  ASSERT_EQ(parts.size(), 1u);
}

TEST(GInternetMessage, MultipartWalk) {
  const std::string text =
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
      "\r\n"
      "preamble\r\n"
      "--outer\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "first\r\n"
      "\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=inner\r\n"
      "\r\n"
      "--inner\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "caf=C3=A9 =\r\n"
      "ok\r\n"
      "--inner\r\n"
      "Content-Type: text/html\r\n"
      "\r\n"
      "<p>x</p>\r\n"
      "\r\n"
      "\r\n"
      "--inner--\r\n"
      "\r\n"
      "--outer  \r\n"
      "Content-Type: application/octet-stream; name=data.bin\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "AAEC\r\n"
      "Aw==\r\n"
      "--outer--\r\n"
      "epilogue\r\n";
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, text);
  // The inner multipart's preamble and epilogue are parts of the walk too; an
  // empty line right before a boundary belongs to the delimiter.
  ASSERT_EQ(parts.size(), 7u);
  // Part 2 is the multipart/alternative entry, with an empty body. The quoted-printable soft break
  // joins "caf\xC3\xA9 " and "ok", and the html keeps one of its two trailing empty lines. A
  // delimiter with trailing spaces still counts, and the outer epilogue does not appear among the
  // seven bodies.
  EXPECT_EQ(Bodies(parts), (std::vector<std::string>{"preamble\r\n", "first\r\n", "", "caf\xC3\xA9 ok\r\n",
                                                     "<p>x</p>\r\n\r\n", "", std::string("\0\1\2\3", 4)}));
  EXPECT_EQ(parts[1].charset, "utf-8");
  EXPECT_EQ(parts[2].subtype, "alternative");
  EXPECT_EQ(parts[3].encoding, kEncodingQuotedPrintable);
  EXPECT_EQ(parts[4].subtype, "html");
  EXPECT_EQ(parts[6].contentClass, GInternetMessage::kClassAttachment);
  EXPECT_EQ(parts[6].fileName, "data.bin");
  // Both flags are set even though the alternative is nested inside the mixed part.
  EXPECT_TRUE(m.isMultipart);
  EXPECT_TRUE(m.isAlternative);
  EXPECT_FALSE(m.IsPlainText());

  // The same input a few bytes per device read gives the same walk.
  for (size_t drip : {1, 2, 3, 7, 64}) {
    // Reading between 1 and 64 bytes at a time must change neither the bodies nor byteCount.
    GInternetMessage dripped;
    std::vector<Part> again = WalkMessage(dripped, text, drip);
    EXPECT_EQ(Bodies(again), Bodies(parts)) << "drip " << drip;
    EXPECT_EQ(dripped.byteCount, m.byteCount) << "drip " << drip;
  }
}

// Without a boundary parameter, a multipart type is not treated as multipart, and the delimiter
// lines stay in the single body.
TEST(GInternetMessage, MultipartWithoutBoundaryIsOnePart) {
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, "Content-Type: multipart/mixed\r\n\r\n--x\r\nbody\r\n--x--\r\n");
  EXPECT_FALSE(m.isMultipart);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].body, "--x\r\nbody\r\n--x--\r\n");
}

// Base64 lines of 70 characters do not hold whole groups, so each ReadBody call leaves fewer than
// four characters in carry. With a limit of 100, every call before the last writes at least 100
// bytes and reports its count through written, and all the calls together must rebuild the 1000
// bytes.
TEST(GInternetMessage, ReadBodyStopsAtTheLimitAndCarriesBase64) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 13 + 1));
  GStringBuffer encoded;
  Base64Encode(data.data(), data.size(), encoded);
  std::string text = "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string b64(encoded.Buffer(), static_cast<size_t>(encoded.Length()));
  for (size_t at = 0; at < b64.size(); at += 70) text += b64.substr(at, 70) + "\r\n";  // not whole groups

  GInternetMessage m;
  MemoryStream in(text);
  bool end = false;
  ASSERT_TRUE(m.ParseHeader(in, end));
  MemoryStream out;
  GString carry;
  int calls = 0;
  // The cap stops the loop if end is never set; more than five calls shows the limit really split
  // the body.
  while (!end && calls < 1000) {
    int32_t written = -1;
    size_t before = out.written.size();
    ASSERT_TRUE(m.ReadBody(in, out, end, &written, 100, &carry));
    EXPECT_EQ(static_cast<size_t>(written), out.written.size() - before);
    if (!end) {
      EXPECT_GE(written, 100);
    }
    EXPECT_LT(carry.Length(), 4);
    ++calls;
  }
  EXPECT_GT(calls, 5);
  EXPECT_EQ(out.written, data);
}

// Commas split To only outside quotes, nested comments, angle brackets and complete encoded words.
// Items are trimmed, empty ones are skipped, and each keeps the header's charset. An unterminated
// encoded word does not protect its comma.
TEST(GInternetMessage, AddressListsFollowTheirHeaders) {
  struct Case {
    const char* to;
    std::vector<std::string> items;
  } cases[] = {
      {"a@x.org", {"a@x.org"}},
      {"a@x.org, \"Doe, John\" <jd@y.net>", {"a@x.org", "\"Doe, John\" <jd@y.net>"}},
      {" ,a@x.org,,\t b@y.org ,", {"a@x.org", "b@y.org"}},
      {"\"quoted \\\" comma, still\" <q@z.com>, c@z.com", {"\"quoted \\\" comma, still\" <q@z.com>", "c@z.com"}},
      {"", {}},
      // Commas inside comments (nested too), angle brackets and encoded
      // words separate nothing.
      {"a@x.org (Doe, (J, r) John), b@y.org", {"a@x.org (Doe, (J, r) John)", "b@y.org"}},
      {"<@relay,@hop:c@z.com>, d@z.com", {"<@relay,@hop:c@z.com>", "d@z.com"}},
      {"=?utf-8?Q?M=C3=BCller,_H.?= <h@x.de>,e@x.de", {"=?utf-8?Q?M=C3=BCller,_H.?= <h@x.de>", "e@x.de"}},
      {"=?utf-8?Q?open, f@x.de", {"=?utf-8?Q?open", "f@x.de"}},
  };
  int row = 0;
  for (const Case& c : cases) {
    GInternetMessage m;
    m.to.Set("iso-8859-1", c.to);
    std::vector<std::string> items;
    for (int32_t i = 0; i < m.ToCount(); ++i) {
      items.emplace_back(m.ToItem(i).Text().Buffer());
      EXPECT_EQ(m.ToItem(i).Charset(), "iso-8859-1");
    }
    EXPECT_EQ(items, c.items) << "row " << row;
    ++row;
  }

  GInternetMessage m;
  m.to.Set("", "a@x.org");
  EXPECT_EQ(m.ToCount(), 1);
  // Changing the text makes the next count split it again, and an index out of range gives an
  // empty item.
  m.to.Set("", "a@x.org, b@x.org");  // changed: split again
  EXPECT_EQ(m.ToCount(), 2);
  EXPECT_EQ(m.ToItem(5).Text(), "");
  m.to.Reset();
  m.newsgroups = "comp.a,comp.b";
  EXPECT_EQ(m.ToCount(), 2);  // news: the groups
  m.cc.Set("", "c@x.org");
  EXPECT_EQ(m.CcCount(), 1);
  EXPECT_EQ(m.CcItem(0).Text(), "c@x.org");
  // ThirdItem gives followupTo while newsgroups is set, and falls back to bcc once newsgroups is
  // empty.
  m.bcc.Set("", "hidden@x.org");
  m.followupTo = "comp.c";
  EXPECT_EQ(m.ThirdItem(0).Text(), "comp.c");
  m.newsgroups = "";
  EXPECT_EQ(m.ThirdItem(0).Text(), "hidden@x.org");

  GInternetMessage copy(m);
  EXPECT_EQ(copy.CcCount(), 1);  // emptied by the copy, rebuilt on demand
  EXPECT_EQ(copy.ThirdCount(), 1);
}

TEST(GInternetMessage, PlainTextAndHtml) {
  GInternetMessage m;
  EXPECT_TRUE(m.IsPlainText());  // nothing known: plain text
  m.ContentClass = GInternetMessage::kClassText;
  m.subtype = "HTML";
  EXPECT_TRUE(m.IsHtml());
  EXPECT_FALSE(m.IsPlainText());
  m.subtype = "plain";
  EXPECT_TRUE(m.IsPlainText());
  m.Disposition = GInternetMessage::kAttachment;
  EXPECT_FALSE(m.IsPlainText());
  m.Reset(0);
  m.boundary = "b";
  EXPECT_FALSE(m.IsPlainText());
}

// Copy construction and assignment both carry the owner, the parsed fields, state, uid, the stored
// headers and the address lists.
TEST(GInternetMessage, CopyAndAssignmentAreDeep) {
  GInternetMessage original(3);
  ASSERT_TRUE(Parse(original, kFullHeader));
  original.state.label = "work";
  original.uid = "17";
  GInternetMessage copy(original);
  GInternetMessage assigned;
  assigned = original;
  for (GInternetMessage* m : {&copy, &assigned}) {
    EXPECT_EQ(m->owner, 3u);
    EXPECT_EQ(m->subject, original.subject);
    EXPECT_EQ(m->uid, "17");
    EXPECT_EQ(m->state.label, "work");
    EXPECT_EQ(m->HeaderCount(), original.HeaderCount());
    EXPECT_EQ(m->HeaderValue(0).Text(), original.HeaderValue(0).Text());
    EXPECT_EQ(m->ToCount(), 2);
  }
  copy.subject.Set("", "changed");
  // Neither changing the copy nor resetting the original touches the assigned message. Reset(0)
  // empties the headers and restores charset "us-ascii" and cacheLevel 5.
  original.Reset(0);
  EXPECT_EQ(assigned.HeaderCount(), 21);
  EXPECT_EQ(assigned.subject.Text(), "R\xE9union demain");
  EXPECT_EQ(original.HeaderCount(), 0);
  EXPECT_EQ(original.charset, "us-ascii");
  EXPECT_EQ(original.state.cacheLevel, 5);
  GInternetMessage& same = assigned;
  // Self-assignment must keep all 21 headers.
  assigned = same;
  EXPECT_EQ(assigned.HeaderCount(), 21);
}

// Repeated "Re:" or "R:" prefixes are removed in any case, with surrounding spaces and trailing
// spaces, and the count of prefixes removed is returned. "Reply" without a colon stays.
TEST(GInternetMessage, ReplyPrefixesAndAddresses) {
  struct Strip {
    const char* in;
    const char* out;
    int count;
  } strips[] = {{"Re: hello", "hello", 1},  {"RE: R: re:hello ", "hello", 3}, {"  r:  x", "x", 1},
                {"Reply", "Reply", 0},      {"Re:", "", 1},                   {"", "", 0}};
  for (const Strip& s : strips) {
    GString subject = s.in;
    EXPECT_EQ(GInternetMessage::StripReplyPrefix(subject), s.count) << s.in;
    EXPECT_EQ(subject, s.out) << s.in;
  }

  // The address is the trimmed text inside angle brackets, or else the bare text without a "To:"
  // prefix. The display name is the text before the bracket, quotes kept, or the content of the
  // outer comment, and falls back to the address when neither exists or the comment is empty.
  const char* addresses[][3] = {
      // mailbox, address, display name
      {"John Doe <john@example.com>", "john@example.com", "John Doe"},
      {"\"Doe, John\" <jd@example.net>", "jd@example.net", "\"Doe, John\""},
      {"john@example.com (John Doe)", "john@example.com", "John Doe"},
      {"john@example.com ((nested) comment)", "john@example.com", "(nested) comment"},
      {"john@example.com ()", "john@example.com", "john@example.com"},
      {"<john@example.com>", "john@example.com", "john@example.com"},
      {"john@example.com", "john@example.com", "john@example.com"},
      {"Name < spaced@example.com >", "spaced@example.com", "Name"},
      {"To: a@b.c", "a@b.c", "a@b.c"},
      {"Undisclosed recipients", "Undisclosed recipients", "Undisclosed recipients"},
      {"List <no-at-sign>", "no-at-sign", "List"},
      {"", "", ""},
  };
  for (const auto& a : addresses) {
    EXPECT_EQ(GInternetMessage::ExtractAddress(a[0]), a[1]) << a[0];
    EXPECT_EQ(GInternetMessage::ExtractDisplayName(a[0]), a[2]) << a[0];
  }
  // The part after "@" of the extracted address, case kept; it is empty without an "@".
  EXPECT_EQ(GInternetMessage::DomainOf("John <john@Example.COM>"), "Example.COM");
  EXPECT_EQ(GInternetMessage::DomainOf("nobody"), "");

  // A quote line has ">" after nothing but spaces; a tab or any other text before it, or an empty
  // line, does not count.
  EXPECT_TRUE(GInternetMessage::IsQuoteLine("> quoted"));
  EXPECT_TRUE(GInternetMessage::IsQuoteLine("   >> deeper"));
  EXPECT_FALSE(GInternetMessage::IsQuoteLine("\t> tab is not a space"));
  EXPECT_FALSE(GInternetMessage::IsQuoteLine("a > b"));
  EXPECT_FALSE(GInternetMessage::IsQuoteLine(""));

  // Ids are collected with or without whitespace between them. The duplicate and the stray word
  // are dropped, and the unterminated last id is kept, giving four.
  GStringVector ids;
  GInternetMessage::SplitMessageIds("<a@x> <a@x>\t<b@x><c@x> junk <d@x", ids);
  ASSERT_EQ(ids.Count(), 4);
  EXPECT_STREQ(ids.At(1), "<b@x>");
  EXPECT_STREQ(ids.At(3), "<d@x");
}

// A read failure makes ParseHeader return false, and after a good header parse, a write failure
// makes ReadBody return false.
TEST(GInternetMessage, StreamErrorsEndTheReadWithFalse) {
  GInternetMessage m;
  MemoryStream in("Subject: x\r\n\r\nbody\r\n");
  in.failReads = true;
  bool end = false;
  EXPECT_FALSE(m.ParseHeader(in, end));

  MemoryStream good("Subject: x\r\n\r\nbody\r\n");
  ASSERT_TRUE(m.ParseHeader(good, end));
  MemoryStream out;
  out.failWrites = true;
  EXPECT_FALSE(m.ReadBody(good, out, end));
}
