#include "agents/GMailboxIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "IndexTestHelpers.h"
#include "foundation/GStringBuffer.h"

using indextest::DripStream;
using indextest::Entry;
using indextest::ReadAll;
using indextest::SinkStream;
using indextest::TempFolder;
using indextest::Written;
using indextest::WriteAll;

namespace {

// Written by hand: a full entry (a TAB in the identifier, a backslash in the
// label, a Subject in utf-8), a compact one, and a hidden one.
const char kGoldenFull[] =
    "V2\r\n"
    "3\r\n"
    "UID\\t1\t1\t0\t30\t1\t3.eml\tWork\\\\Home\t2048\t"
    "=?utf-8?Q?Caff=C3=A8=5Fbello=3F_s=C3=AC?=\tAnn <ann@example.org>\tbob@example.org\t\t\t"
    "ann@example.org\t\tMon, 1 Jan 2024 10:00:00 +0100\t<a1@example.org>\t<r0@x> <r1@x>\t"
    "1\tutf-8\t2\t\t4\t2\tann@example.org\t\tmixed\t1\t\t\r\n"
    "news-7\t0\t1\t0\t0\t\t\t0\t\r\n"
    "gone\t2\t1\t0\t1\t\t\t512\t\r\n";

// The same index written compact: every cache level 0, no summary.
const char kGoldenCompact[] =
    "V2\r\n"
    "3\r\n"
    "UID\\t1\t1\t0\t0\t1\t3.eml\tWork\\\\Home\t2048\t\r\n"
    "news-7\t0\t1\t0\t0\t\t\t0\t\r\n"
    "gone\t2\t1\t0\t1\t\t\t512\t\r\n";

// Version 1, written by hand: the summary first, the state at the end, and
// an In-Reply-To field merged into References.
const char kGoldenVersion1Body[] =
    "uid-a\tHello\tAnn <ann@x>\tbob@x\t\t\t\t\tTue, 2 Jan 2024 08:00:00 GMT\t<m1@x>\t<r0@x>\t"
    "300\t0\tiso-8859-1\t1\t\t3\t<r1@x>\t3\treply@x\t\tplain\t1\t1\t0\t0\t1\tnews.group\t1.eml\tRed\t\r\n"
    "uid-b\t=?iso-8859-1?Q?Gr=FC=DFe?=\t\t\t\t\t\t\t\t\t<r5@x>\t10\t0\t\t1\t\t3\t<r5@x>\t3\t\t\t\t1\t0\t1\t20\t1\t\t\t\t\r\n";

GMailboxIndex& Filled(GMailboxIndex& index) {
  auto first = Entry("UID\t1", 1, 0, 30, 1, "3.eml", "Work\\Home", 2048);
  first->subject.Set("utf-8", "Caff\xC3\xA8_bello? s\xC3\xAC");
  first->from.Set("us-ascii", "Ann <ann@example.org>");
  first->to.Set("us-ascii", "bob@example.org");
  first->replyTo = "ann@example.org";
  first->date = "Mon, 1 Jan 2024 10:00:00 +0100";
  first->messageId = "<a1@example.org>";
  first->references = "<r0@x> <r1@x>";
  first->isMultipart = true;
  first->charset = "utf-8";
  first->Disposition = 2;
  first->TransferEncoding = 4;
  first->priority = 2;
  first->subtype = "mixed";
  first->ContentClass = 1;
  index.Add(std::move(first));
  index.Add(Entry("news-7", 0, 1, 0, 0));
  index.AddHidden(Entry("gone", 2, 1, 0, 1, "", "", 512));
  return index;
}

GError ReadText(GMailboxIndex& index, const std::string& text, uint32_t step = 4096) {
  DripStream in(text, step);
  return index.ReadFrom(in, 7, static_cast<int64_t>(text.size()));
}

}  // namespace

TEST(GMailboxIndexFile, WritesTheHandWrittenFiles) {
  GMailboxIndex index;
  Filled(index);
  EXPECT_EQ(Written(index, true), kGoldenFull);
  EXPECT_EQ(Written(index, false), kGoldenCompact);
}

TEST(GMailboxIndexFile, ReadsFullCompactAndHiddenEntries) {
  GMailboxIndex index;
  ASSERT_FALSE(ReadText(index, kGoldenFull));
  EXPECT_FALSE(index.IsDirty());
  EXPECT_EQ(index.FormatVersion(), 2);
  ASSERT_EQ(index.Count(), 2);
  ASSERT_EQ(index.HiddenCount(), 1);

  const GInternetMessage& a = *index.At(0);
  EXPECT_EQ(a.owner, 7u);
  EXPECT_EQ(a.uid, "UID\t1");
  EXPECT_EQ(a.state.mark, 1);
  EXPECT_EQ(a.state.read, 0);
  EXPECT_EQ(a.state.cacheLevel, 30);
  EXPECT_EQ(a.state.onServer, 1);
  EXPECT_EQ(a.state.cacheFile, "3.eml");
  EXPECT_EQ(a.state.label, "Work\\Home");
  EXPECT_EQ(a.size, 2048);
  EXPECT_EQ(a.subject.Charset(), "utf-8");
  EXPECT_EQ(a.subject.Text(), "Caff\xC3\xA8_bello? s\xC3\xAC");
  EXPECT_EQ(a.from.Text(), "Ann <ann@example.org>");
  EXPECT_EQ(a.to.Text(), "bob@example.org");
  EXPECT_EQ(a.date, "Mon, 1 Jan 2024 10:00:00 +0100");
  EXPECT_EQ(a.messageId, "<a1@example.org>");
  EXPECT_EQ(a.references, "<r0@x> <r1@x>");
  EXPECT_TRUE(a.isMultipart);
  EXPECT_EQ(a.charset, "utf-8");
  EXPECT_EQ(a.Disposition, 2);
  EXPECT_EQ(a.TransferEncoding, 4);
  EXPECT_EQ(a.priority, 2);
  EXPECT_EQ(a.replyTo, "ann@example.org");
  EXPECT_EQ(a.subtype, "mixed");
  EXPECT_EQ(a.ContentClass, 1);

  const GInternetMessage& b = *index.At(1);
  EXPECT_EQ(b.uid, "news-7");
  EXPECT_EQ(b.state.cacheLevel, 0);
  EXPECT_TRUE(b.subject.IsEmpty());
  EXPECT_EQ(b.charset, "us-ascii");

  EXPECT_EQ(index.HiddenAt(0)->uid, "gone");
  EXPECT_EQ(index.HiddenAt(0)->size, 512);
  EXPECT_EQ(index.SequenceAt(0), 1);
  EXPECT_EQ(index.SequenceAt(1), 2);
  EXPECT_EQ(index.HiddenSequenceAt(0), 1);

  // What was read writes back byte for byte.
  EXPECT_EQ(Written(index, true), kGoldenFull);
}

// The texts of entries read from a file live in one block of the index
// until the last entry goes. Whatever a caller takes from an entry (a copy,
// a moved-out field, the entry itself changed) stays its own after that
// block is freed; a pointer into it would show as a read after free.
TEST(GMailboxIndexFile, WhatIsTakenFromEntriesReadOutlivesTheirBlock) {
  GMailboxIndex index;
  ASSERT_FALSE(ReadText(index, kGoldenFull));
  ASSERT_EQ(index.Count(), 2);
  GInternetMessage& a = *index.At(0);
  const GInternetMessage copy(a);
  const GString uid = std::move(a.uid);
  const GText subject = std::move(a.subject);
  GString label;
  label = std::move(a.state.label);
  std::vector<GText> froms;
  froms.push_back(std::move(a.from));
  for (int i = 0; i < 20; ++i) froms.emplace_back("us-ascii", "more");  // the vector grows, moving them
  a.to.Set("utf-8", "a value longer than the one read from the file");
  a.references += " <r2@x>";
  ASSERT_TRUE(index.Hide(1));  // clears the label of an entry read

  // The changed entries write as they are now, and read back so.
  GMailboxIndex again;
  ASSERT_FALSE(ReadText(again, Written(index, true)));
  ASSERT_EQ(again.Count(), 1);
  EXPECT_EQ(again.At(0)->to.Text(), "a value longer than the one read from the file");
  EXPECT_EQ(again.At(0)->references, "<r0@x> <r1@x> <r2@x>");
  ASSERT_EQ(again.HiddenCount(), 2);
  EXPECT_EQ(again.HiddenAt(1)->uid, "news-7");

  index.Clear();
  index.ReleasePending();  // the block of texts goes
  again.Clear();
  again.ReleasePending();
  EXPECT_EQ(copy.uid, "UID\t1");
  EXPECT_EQ(copy.subject.Text(), "Caff\xC3\xA8_bello? s\xC3\xAC");
  EXPECT_EQ(copy.state.label, "Work\\Home");
  EXPECT_EQ(uid, "UID\t1");
  EXPECT_EQ(subject.Charset(), "utf-8");
  EXPECT_EQ(subject.Text(), "Caff\xC3\xA8_bello? s\xC3\xAC");
  EXPECT_EQ(label, "Work\\Home");
  EXPECT_EQ(froms.front().Text(), "Ann <ann@example.org>");

  // A second read into the same index, after the first one's block went.
  ASSERT_FALSE(ReadText(index, kGoldenFull));
  EXPECT_EQ(Written(index, true), kGoldenFull);
}

TEST(GMailboxIndexFile, CompactIndexComesBackWithoutSummaries) {
  GMailboxIndex index;
  ASSERT_FALSE(ReadText(index, kGoldenCompact));
  ASSERT_EQ(index.Count(), 2);
  for (int32_t i = 0; i < index.Count(); ++i) {
    EXPECT_EQ(index.At(i)->state.cacheLevel, 0);
    EXPECT_TRUE(index.At(i)->subject.IsEmpty());
    EXPECT_TRUE(index.At(i)->messageId.IsEmpty());
  }
  EXPECT_EQ(index.At(0)->state.label, "Work\\Home");
}

TEST(GMailboxIndexFile, DripFedReadsGiveTheSameIndex) {
  // CR and LF of one line end land in different device reads.
  for (uint32_t step : {1u, 2u, 3u, 7u}) {
    GMailboxIndex index;
    ASSERT_FALSE(ReadText(index, kGoldenFull, step)) << "step " << step;
    EXPECT_EQ(Written(index, true), kGoldenFull) << "step " << step;
  }
  // Bare LF line ends read the same.
  std::string lf = kGoldenFull;
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  GMailboxIndex index;
  ASSERT_FALSE(ReadText(index, lf, 1));
  EXPECT_EQ(Written(index, true), kGoldenFull);
}

TEST(GMailboxIndexFile, LineEndsAndNulsAnywhereInLongAndShortLines) {
  // Every line end form, with a NUL (which ends a line's text) before it or
  // not, at places on both sides of the 32-byte steps of the line scan.
  for (size_t uidLength : {1u, 20u, 31u, 32u, 33u, 70u}) {
    for (const char* end : {"\r\n", "\n", "\r"}) {
      for (int junk : {-1, 0, 5, 40}) {
        std::string line = std::string(uidLength, 'u') + "\t0\t0\t0\t1\t\t\t0\t";
        if (junk >= 0) line += std::string(1, '\0') + std::string(static_cast<size_t>(junk), 'j');
        const std::string text = "V2\r\n2\r\n" + line + end + "b\t0\t1\t0\t1\t\t\t0\t\r\n";
        for (uint32_t step : {1u, 4096u}) {
          SCOPED_TRACE(std::to_string(uidLength) + " " + std::to_string(junk) + " " + std::to_string(step));
          GMailboxIndex index;
          ASSERT_FALSE(ReadText(index, text, step));
          ASSERT_EQ(index.Count(), 2);
          EXPECT_EQ(std::string(index.At(0)->uid.Buffer()), std::string(uidLength, 'u'));
          EXPECT_EQ(index.At(1)->uid, "b");
        }
      }
    }
  }
  // A NUL inside a long line's fields cuts them short: that line is damaged,
  // the next is read.
  const std::string text = "V2\r\n2\r\n" + std::string(40, 'u') + std::string(1, '\0') +
                           "\t0\t0\t0\t1\t\t\t0\t\r\nb\t0\t1\t0\t1\t\t\t0\t\r\n";
  GMailboxIndex index;
  EXPECT_TRUE(ReadText(index, text));
  ASSERT_EQ(index.Count(), 1);
  EXPECT_EQ(index.At(0)->uid, "b");
}

TEST(GMailboxIndexFile, ReadsVersion1WithAndWithoutVersionLine) {
  TempFolder folder;
  for (const std::string& head : {std::string("V1\r\n2\r\n"), std::string("2\r\n")}) {
    const std::string path = folder / "Folder.idx";
    WriteAll(path, head + kGoldenVersion1Body);
    GMailboxIndex index;
    ASSERT_FALSE(index.Read(path.c_str(), 0)) << head;
    EXPECT_EQ(index.FormatVersion(), 1);
    ASSERT_EQ(index.Count(), 2);

    const GInternetMessage& a = *index.At(0);
    EXPECT_EQ(a.uid, "uid-a");
    EXPECT_EQ(a.subject.Text(), "Hello");
    EXPECT_EQ(a.from.Text(), "Ann <ann@x>");
    EXPECT_EQ(a.date, "Tue, 2 Jan 2024 08:00:00 GMT");
    EXPECT_EQ(a.messageId, "<m1@x>");
    EXPECT_EQ(a.references, "<r0@x> <r1@x>");  // In-Reply-To appended
    EXPECT_EQ(a.size, 300);
    EXPECT_EQ(a.charset, "iso-8859-1");
    EXPECT_EQ(a.replyTo, "reply@x");  // the second Reply-To wins
    EXPECT_EQ(a.subtype, "plain");
    EXPECT_EQ(a.state.mark, 1);
    EXPECT_EQ(a.state.read, 0);
    EXPECT_EQ(a.state.cacheLevel, 5);  // 0 in version 1 means the summary is known
    EXPECT_EQ(a.state.onServer, 1);
    EXPECT_EQ(a.followupTo, "news.group");
    EXPECT_EQ(a.state.cacheFile, "1.eml");
    EXPECT_EQ(a.state.label, "Red");

    const GInternetMessage& b = *index.At(1);
    EXPECT_EQ(b.subject.Charset(), "iso-8859-1");
    EXPECT_EQ(b.subject.Text(), "Gr\xFC\xDF" "e");
    EXPECT_EQ(b.references, "<r5@x>");  // already ends with the In-Reply-To
    EXPECT_EQ(b.charset, "us-ascii");
    EXPECT_EQ(b.state.cacheLevel, 20);

    // The old file is kept, and the next save writes version 2.
    EXPECT_EQ(ReadAll(path + ".1"), head + kGoldenVersion1Body);
    EXPECT_TRUE(index.IsDirty());
    ASSERT_FALSE(index.Write(path.c_str(), true));
    EXPECT_EQ(ReadAll(path).substr(0, 7), "V2\r\n2\r\n");
  }
}

TEST(GMailboxIndexFile, OldFileIsNotConvertedWithoutItsCopy) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  const std::string old = std::string("2\r\n") + kGoldenVersion1Body;
  WriteAll(path, old);
  std::filesystem::create_directories(path + ".1/inner");  // the copy cannot be made

  GMailboxIndex index;
  const GError error = index.Read(path.c_str(), 0);
  EXPECT_EQ(error.kind, GError::kSystem);
  EXPECT_EQ(index.Count(), 2);
  EXPECT_FALSE(index.IsDirty());
  auto m = Entry("new");
  EXPECT_TRUE(index.AppendEntry(path.c_str(), *m, true));
  EXPECT_EQ(ReadAll(path), old);
}

TEST(GMailboxIndexFile, InReplyToMergesIntoReferences) {
  struct Case {
    const char* references;
    const char* inReplyTo;
    const char* expected;
  } cases[] = {
      {"", "<a@x>", "<a@x>"},
      {"<a@x>", "<b@x>", "<a@x> <b@x>"},
      {"<a@x> <b@x>", "<b@x>", "<a@x> <b@x>"},
      {"<a@x>", "", "<a@x>"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("id\t\t\t\t\t\t\t\t\t\t") + c.references + "\t0\t0\t\t1\t\t3\t" + c.inReplyTo +
                             "\t3\t\t\t\t1\t0\t0\t5\t1\t\t\t\t";
    GInternetMessage m;
    GString reason;
    ASSERT_TRUE(GMailboxIndex::ParseEntry(line.c_str(), 1, m, reason)) << reason.Buffer();
    EXPECT_EQ(m.references, c.expected) << c.references << " + " << c.inReplyTo;
  }
}

TEST(GMailboxIndexFile, FieldEscapes) {
  struct Case {
    const char* raw;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb", "a\\tb"},
      {"line1\r\nline2", "line1\\r\\nline2"},
      {"C:\\dir\\n", "C:\\\\dir\\\\n"},  // a backslash before a letter stays itself
      {"\\t", "\\\\t"},
      {"", ""},
  };
  for (const Case& c : cases) {
    GStringBuffer out;
    GMailboxIndex::EscapeField(c.raw, static_cast<int32_t>(strlen(c.raw)), out);
    EXPECT_STREQ(out.Buffer(), c.escaped);
    GString back;
    ASSERT_TRUE(GMailboxIndex::UnescapeField(c.escaped, static_cast<int32_t>(strlen(c.escaped)), back));
    EXPECT_EQ(back, c.raw);
  }
  GString out;
  for (const char* bad : {"a\\", "a\\x", "\\\\\\"}) {
    EXPECT_FALSE(GMailboxIndex::UnescapeField(bad, static_cast<int32_t>(strlen(bad)), out)) << bad;
  }
}

TEST(GMailboxIndexFile, TextFieldsKeepTheirCharset) {
  struct Case {
    const char* charset;
    const char* text;
    const char* field;
  } cases[] = {
      {"us-ascii", "Hello world", "Hello world"},
      {"US-ASCII", "Hello", "Hello"},
      {"utf-8", "plain", "=?utf-8?Q?plain?="},  // the charset survives even for ASCII text
      {"utf-8", "a_b c?d", "=?utf-8?Q?a=5Fb_c=3Fd?="},
      {"iso-8859-1", "caf\xE9=1", "=?iso-8859-1?Q?caf=E9=3D1?="},
      {"us-ascii", "not =?a?Q?word?=", "=?us-ascii?Q?not_=3D=3Fa=3FQ=3Fword=3F=3D?="},
      {"utf-8", "", "=?utf-8?Q?" "?="},  // split: no trigraph
      {"odd?name", "x", "=?odd?name?Q?x?="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GMailboxIndex::EncodeTextField(GText(c.charset, c.text)), c.field) << c.field;
    const GText back = GMailboxIndex::DecodeTextField(c.field);
    EXPECT_TRUE(back.Charset().EqualsNoCase(c.charset)) << c.field << " -> " << back.Charset().Buffer();
    EXPECT_EQ(back.Text(), c.text) << c.field;
  }
  // Read side only: B encoding, and encoded words inside other text.
  GText b = GMailboxIndex::DecodeTextField("=?utf-8?B?w6k=?=");
  EXPECT_EQ(b.Charset(), "utf-8");
  EXPECT_EQ(b.Text(), "\xC3\xA9");
  GText mixed = GMailboxIndex::DecodeTextField("Re: =?utf-8?Q?caf=C3=A9?= ok");
  EXPECT_EQ(mixed.TextAsUtf8(), "Re: caf\xC3\xA9 ok");
}

// The entry writer and reader take short cuts for texts in other charsets;
// what they put in and take from a line must be what the field functions
// give, for every byte and for texts longer than their stack buffers.
TEST(GMailboxIndexFile, LineTextFieldsMatchTheFieldFunctions) {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string longText = std::string(700, '\xE9') + "_? =\\\t" + std::string(700, 'x');
  const std::string longCharset(70, 'c');
  struct Case {
    std::string charset;
    std::string text;
  } cases[] = {
      {"utf-8", "Caff\xC3\xA8_bello? s\xC3\xAC"},
      {"iso-8859-1", everyByte},
      {"windows-1251", longText},
      {"utf-8", "back\\slash\ttab\rcr\nlf"},
      {"us-ascii", "looks =?like?Q?a_word?= but is not"},
      {"ISO-2022-JP", "\x1B$B$3$s\x1B(B"},
      {longCharset, "x y"},
      {"utf-8", ""},
  };
  for (const Case& c : cases) {
    GInternetMessage m;
    m.uid = "u";
    m.state.cacheLevel = GMailboxIndex::kLevelHeader;
    m.subject.Set(c.charset.c_str(), c.text.c_str());
    GStringBuffer line;
    GMailboxIndex::FormatEntry(m, true, false, line);
    GStringBuffer expected;
    const GString encoded = GMailboxIndex::EncodeTextField(m.subject);
    GMailboxIndex::EscapeField(encoded, encoded.Length(), expected);
    std::string text(line.Buffer());
    size_t start = 0;
    for (int i = 0; i < 8; ++i) start = text.find('\t', start) + 1;
    EXPECT_EQ(text.substr(start, text.find('\t', start) - start), expected.Buffer()) << c.charset;

    GInternetMessage back;
    GString reason;
    ASSERT_TRUE(GMailboxIndex::ParseEntry(line, 2, back, reason)) << reason.Buffer();
    EXPECT_TRUE(back.subject.Charset().EqualsNoCase(c.charset.c_str())) << c.charset;
    EXPECT_EQ(std::string(back.subject.Text().Buffer()), c.text) << c.charset;
  }

  // Fields no writer of ours makes read as DecodeTextField reads them.
  const char* fields[] = {
      "=?utf-8?q?lower=c3=a9?=", "=?x?Q?cut=4?=", "=?x?Q?cut=?=", "=?x?Q?nul=00byte?=", "=??Q?no_charset?=",
      "=?x?Q?" "?=", "=?x?B?w6k=?=", "=?x?Z?data?=", "=?x?Q?a?b?=", "pre =?x?Q?a?= post", "=?x?Q?x?=y?=",
  };
  for (const char* field : fields) {
    const std::string entry = std::string("u\t0\t0\t10\t1\t\t\t0\t") + field + "\t\t\t\t\t\t\t\t\t\t0\t\t1\t\t0\t3\t\t\t\t0\t\t";
    GInternetMessage back;
    GString reason;
    ASSERT_TRUE(GMailboxIndex::ParseEntry(entry.c_str(), 2, back, reason)) << field << ": " << reason.Buffer();
    const GText expected = GMailboxIndex::DecodeTextField(field);
    EXPECT_EQ(back.subject.Charset(), expected.Charset()) << field;
    EXPECT_EQ(back.subject.Text(), expected.Text()) << field;
  }
}

TEST(GMailboxIndexFile, EveryFieldSurvivesAWriteAndRead) {
  GMailboxIndex index;
  auto m = Entry("id\\\t\r\n", 1, 1, 10, 1, "9.eml", "la\tbel\n", 77);
  m->subject.Set("windows-1252", "\x80 euro\tand\r\nbreak");
  m->from.Set("utf-8", "J\xC3\xB6rg <j@x>");
  m->to.Set("us-ascii", "a@x, b@x");
  m->cc.Set("koi8-r", "\xF0\xD2\xC9");
  m->bcc.Set("us-ascii", "hidden@x");
  m->newsgroups = "comp.lang\t.c";
  m->followupTo = "poster";
  m->references = "<x@y>\\";
  m->dispositionNotificationTo.Set("us-ascii", "dn@x");
  m->returnReceiptTo.Set("utf-8", "rr@x");
  m->charset = "koi8-r";
  m->ContentClass = 2;
  m->Disposition = 1;
  m->TransferEncoding = 1;
  m->priority = 5;
  GInternetMessage copy(*m);
  index.Add(std::move(m));

  GMailboxIndex again;
  ASSERT_FALSE(ReadText(again, Written(index, true), 5));
  ASSERT_EQ(again.Count(), 1);
  const GInternetMessage& r = *again.At(0);
  EXPECT_EQ(r.uid, copy.uid);
  EXPECT_EQ(r.state.label, copy.state.label);
  EXPECT_EQ(r.state.cacheLevel, 10);
  EXPECT_EQ(r.size, 77);
  EXPECT_EQ(r.subject, copy.subject);
  EXPECT_EQ(r.subject.Charset(), "windows-1252");
  EXPECT_EQ(r.from, copy.from);
  EXPECT_EQ(r.to, copy.to);
  EXPECT_EQ(r.cc, copy.cc);
  EXPECT_EQ(r.bcc, copy.bcc);
  EXPECT_EQ(r.newsgroups, copy.newsgroups);
  EXPECT_EQ(r.followupTo, copy.followupTo);
  EXPECT_EQ(r.references, copy.references);
  EXPECT_EQ(r.dispositionNotificationTo, copy.dispositionNotificationTo);
  EXPECT_EQ(r.returnReceiptTo, copy.returnReceiptTo);
  EXPECT_EQ(r.charset, "koi8-r");
  EXPECT_EQ(r.ContentClass, 2);
  EXPECT_EQ(r.TransferEncoding, 1);
  EXPECT_EQ(r.priority, 5);
}

TEST(GMailboxIndexFile, DamagedFilesFailWithTheFirstBadLineAndKeepTheRest) {
  const std::string good1 = "a\t0\t0\t0\t1\t\t\t0\t\r\n";
  const std::string good2 = "b\t0\t1\t0\t1\t\t\t0\t\r\n";
  struct Case {
    std::string text;
    const char* error;  // a piece of the error text
    int32_t kept;
  } cases[] = {
      {"V2\r\n-1\r\n" + good1, "line 2: the entry count", 1},
      {"V2\r\nmany\r\n" + good1 + good2, "line 2: the entry count", 2},
      {"V2\r\n2\r\n" + good1 + "b\t0\tx\t0\t1\t\t\t0\t\r\n" + good2, "line 4: field 3 (read) is not a number", 2},
      {"V2\r\n2\r\n" + good1 + "b\t0\t0\t0\t1\r\n", "line 4: the last field has no closing tab", 1},
      {"V2\r\n2\r\nb\t0\t0\t0\t1\t\t\t", "line 3: too few fields", 0},
      {"V2\r\n2\r\n" + good1 + "c\t0\t0\t30\t1\t\t\t0\t\r\n", "a full entry needs 29 fields", 1},
      {"V2\r\n2\r\n" + good1 + "c\t0\t0\t0\t1\t\t\t0\tx\t\r\n", "a compact entry needs 8 fields", 1},
      {"V2\r\n1\r\nbad\\q\t0\t0\t0\t1\t\t\t0\t\r\n" + good1, "field 1 (identifier) holds a bad escape", 1},
      {"V2\r\n1\r\na\t0\t0\t0\t1\t\t\t99999999999\t\r\n", "field 8 (size) is not a number", 0},
      {"Vx\r\n1\r\n" + good1, "line 1: the first line is not a version", 0},
      {"V3\r\n1\r\n" + good1, "is of version 3; this program reads version 2 and older", 0},
      {"V2\r\n1\r\n" + good1 + std::string(40, '\t') + "\r\n", "too many fields", 1},
  };
  for (const Case& c : cases) {
    GMailboxIndex index;
    const GError error = ReadText(index, c.text);
    ASSERT_TRUE(error) << c.text;
    EXPECT_NE(error.Text().Find(c.error), -1) << error.Text().Buffer();
    EXPECT_EQ(index.Count(), c.kept) << c.text;
    // With entries the next save rewrites the file; without, nothing is
    // rewritten (an empty index would delete the cache).
    EXPECT_EQ(index.IsDirty(), c.kept > 0) << c.text;
  }
}

TEST(GMailboxIndexFile, FileCutAtEveryByte) {
  // A cut inside an entry line fails the read; the complete lines before it
  // are all kept, as a whole read gives them.
  const std::string whole = kGoldenFull;
  GMailboxIndex full;
  ASSERT_FALSE(ReadText(full, whole));
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    const std::string part = whole.substr(0, cut);
    int32_t ends = 0;
    for (size_t at = 0; (at = part.find("\r\n", at)) != std::string::npos; at += 2) ++ends;
    // A line cut only before its CR LF, or between them, is whole.
    if (cut < whole.size() && whole[cut] == '\r' && !part.empty()) ++ends;
    if (!part.empty() && part.back() == '\r') ++ends;
    const bool partialLine =
        !part.empty() && part.back() != '\n' && part.back() != '\r' && (cut == whole.size() || whole[cut] != '\r');

    GMailboxIndex index;
    const GError error = ReadText(index, part);
    EXPECT_EQ(static_cast<bool>(error), part == "V" || (ends >= 2 && partialLine)) << "cut at " << cut;
    ASSERT_EQ(index.Count() + index.HiddenCount(), ends >= 2 ? ends - 2 : 0) << "cut at " << cut;
    for (int32_t i = 0; i < index.Count(); ++i) EXPECT_EQ(index.At(i)->uid, full.At(i)->uid);
  }
}

TEST(GMailboxIndexFile, EmptyAndShortFilesAreEmptyIndexes) {
  for (const char* text : {"", "V2", "V2\r\n", "V2\r\n0\r\n", "0\r\n", "V2\r\n3\r\n\r\n"}) {
    GMailboxIndex index;
    EXPECT_FALSE(ReadText(index, text)) << text;
    EXPECT_EQ(index.Count() + index.HiddenCount(), 0);
    EXPECT_FALSE(index.IsDirty());
  }
  GMailboxIndex index;
  const GError missing = index.Read("/nonexistent/Folder.idx", 0);
  EXPECT_EQ(missing.kind, GError::kSystem);
}

TEST(GMailboxIndexFile, CountIsOnlyAHint) {
  // Fewer entries than the count, more than the count: all are read, and the
  // messages inside and outside the preallocated block release cleanly.
  for (const char* count : {"1", "5", "1000000"}) {
    std::string text = std::string("V2\r\n") + count + "\r\n";
    for (int i = 0; i < 3; ++i) text += "m" + std::to_string(i) + "\t0\t0\t0\t1\t\t\t0\t\r\n";
    GMailboxIndex index;
    ASSERT_FALSE(ReadText(index, text)) << count;
    ASSERT_EQ(index.Count(), 3);
    index.Remove(1);
    index.Add(Entry("new"));
    index.Remove(0);
    index.ReleasePending();
    EXPECT_EQ(index.At(0)->uid, "m2");
    index.Clear();
    index.ReleasePending();
    EXPECT_EQ(index.PendingCount(), 0);
  }
}

TEST(GMailboxIndexFile, LargeReadsTakeEveryEntryWhateverTheCountSays) {
  // Thousands of entries: the messages are prepared ahead of the read. A
  // count below, at and far above the entries, a bad line among them, and a
  // second read into the same index all give every entry, with its owner,
  // and release cleanly.
  constexpr int kLines = 3000;
  std::string body;
  for (int i = 0; i < kLines; ++i) {
    body += "m" + std::to_string(i) + "\t0\t" + std::to_string(i % 2) + "\t0\t1\t" + std::to_string(i) + ".eml\t\t" +
            std::to_string(100 + i) + "\t\r\n";
    if (i == 1500) body += "bad line\r\n";
  }
  GMailboxIndex index;
  for (const char* count : {"10", "2000", "3000", "1000000"}) {
    SCOPED_TRACE(count);
    const std::string text = std::string("V2\r\n") + count + "\r\n" + body;
    EXPECT_TRUE(ReadText(index, text));  // the bad line is reported
    ASSERT_EQ(index.Count(), kLines);
    for (int i : {0, 1, 1999, 2000, 2999}) {
      GInternetMessage* m = index.At(i);
      EXPECT_EQ(m->uid, ("m" + std::to_string(i)).c_str());
      EXPECT_EQ(m->state.read, i % 2);
      EXPECT_EQ(m->state.cacheFile, (std::to_string(i) + ".eml").c_str());
      EXPECT_EQ(m->size, 100 + i);
      EXPECT_EQ(m->owner, 7u);
    }
    index.Remove(5);
    index.Add(Entry("new"));
    EXPECT_EQ(index.Count(), kLines);
  }
  index.Clear();
  index.ReleasePending();
  EXPECT_EQ(index.PendingCount(), 0);
}

TEST(GMailboxIndexFile, WriteReplacesTheFileOnlyWhenComplete) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  GMailboxIndex index;
  Filled(index);
  ASSERT_FALSE(index.Write(path.c_str(), true));
  EXPECT_FALSE(index.IsDirty());
  EXPECT_EQ(ReadAll(path), kGoldenFull);
  EXPECT_FALSE(indextest::Exists(path + ".new"));

  // A target that cannot be replaced (a folder stands there) fails the write
  // and leaves no temporary file behind.
  const std::string blocked = folder / "blocked";
  std::filesystem::create_directory(blocked);
  index.SetDirty(true);
  const GError error = index.Write(blocked.c_str(), true);
  EXPECT_EQ(error.kind, GError::kSystem);
  EXPECT_TRUE(index.IsDirty());
  EXPECT_FALSE(indextest::Exists(blocked + ".new"));
  EXPECT_TRUE(index.Write((folder / "no/such/Folder.idx").c_str(), true));
}

TEST(GMailboxIndexFile, AppendEntry) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  const std::string entry = "new\t1\t0\t0\t1\t4.eml\t\t10\t\r\n";
  auto message = Entry("new", 1, 0, 0, 1, "4.eml", "", 10);
  GMailboxIndex index;

  struct Case {
    const char* name;
    std::string before;  // "-" for no file at all
    std::string after;
  } cases[] = {
      {"missing", "-", "V2\r\n1\r\n" + entry},
      {"empty", "", "V2\r\n1\r\n" + entry},
      {"version 2", "V2\r\n1\r\nold\t0\t0\t0\t1\t\t\t0\t\r\n", "V2\r\n1\r\nold\t0\t0\t0\t1\t\t\t0\t\r\n" + entry},
      {"cut last line", "V2\r\n1\r\nold\t0\t0\t0\t1\t\t\t0\t", "V2\r\n1\r\nold\t0\t0\t0\t1\t\t\t0\t\r\n" + entry},
      {"no count line", "V2", "V2\r\n1\r\n" + entry},
      {"version 1", std::string("1\r\n") +
                        "uid-x\t\t\t\t\t\t\t\t\t\t\t5\t0\t\t1\t\t3\t\t3\t\t\t\t1\t0\t1\t0\t1\t\t\t\t\r\n",
       "V2\r\n1\r\nuid-x\t0\t1\t0\t1\t\t\t5\t\r\n" + entry},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    if (c.before != "-") WriteAll(path, c.before);
    ASSERT_FALSE(index.AppendEntry(path.c_str(), *message, false)) << c.name;
    EXPECT_EQ(ReadAll(path), c.after) << c.name;
  }
  // The version 1 file was kept before its conversion.
  EXPECT_EQ(ReadAll(path + ".1").substr(0, 3), "1\r\n");

  // A newer file is neither converted nor appended to.
  WriteAll(path, "V3\r\n0\r\n");
  EXPECT_TRUE(index.AppendEntry(path.c_str(), *message, false));
  EXPECT_EQ(ReadAll(path), "V3\r\n0\r\n");
}

TEST(GMailboxIndexLists, Operations) {
  GMailboxIndex index;
  EXPECT_FALSE(index.IsDirty());
  index.Add(Entry("A", 1, 0));
  index.Add(Entry("b", 0, 1));
  index.Add(Entry("c", 1, 1));
  index.Add(Entry("d", 1, 0));
  index.At(3)->messageId = "<d@x>";
  EXPECT_TRUE(index.IsDirty());

  struct Lookup {
    const char* id;
    int32_t position;
  } lookups[] = {{"A", 0}, {"a", -1}, {"c", 2}, {"zz", -1}, {"", -1}};
  for (const Lookup& l : lookups) EXPECT_EQ(index.Find(l.id), l.position) << l.id;
  index.SetCaseSensitive(false);
  EXPECT_EQ(index.Find("a"), 0);
  index.SetCaseSensitive(true);
  EXPECT_EQ(index.FindByMessageId("<d@x>"), 3);
  EXPECT_EQ(index.FindByMessageId("<D@x>"), -1);
  EXPECT_EQ(index.CountUnread(), 2);
  EXPECT_EQ(index.CountMarkedUnread(), 2);
  EXPECT_EQ(index.IndexOf(index.At(2)), 2);
  EXPECT_EQ(index.At(4), nullptr);
  EXPECT_EQ(index.At(-1), nullptr);

  // Hide resets the state and moves the entry; sequences count per list.
  index.At(1)->state.label = "x";
  index.At(1)->state.cacheLevel = 30;
  ASSERT_TRUE(index.Hide(1));
  ASSERT_EQ(index.HiddenCount(), 1);
  const GInternetMessage* hidden = index.HiddenAt(0);
  EXPECT_EQ(hidden->uid, "b");
  EXPECT_EQ(hidden->state.mark, 2);
  EXPECT_EQ(hidden->state.read, 1);
  EXPECT_EQ(hidden->state.cacheLevel, 0);
  EXPECT_TRUE(hidden->state.label.IsEmpty());
  EXPECT_EQ(index.HiddenSequenceAt(0), 1);
  EXPECT_EQ(index.SequenceAt(2), 4);

  // Adding a message whose identifier is hidden drops the hidden entry.
  index.SetDirty(false);
  index.Add(Entry("b"));
  EXPECT_EQ(index.HiddenCount(), 0);
  EXPECT_EQ(index.Count(), 4);
  EXPECT_EQ(index.SequenceAt(3), 5);
  EXPECT_TRUE(index.IsDirty());
  EXPECT_EQ(index.PendingCount(), 1);

  // Replace keeps the position and the sequence number.
  GInternetMessage* before = index.At(0);
  ASSERT_TRUE(index.Replace(0, Entry("A2")));
  EXPECT_NE(index.At(0), before);
  EXPECT_EQ(index.At(0)->uid, "A2");
  EXPECT_EQ(index.SequenceAt(0), 1);
  EXPECT_FALSE(index.Replace(9, Entry("x")));

  ASSERT_TRUE(index.Remove(0));
  EXPECT_EQ(index.At(0)->uid, "c");
  EXPECT_FALSE(index.Remove(5));
  EXPECT_FALSE(index.RemoveHidden(0));
  EXPECT_EQ(index.PendingCount(), 3);
  index.ReleasePending();
  EXPECT_EQ(index.PendingCount(), 0);

  // Without state ownership hiding leaves the fields alone, and the entry
  // still comes back hidden from the file.
  index.SetOwnsState(false);
  index.At(0)->state.mark = 1;
  ASSERT_TRUE(index.Hide(0));
  EXPECT_EQ(index.HiddenAt(0)->state.mark, 1);
  GMailboxIndex again;
  ASSERT_FALSE(ReadText(again, Written(index, false)));
  EXPECT_EQ(again.HiddenCount(), 1);
  EXPECT_EQ(again.HiddenAt(0)->uid, "c");

  index.Clear();
  EXPECT_EQ(index.Count() + index.HiddenCount(), 0);
  EXPECT_EQ(index.PendingCount(), 3);
}

namespace {

// An index as a check leaves it: full entries with summaries, one compact,
// the first two marked new, and (with hidden) a hidden entry at the end.
void FillForSave(GMailboxIndex& index, bool hidden, int32_t entries = 6) {
  for (int32_t i = 0; i < entries; ++i) {
    const std::string uid = "UID" + std::to_string(i);
    auto m = Entry(uid.c_str(), i < 2 ? 1 : 0, i < 2 ? 0 : 1, i == 3 ? 0 : 10, 1,
                   (std::to_string(i + 1) + ".eml").c_str(), i == 4 ? "Work" : "", 1200 + i);
    if (m->state.cacheLevel >= GMailboxIndex::kLevelSummary) {
      m->subject.Set(i % 2 == 0 ? "utf-8" : "us-ascii", ("Report \xC3\xA8 " + std::to_string(i)).c_str());
      m->from.Set("us-ascii", "Ann <ann@example.org>");
      m->date = "Mon, 1 Jan 2024 10:00:00 +0100";
      m->messageId = ("<" + std::to_string(i) + "@example.org>").c_str();
      m->charset = "utf-8";
    }
    index.Add(std::move(m));
  }
  if (hidden) index.AddHidden(Entry("gone", 2, 1, 0, 1, "", "", 512));
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(GMailboxIndexSave, GivesTheFileAFullWriteGivesWritingOnlyWhatChanged) {
  using Change = void (*)(GMailboxIndex&);
  struct Case {
    const char* name;
    bool hidden;     // the index has a hidden entry at the end
    bool full;
    Change change;
    bool inPlace;    // expected: updated in place rather than rewritten
    int32_t entries = 6;
  } cases[] = {
      {"nothing changed", true, true, [](GMailboxIndex&) {}, true},
      {"marks cleared, one read", true, true,
       [](GMailboxIndex& x) {
         x.At(0)->state.mark = 0;
         x.At(1)->state.mark = 0;
         x.At(1)->state.read = 1;
       },
       true},
      {"cache level and on-server flag", true, true,
       [](GMailboxIndex& x) {
         x.At(2)->state.cacheLevel = 30;
         x.At(5)->state.onServer = 0;
       },
       true},
      {"marks in a compact file", true, false, [](GMailboxIndex& x) { x.At(0)->state.mark = 0; }, true},
      {"entries appended", false, true,
       [](GMailboxIndex& x) {
         x.At(0)->state.mark = 0;
         x.Add(Entry("UID6", 1, 0, 10, 1, "7.eml", "", 99));
         x.Add(Entry("UID7", 1, 0, 0, 1));
       },
       true},
      {"hidden entry appended", true, true, [](GMailboxIndex& x) { x.AddHidden(Entry("gone2", 2, 1, 0, 1)); }, true},
      {"entry added before the hidden ones", true, true, [](GMailboxIndex& x) { x.Add(Entry("UID6", 1)); }, false},
      {"entry hidden", true, true, [](GMailboxIndex& x) { x.Hide(2); }, false},
      {"entry removed", true, true, [](GMailboxIndex& x) { x.Remove(2); }, false},
      {"last entry removed", false, true, [](GMailboxIndex& x) { x.Remove(5); }, false},
      {"subject changed", true, true, [](GMailboxIndex& x) { x.At(2)->subject.Set("utf-8", "Report X 2"); }, false},
      {"label of the same length", true, true, [](GMailboxIndex& x) { x.At(4)->state.label = "Home"; }, false},
      {"digit of an identifier", true, true, [](GMailboxIndex& x) { x.At(2)->uid = "UID9"; }, false},
      {"size, one digit", true, true, [](GMailboxIndex& x) { x.At(2)->size = 1208; }, true},
      {"size, two digits", true, true, [](GMailboxIndex& x) { x.At(2)->size = 1299; }, false},
      {"size, longer", true, true, [](GMailboxIndex& x) { x.At(2)->size = 120000; }, false},
      {"summary now known", true, true, [](GMailboxIndex& x) { x.At(3)->state.cacheLevel = 5; }, false},
      {"marks and entries beyond 64 KiB", false, true,
       [](GMailboxIndex& x) {
         for (int32_t i : {0, 1, 1500, 2999}) x.At(i)->state.read = 1 - x.At(i)->state.read;
         x.Add(Entry("N1", 1));
       },
       true, 3000},
      {"entry removed beyond 64 KiB", false, true, [](GMailboxIndex& x) { x.Remove(2500); }, false, 3000},
      {"count line grows", false, true,
       [](GMailboxIndex& x) {
         for (int i = 0; i < 5; ++i) x.Add(Entry(("N" + std::to_string(i)).c_str(), 1));
       },
       false},
  };
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  for (const Case& c : cases) {
    GMailboxIndex index;
    FillForSave(index, c.hidden, c.entries);
    ASSERT_FALSE(index.Write(path.c_str(), c.full)) << c.name;
    const std::string before = ReadAll(path);
    const ino_t inode = InodeOf(path);
    c.change(index);
    index.SetDirty(true);
    const std::string expected = Written(index, c.full);

    bool inPlace = !c.inPlace;
    ASSERT_FALSE(index.Save(path.c_str(), c.full, &inPlace)) << c.name;
    EXPECT_EQ(inPlace, c.inPlace) << c.name;
    EXPECT_EQ(InodeOf(path) == inode, c.inPlace) << c.name;
    EXPECT_FALSE(index.IsDirty()) << c.name;
    EXPECT_EQ(ReadAll(path), expected) << c.name;
    EXPECT_FALSE(indextest::Exists(path + ".new")) << c.name;

    GMailboxIndex back;
    ASSERT_FALSE(back.Read(path.c_str(), 0)) << c.name;
    EXPECT_EQ(back.Count(), index.Count()) << c.name;
    EXPECT_EQ(back.HiddenCount(), index.HiddenCount()) << c.name;
    EXPECT_EQ(Written(back, c.full), expected) << c.name;

    if (!c.inPlace || c.entries > 6) continue;
    // What a crash can leave: the old file with any prefix of the appended
    // bytes, and any set of the in-place bytes (here those before and those
    // after each difference). Only a torn last line is refused, and every
    // entry before it is kept.
    ASSERT_LE(before.size(), expected.size());
    std::vector<size_t> diffs;
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i] != expected[i]) diffs.push_back(i);
    }
    for (size_t k = 0; k <= diffs.size(); ++k) {
      for (const bool fromEnd : {false, true}) {
        std::string state = before;
        for (size_t j = 0; j < k; ++j) {
          const size_t at = diffs[fromEnd ? diffs.size() - 1 - j : j];
          state[at] = expected[at];
        }
        GMailboxIndex mixed;
        EXPECT_FALSE(ReadText(mixed, state)) << c.name << " with " << k << " digits";
        EXPECT_EQ(mixed.Count() + mixed.HiddenCount(), std::count(before.begin(), before.end(), '\n') - 2) << c.name;
      }
    }
    for (size_t cut = before.size(); cut <= expected.size(); ++cut) {
      const std::string state = expected.substr(0, cut);
      GMailboxIndex torn;
      const GError error = ReadText(torn, state);
      const size_t lines = static_cast<size_t>(std::count(state.begin(), state.end(), '\n'));
      EXPECT_GE(static_cast<size_t>(torn.Count() + torn.HiddenCount()), lines - 2) << c.name << " cut at " << cut;
      if (!error) continue;
      EXPECT_NE(state.back(), '\n') << c.name << " cut at " << cut;
    }
  }
}

TEST(GMailboxIndexSave, FilesItCannotUpdateAreRewritten) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  GMailboxIndex index;
  FillForSave(index, true);
  const std::string expected = Written(index, true);
  GMailboxIndex v1;
  v1.Add(Entry("UID0"));
  struct Case {
    const char* name;
    std::string before;  // "-" for no file at all
  } cases[] = {
      {"missing", "-"},
      {"empty", ""},
      {"torn last line", expected.substr(0, expected.size() - 20)},
      {"longer than the index", expected + "extra\t0\t0\t0\t1\t\t\t0\t\r\n"},
      {"LF line ends", [&] {
         std::string lf;
         for (char ch : expected) {
           if (ch != '\r') lf += ch;
         }
         return lf;
       }()},
      {"older version line", "V1" + expected.substr(2)},
      {"count line cut", "V2\r\n1"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    if (c.before != "-") WriteAll(path, c.before);
    index.SetDirty(true);
    bool inPlace = true;
    ASSERT_FALSE(index.Save(path.c_str(), true, &inPlace)) << c.name;
    EXPECT_FALSE(inPlace) << c.name;
    EXPECT_EQ(ReadAll(path), expected) << c.name;
  }
  // A target that cannot be written fails as Write does and stays dirty.
  index.SetDirty(true);
  EXPECT_TRUE(index.Save((folder / "no/such/Folder.idx").c_str(), true));
  EXPECT_TRUE(index.IsDirty());
}
