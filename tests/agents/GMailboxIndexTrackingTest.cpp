// The index file's quick roads: lines read without ParseEntry's general
// parser, lines written straight into a buffer, and saves that compare each
// entry with the line it has on disk instead of formatting it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IndexTestHelpers.h"
#include "agents/GMailboxIndex.h"
#include "foundation/GStringBuffer.h"

using indextest::Entry;
using indextest::ReadAll;
using indextest::SinkStream;
using indextest::TempFolder;
using indextest::Written;
using indextest::WriteAll;

namespace {

std::string Text(const GText& t) { return std::string(t.Charset().Buffer()) + "|" + t.Text().Buffer(); }

// Every field an entry line stores, for comparing two messages.
std::string Fields(const GInternetMessage& m) {
  std::string s;
  for (const GString* t : {&m.uid, &m.state.cacheFile, &m.state.label, &m.replyTo, &m.newsgroups, &m.date,
                           &m.messageId, &m.references, &m.charset, &m.subtype, &m.followupTo}) {
    s += std::string(t->Buffer()) + "\x01";
  }
  for (const GText* t : {&m.subject, &m.from, &m.to, &m.cc, &m.bcc, &m.dispositionNotificationTo, &m.returnReceiptTo}) {
    s += Text(*t) + "\x01";
  }
  for (int32_t n : {m.state.mark, m.state.read, m.state.cacheLevel, m.state.onServer, m.size,
                    static_cast<int32_t>(m.isMultipart), m.Disposition, m.TransferEncoding, m.priority,
                    m.ContentClass}) {
    s += std::to_string(n) + "\x01";
  }
  return s;
}

// A full line with the given fields 9.. (Subject .. Followup-To) after a
// standard state.
std::string FullLine(const std::string& summary) { return "id\t0\t1\t10\t1\t4.eml\tRed\t1234\t" + summary; }

const std::string kPlainSummary =
    "Hello\tAnn <a@x>\tb@x\t\t\tr@x\t\tMon, 1 Jan 2024 10:00:00 +0100\t<m@x>\t<r@x>\t0\tutf-8\t1\t\t3\t3\tr@x\t\t"
    "plain\t1\t\t";

}  // namespace

// Lines of every form: the quick reader gives what ParseEntry gives, and a
// save of what was read writes the bytes Write writes.
TEST(GMailboxIndexTracking, QuickRoadsGiveTheGeneralParserAndWriter) {
  struct Case {
    const char* name;
    std::string line;  // without its line end
  } cases[] = {
      {"compact", "UID1\t1\t0\t0\t1\t\t\t512\t"},
      {"compact, level below 5", "UID1\t0\t1\t3\t0\t7.eml\t\t0\t"},
      {"hidden", "gone\t2\t1\t0\t1\t\t\t-5\t"},
      {"escapes in texts", "a\\tb\\\\c\t0\t0\t0\t1\tx\\ny\tl\\r\t9\t"},
      {"full, plain", FullLine(kPlainSummary)},
      {"full, every field empty", FullLine("\t\t\t\t\t\t\t\t\t\t0\t\t0\t\t0\t0\t\t\t\t0\t\t")},
      {"Q words", FullLine("=?utf-8?Q?Caff=C3=A8=5Fbello=3F_s=C3=AC?=\t=?iso-8859-1?Q?J=F6rg_<j@x>?=\tb@x\t"
                           "=?koi8-r?Q?=F0=D2=C9?=\t\t\t\t\t\t\t1\tkoi8-r\t2\t=?utf-8?Q?=E2=82=AC?=\t4\t5\t\t"
                           "=?big5?Q?=A4=A4?=\tmixed\t2\t\t")},
      {"Q word with a backslash", FullLine("=?utf-8?Q?a\\\\b=C3=A8?=" + kPlainSummary.substr(5))},
      {"Q word, lower-case hex", FullLine("=?utf-8?Q?Caff=c3=a8?=" + kPlainSummary.substr(5))},
      {"Q word, plain space", FullLine("=?utf-8?Q?a b=C3=A8?=" + kPlainSummary.substr(5))},
      {"Q word, needless hex", FullLine("=?utf-8?Q?=41b=C3=A8?=" + kPlainSummary.substr(5))},
      {"Q word, lone =", FullLine("=?utf-8?Q?a=zz=C3=A8?=" + kPlainSummary.substr(5))},
      {"Q word in us-ascii", FullLine("=?us-ascii?Q?plain?=" + kPlainSummary.substr(5))},
      {"B word", FullLine("=?utf-8?B?Q2FmZsOo?=" + kPlainSummary.substr(5))},
      {"encoded word inside text", FullLine("Re: =?utf-8?Q?Caff=C3=A8?= x" + kPlainSummary.substr(5))},
      {"Reply-To twice, different", FullLine(
           "Hello\tAnn <a@x>\tb@x\t\t\tfirst@x\t\t\t\t\t0\tutf-8\t1\t\t3\t3\tsecond@x\t\tplain\t1\t\t")},
      {"empty charset", FullLine("Hello\t\t\t\t\t\t\t\t\t\t0\t\t1\t\t3\t3\t\t\tplain\t1\t\t")},
      {"multipart 7", FullLine("Hello\t\t\t\t\t\t\t\t\t\t7\tutf-8\t1\t\t3\t3\t\t\tplain\t1\t\t")},
      {"numbers with leading zeros", "UID1\t01\t0\t0\t1\t\t\t-0\t"},
      {"odd bytes", "\x01\x7f\xff\xc3\xa8\t0\t0\t0\t1\t\x1b\t\xa0\t0\t"},
      {"long line", FullLine(std::string(70000, 's') + kPlainSummary.substr(5))},
  };
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  for (const Case& c : cases) {
    GInternetMessage expected;
    GString reason;
    ASSERT_TRUE(GMailboxIndex::ParseEntry(c.line.c_str(), 2, expected, reason)) << c.name << ": " << reason.Buffer();
    if (expected.charset.IsEmpty()) expected.charset = "us-ascii";

    // Not the last line, which a save reads back anyway.
    const std::string last = "last\t0\t0\t0\t1\t\t\t0\t";
    const std::string file = "V2\r\n2\r\n" + c.line + "\r\n" + last + "\r\n";
    WriteAll(path, file);
    GMailboxIndex index;
    ASSERT_FALSE(index.Read(path.c_str(), 0)) << c.name;
    ASSERT_EQ(index.Count() + index.HiddenCount(), 2) << c.name;
    const GInternetMessage& read = index.HiddenCount() > 0 ? *index.HiddenAt(0) : *index.At(0);
    EXPECT_EQ(Fields(read), Fields(expected)) << c.name;

    // The line the writer gives for that entry, through the public formatter
    // and through a whole file.
    const std::string written = Written(index, true);
    GStringBuffer line;
    GMailboxIndex::FormatEntry(read, true, index.Count() == 0, line);
    const std::string lines = std::string(line.Buffer(), static_cast<size_t>(line.Length())) + "\r\n" + last + "\r\n";
    EXPECT_EQ(written, index.HiddenCount() > 0 ? "V2\r\n2\r\n" + last + "\r\n" + lines.substr(0, lines.size() - last.size() - 2)
                                              : "V2\r\n2\r\n" + lines)
        << c.name;
    // A save leaves the file as Write would, updating it only when it
    // already is that file.
    index.SetDirty(true);
    bool inPlace = false;
    ASSERT_FALSE(index.Save(path.c_str(), true, &inPlace)) << c.name;
    EXPECT_EQ(ReadAll(path), written) << c.name;
    EXPECT_EQ(inPlace, written == file) << c.name;
  }
}

// Any change to a stored field of an entry read from the file, or written
// to it, reaches the file at the next save.
TEST(GMailboxIndexTracking, EveryStoredFieldChangeIsSaved) {
  using Change = std::function<void(GInternetMessage&)>;
  struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"identifier", [](GInternetMessage& m) { m.uid = "UID9"; }},
      {"mark", [](GInternetMessage& m) { m.state.mark = 0; }},
      {"read", [](GInternetMessage& m) { m.state.read = 1; }},
      {"cache level", [](GInternetMessage& m) { m.state.cacheLevel = 20; }},
      {"cache level to status", [](GInternetMessage& m) { m.state.cacheLevel = 0; }},
      {"on server", [](GInternetMessage& m) { m.state.onServer = 0; }},
      {"cache file", [](GInternetMessage& m) { m.state.cacheFile = "5.eml"; }},
      {"cache file, same length", [](GInternetMessage& m) { m.state.cacheFile = "3.emk"; }},
      {"label", [](GInternetMessage& m) { m.state.label = "Blue"; }},
      {"size", [](GInternetMessage& m) { m.size = 77; }},
      {"size, one digit", [](GInternetMessage& m) { m.size = 1235; }},
      {"subject text", [](GInternetMessage& m) { m.subject.Set("utf-8", "Caff\xC3\xA9"); }},
      {"subject charset", [](GInternetMessage& m) { m.subject.Set("latin1", "Caff\xC3\xA8"); }},
      {"subject charset, case", [](GInternetMessage& m) { m.subject.Set("UTF-8", "Caff\xC3\xA8"); }},
      {"from", [](GInternetMessage& m) { m.from.Set("us-ascii", "Bob <b@x>"); }},
      {"to", [](GInternetMessage& m) { m.to.Set("us-ascii", "c@x"); }},
      {"cc", [](GInternetMessage& m) { m.cc.Set("us-ascii", "d@x"); }},
      {"bcc", [](GInternetMessage& m) { m.bcc.Set("us-ascii", "e@x"); }},
      {"reply-to", [](GInternetMessage& m) { m.replyTo = "q@x"; }},
      {"newsgroups", [](GInternetMessage& m) { m.newsgroups = "a.b"; }},
      {"date", [](GInternetMessage& m) { m.date = "Tue, 2 Jan 2024 10:00:00 +0100"; }},
      {"message-id", [](GInternetMessage& m) { m.messageId = "<n@x>"; }},
      {"references", [](GInternetMessage& m) { m.references = "<r@x> <s@x>"; }},
      {"multipart", [](GInternetMessage& m) { m.isMultipart = true; }},
      {"charset", [](GInternetMessage& m) { m.charset = "iso-8859-1"; }},
      {"disposition", [](GInternetMessage& m) { m.Disposition = 2; }},
      {"disposition-notification-to", [](GInternetMessage& m) { m.dispositionNotificationTo.Set("us-ascii", "n@x"); }},
      {"transfer encoding", [](GInternetMessage& m) { m.TransferEncoding = 4; }},
      {"priority", [](GInternetMessage& m) { m.priority = 1; }},
      {"return-receipt-to", [](GInternetMessage& m) { m.returnReceiptTo.Set("us-ascii", "rr@x"); }},
      {"content type", [](GInternetMessage& m) { m.subtype = "html"; }},
      {"content class", [](GInternetMessage& m) { m.ContentClass = 2; }},
      {"followup-to", [](GInternetMessage& m) { m.followupTo = "poster"; }},
  };
  auto fill = [](GMailboxIndex& index) {
    for (int i = 0; i < 4; ++i) {
      auto m = Entry(("UID" + std::to_string(i)).c_str(), 1, 0, 10, 1, "3.eml", "Red", 1234);
      m->subject.Set("utf-8", "Caff\xC3\xA8");
      m->from.Set("us-ascii", "Ann <a@x>");
      m->date = "Mon, 1 Jan 2024 10:00:00 +0100";
      m->messageId = "<m@x>";
      m->charset = "utf-8";
      m->subtype = "plain";
      index.Add(std::move(m));
    }
  };
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  for (const Case& c : cases) {
    for (const bool reread : {false, true}) {
      GMailboxIndex written;
      fill(written);
      ASSERT_FALSE(written.Write(path.c_str(), true)) << c.name;
      GMailboxIndex read;
      ASSERT_FALSE(read.Read(path.c_str(), 0)) << c.name;
      GMailboxIndex& index = reread ? read : written;
      c.change(*index.At(2));
      index.SetDirty(true);
      ASSERT_FALSE(index.Save(path.c_str(), true)) << c.name;
      EXPECT_EQ(ReadAll(path), Written(index, true)) << c.name << (reread ? " (read)" : " (written)");
      // And once more, from the records the save left.
      c.change(*index.At(1));
      index.At(3)->state.read = 1;
      ASSERT_FALSE(index.Save(path.c_str(), true)) << c.name;
      EXPECT_EQ(ReadAll(path), Written(index, true)) << c.name << (reread ? " (read)" : " (written)") << ", again";
    }
  }
}

// A save cut short while appending leaves a file whose whole lines all come
// back (with an error for the torn one), and the next save writes it whole.
TEST(GMailboxIndexTracking, TornAppendLosesNoSavedEntry) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  GMailboxIndex index;
  for (int i = 0; i < 5; ++i) index.Add(Entry(("UID" + std::to_string(i)).c_str(), 1, 0, 10, 1, "", "", 100 + i));
  ASSERT_FALSE(index.Write(path.c_str(), true));
  const std::string before = ReadAll(path);
  ASSERT_FALSE(index.Read(path.c_str(), 0));
  index.At(0)->state.mark = 0;
  index.Add(Entry("NEW1", 1, 0, 10, 1, "", "", 7));
  index.Add(Entry("NEW2", 1, 0, 10, 1, "", "", 8));
  bool inPlace = false;
  ASSERT_FALSE(index.Save(path.c_str(), true, &inPlace));
  ASSERT_TRUE(inPlace);
  const std::string after = ReadAll(path);
  ASSERT_EQ(after, Written(index, true));

  // The appended bytes come first: any prefix of them over the old file.
  for (size_t cut = before.size() + 1; cut < after.size(); ++cut) {
    WriteAll(path, after.substr(0, cut).replace(0, before.size(), before));
    GMailboxIndex torn;
    const GError error = torn.Read(path.c_str(), 0);
    const auto lines = static_cast<int32_t>(std::count(after.begin(), after.begin() + static_cast<ptrdiff_t>(cut), '\n'));
    EXPECT_GE(torn.Count(), lines - 2) << "cut at " << cut;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(torn.Find(("UID" + std::to_string(i)).c_str()), i) << "cut at " << cut;
    if (after[cut - 1] == '\n' || after[cut - 1] == '\r' || after[cut - 1] == '\t') continue;
    // A torn last line is refused, and the file is then written whole.
    EXPECT_TRUE(error) << "cut at " << cut;
    EXPECT_TRUE(torn.IsDirty()) << "cut at " << cut;
    bool again = true;
    ASSERT_FALSE(torn.Save(path.c_str(), true, &again));
    EXPECT_FALSE(again) << "cut at " << cut;
    EXPECT_EQ(ReadAll(path), Written(torn, true)) << "cut at " << cut;
  }
}

// A file changed behind the index's back, even to the same size, is not
// patched from records that no longer describe it.
TEST(GMailboxIndexTracking, FileChangedBehindTheIndexIsRewritten) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  GMailboxIndex index;
  for (int i = 0; i < 3; ++i) index.Add(Entry(("UID" + std::to_string(i)).c_str(), 1, 0, 10, 1));
  ASSERT_FALSE(index.Write(path.c_str(), true));
  std::string other = ReadAll(path);
  other.replace(other.find("UID1"), 4, "XYZ1");
  WriteAll(path, other);  // same size, maybe the same time stamp
  index.At(0)->state.mark = 0;
  bool inPlace = true;
  ASSERT_FALSE(index.Save(path.c_str(), true, &inPlace));
  EXPECT_FALSE(inPlace);
  EXPECT_EQ(ReadAll(path), Written(index, true));
}

// A whole write after a read copies the lines of unchanged entries as they
// were read; every other entry is formatted again, including one whose digits
// an in-place save has since changed (its line as read holds the old ones).
TEST(GMailboxIndexTracking, WriteAfterReadCopiesOnlyUnchangedLines) {
  using Change = std::function<void(GInternetMessage&)>;
  struct Case {
    const char* name;
    bool saveFirst;  // an in-place save of the change before the write
    Change change;
  } cases[] = {
      {"nothing", false, [](GInternetMessage&) {}},
      {"mark, saved in place", true, [](GInternetMessage& m) { m.state.mark = 0; }},
      {"read, saved in place", true, [](GInternetMessage& m) { m.state.read = 1; }},
      {"read", false, [](GInternetMessage& m) { m.state.read = 1; }},
      {"subject", false, [](GInternetMessage& m) { m.subject.Set("iso-8859-1", "Caff\xE8"); }},
      {"identifier", false, [](GInternetMessage& m) { m.uid = "UID9"; }},
      {"cache level to status", false, [](GInternetMessage& m) { m.state.cacheLevel = 0; }},
  };
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  for (const Case& c : cases) {
    for (const bool full : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (full ? " (full)" : " (compact)"));
      {
        GMailboxIndex written;
        for (int i = 0; i < 4; ++i) {
          auto m = Entry(("UID" + std::to_string(i)).c_str(), 1, 0, 10, 1, "3.eml", "Red", 1234);
          m->subject.Set("utf-8", "Caff\xC3\xA8 \\ tab\there");
          m->from.Set("us-ascii", "Ann <a@x>");
          m->date = "Mon, 1 Jan 2024 10:00:00 +0100";
          m->charset = "utf-8";
          written.Add(std::move(m));
        }
        ASSERT_FALSE(written.Write(path.c_str(), true));
      }
      GMailboxIndex index;
      ASSERT_FALSE(index.Read(path.c_str(), 0));
      c.change(*index.At(2));
      index.SetDirty(true);
      if (c.saveFirst) {
        bool inPlace = false;
        ASSERT_FALSE(index.Save(path.c_str(), true, &inPlace));
        EXPECT_TRUE(inPlace);
      }
      ASSERT_FALSE(index.Write(path.c_str(), full));
      EXPECT_EQ(ReadAll(path), Written(index, full));
      // Twice: the records the first write left serve the second.
      index.At(1)->state.read = 1;
      ASSERT_FALSE(index.Write(path.c_str(), full));
      EXPECT_EQ(ReadAll(path), Written(index, full));
    }
  }
}

// The texts of entries read are known unchanged without being compared:
// edits of every kind after the read, in place or not, to the same length,
// to empty, to the same bytes in another charset, or of a field at either end
// of the line, are all written, by a whole write and by a save.
TEST(GMailboxIndexTracking, TextsEditedAfterReadAreWritten) {
  using Change = std::function<void(GInternetMessage&)>;
  struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"identifier in upper case", [](GInternetMessage& m) { m.uid.ToUpper(); }},
      {"identifier, same length", [](GInternetMessage& m) { m.uid = "uid2"; }},
      {"label trimmed", [](GInternetMessage& m) { m.state.label.Trim(); }},
      {"cache file emptied", [](GInternetMessage& m) { m.state.cacheFile = ""; }},
      {"date in lower case", [](GInternetMessage& m) { m.date.ToLower(); }},
      {"references cut", [](GInternetMessage& m) { m.references.TrimRight(); }},
      {"message-id from inside", [](GInternetMessage& m) { m.messageId = m.messageId.Buffer() + 1; }},
      {"charset in upper case", [](GInternetMessage& m) { m.charset.ToUpper(); }},
      {"subject, same bytes, other charset", [](GInternetMessage& m) { m.subject.Set("iso-8859-1", m.subject.Text()); }},
      {"subject to us-ascii", [](GInternetMessage& m) { m.subject.Set("us-ascii", "Caff"); }},
      {"from to another charset", [](GInternetMessage& m) { m.from.Set("utf-8", m.from.Text()); }},
      {"empty to filled", [](GInternetMessage& m) { m.cc.Set("us-ascii", "c@x"); }},
      {"last field emptied", [](GInternetMessage& m) { m.followupTo = ""; }},
      {"last field, same length", [](GInternetMessage& m) { m.followupTo = "POSTER"; }},
      {"fields swapped", [](GInternetMessage& m) { std::swap(m.newsgroups, m.followupTo); }},
      {"message copied over", [](GInternetMessage& m) {
         GInternetMessage copy(m);
         copy.subtype = "html";
         m = copy;
       }},
      {"reset", [](GInternetMessage& m) { m.Reset(0); }},
  };
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  for (const Case& c : cases) {
    for (const bool save : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (save ? " (save)" : " (write)"));
      {
        GMailboxIndex written;
        for (int i = 0; i < 4; ++i) {
          auto m = Entry(("uid" + std::to_string(i)).c_str(), 0, 1, 10, 1, "3.eml", " Red ", 1234);
          m->subject.Set("utf-8", "Caff\xC3\xA8");
          m->from.Set("us-ascii", "Ann <a@x>");
          m->date = "Mon, 1 Jan 2024 10:00:00 +0100";
          m->messageId = "<m@x>";
          m->references = "<r@x>   ";
          m->charset = "utf-8";
          m->subtype = "plain";
          m->newsgroups = "a.b";
          m->followupTo = "poster";
          written.Add(std::move(m));
        }
        ASSERT_FALSE(written.Write(path.c_str(), true));
      }
      GMailboxIndex index;
      ASSERT_FALSE(index.Read(path.c_str(), 0));
      c.change(*index.At(2));
      index.SetDirty(true);
      ASSERT_FALSE(save ? index.Save(path.c_str(), true) : index.Write(path.c_str(), true));
      const std::string expected = Written(index, true);
      EXPECT_EQ(ReadAll(path), expected);
      GMailboxIndex back;
      ASSERT_FALSE(back.Read(path.c_str(), 0));
      EXPECT_EQ(Fields(*back.At(2)), Fields(*index.At(2)));
      // A second pass from what the first one left.
      c.change(*index.At(1));
      ASSERT_FALSE(save ? index.Save(path.c_str(), true) : index.Write(path.c_str(), true));
      EXPECT_EQ(ReadAll(path), Written(index, true));
    }
  }
}

// Fields of every length around the writer's 16- and 8-byte steps, with a
// byte that needs escaping (or one that does not, next to them) at every
// place: written as EscapeField escapes them, and read back unchanged.
TEST(GMailboxIndexTracking, EscapesAtEveryPlaceOfLongFields) {
  const char specials[] = {'\t', '\r', '\n', '\\', '\x01', '\x1F', ' ', '\x7F', '\x80', '\xFF'};
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  GMailboxIndex index;
  std::vector<std::string> texts;
  for (int length = 1; length <= 40; ++length) {
    for (int at = 0; at < length; ++at) {
      for (char special : specials) {
        std::string text = std::string("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH").substr(0, static_cast<size_t>(length));
        text[static_cast<size_t>(at)] = special;
        auto m = Entry(("U" + std::to_string(texts.size())).c_str(), 0, 1, 10, 1, "", "", 1);
        m->references = text.c_str();
        m->date = text.c_str();
        texts.push_back(text);

        GStringBuffer line;
        GMailboxIndex::FormatEntry(*m, true, false, line);
        GStringBuffer escaped;
        GMailboxIndex::EscapeField(text.data(), static_cast<int32_t>(text.size()), escaped);
        const std::string field = std::string("\t") + escaped.Buffer() + "\t";
        EXPECT_NE(std::string(line.Buffer(), static_cast<size_t>(line.Length())).find(field), std::string::npos)
            << length << " " << at << " " << static_cast<int>(special);
        index.Add(std::move(m));
      }
    }
  }
  ASSERT_FALSE(index.Write(path.c_str(), true));
  GMailboxIndex back;
  ASSERT_FALSE(back.Read(path.c_str(), 0));
  ASSERT_EQ(back.Count(), static_cast<int32_t>(texts.size()));
  for (int32_t i = 0; i < back.Count(); ++i) {
    EXPECT_EQ(std::string(back.At(i)->references.Buffer()), texts[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(std::string(back.At(i)->date.Buffer()), texts[static_cast<size_t>(i)]) << i;
  }
}

// Encoded words of every length around the 16-byte steps of the quick
// decoder, with plain bytes, "_", hex pairs of both cases, bad pairs and
// bytes the writer never leaves plain: the quick reader decodes them as the
// general decoder does, and a write after the read gives what formatting
// gives (a word not in the writer's form is never copied as read).
TEST(GMailboxIndexTracking, EncodedWordsAtEveryAlignment) {
  const char* const pieces[] = {"",    "_",   "=3D", "=5F", "=E8", "=e8", "=41", "=",
                                "=G1", " ",   "\x80", "=00", "=3F", "\x7F", "=0A"};
  std::string file = "V2\r\n0\r\n";
  std::vector<std::string> fields;
  int n = 0;
  for (int prefix = 0; prefix <= 20; ++prefix) {
    for (const char* piece : pieces) {
      for (int suffix : {0, 1, 15, 17}) {
        const std::string data = std::string("xyzwvutsrqponmlkjihgfedcba").substr(0, static_cast<size_t>(prefix)) +
                                 piece + std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ").substr(0, static_cast<size_t>(suffix));
        const std::string field = "=?utf-8?Q?" + data + "?=";
        fields.push_back(field);
        file += "U" + std::to_string(n++) + "\t0\t1\t10\t1\t\t\t1\t" + field + "\t\t\t\t\t\t\t\t\t\t0\tutf-8\t1\t\t3\t3\t\t\tplain\t1\t\t\r\n";
      }
    }
  }
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  WriteAll(path, file);
  GMailboxIndex index;
  ASSERT_FALSE(index.Read(path.c_str(), 0));
  ASSERT_EQ(index.Count(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(Text(index.At(i)->subject), Text(GMailboxIndex::DecodeTextField(fields[static_cast<size_t>(i)].c_str())))
        << fields[static_cast<size_t>(i)];
  }
  ASSERT_FALSE(index.Write(path.c_str(), true));
  EXPECT_EQ(ReadAll(path), Written(index, true));
}

namespace {

// A file of n full entries in the writer's form (no escapes), with encoded
// subjects, as a check leaves it.
std::string DeferredFile(int n) {
  GMailboxIndex index;
  for (int i = 0; i < n; ++i) {
    auto m = Entry(("UID" + std::to_string(i)).c_str(), i % 2, i % 3 == 0 ? 0 : 1, 10, 1,
                   (std::to_string(i + 1) + ".eml").c_str(), i == 1 ? "Red" : "", 1000 + i);
    m->subject.Set(i % 2 == 0 ? "utf-8" : "us-ascii", i % 2 == 0 ? "Caff\xC3\xA8 n." : "Plain subject");
    m->from.Set("iso-8859-1", "J\xF6rg <j@x>");
    m->date = "Mon, 1 Jan 2024 10:00:00 +0100";
    m->messageId = ("<" + std::to_string(i) + "@x>").c_str();
    m->references = "<r@x>";
    m->charset = "utf-8";
    m->subtype = "plain";
    m->isMultipart = i % 4 == 0;
    m->priority = 1 + i % 5;
    index.Add(std::move(m));
  }
  SinkStream sink;
  EXPECT_TRUE(index.WriteTo(sink, true));
  return sink.bytes;
}

// The fields of each entry line of a file as the general parser reads them.
std::vector<std::string> ParsedFields(const std::string& file) {
  std::vector<std::string> entries;
  size_t pos = file.find("\r\n", file.find("\r\n") + 2) + 2;  // after "V2" and the count
  for (size_t end; (end = file.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    GInternetMessage m;
    GString reason;
    EXPECT_TRUE(GMailboxIndex::ParseEntry(file.substr(pos, end - pos).c_str(), 2, m, reason)) << reason.Buffer();
    entries.push_back(Fields(m));
  }
  return entries;
}

}  // namespace

// A pass that asks only for identifiers, sizes and states leaves the header
// summaries undecoded; whatever it changes, a save and a write then give the
// file an index that decoded every entry at once would give.
TEST(GMailboxIndexTracking, StateOnlyPassesWriteTheSummariesAsRead) {
  using Change = std::function<void(GInternetMessage&)>;
  struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"nothing", [](GInternetMessage&) {}},
      {"new marks cleared", [](GInternetMessage& m) { m.state.mark = 0; }},
      {"all read", [](GInternetMessage& m) { m.state.read = 1; }},
      {"off the server", [](GInternetMessage& m) { m.state.onServer = 0; }},
      {"cache level to status", [](GInternetMessage& m) { m.state.cacheLevel = 0; }},
      {"cache level up", [](GInternetMessage& m) { m.state.cacheLevel = 30; }},
      {"cache file dropped", [](GInternetMessage& m) { m.state.cacheFile = ""; }},
      {"label", [](GInternetMessage& m) { m.state.label = "Blue"; }},
      {"size", [](GInternetMessage& m) { m.size = 77; }},
  };
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  const std::string file = DeferredFile(9);
  for (const Case& c : cases) {
    for (const bool save : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (save ? " (save)" : " (write)"));
      WriteAll(path, file);
      // The same changes made through entries decoded at once.
      GMailboxIndex expected;
      ASSERT_FALSE(expected.Read(path.c_str(), 0));
      for (int32_t i = 0; i < expected.Count(); i += 2) c.change(*expected.At(i));
      const std::string want = Written(expected, true);

      GMailboxIndex index;
      ASSERT_FALSE(index.Read(path.c_str(), 0));
      ASSERT_EQ(index.Count(), 9);
      for (int32_t i = 0; i < index.Count(); i += 2) c.change(*index.StateAt(i));
      index.SetDirty(true);
      ASSERT_FALSE(save ? index.Save(path.c_str(), true) : index.Write(path.c_str(), true));
      EXPECT_EQ(ReadAll(path), want);
      // Again from the records that left (lines whose digits changed in
      // the file and in memory alike), by a save and by a write.
      for (const bool saveAgain : {true, false}) {
        for (int32_t i = 0; i < index.Count(); ++i) {
          index.StateAt(i)->state.read ^= 1;
          expected.At(i)->state.read ^= 1;
        }
        index.SetDirty(true);
        ASSERT_FALSE(saveAgain ? index.Save(path.c_str(), true) : index.Write(path.c_str(), true));
        EXPECT_EQ(ReadAll(path), Written(expected, true)) << (saveAgain ? "saved again" : "written again");
      }
      // The entries, decoded only now, hold what those decoded at once hold.
      for (int32_t i = 0; i < index.Count(); ++i) EXPECT_EQ(Fields(*index.At(i)), Fields(*expected.At(i))) << i;
    }
  }
}

// Entries whose summaries were left undecoded keep them however they leave
// the list or the read ends: hidden without resetting their state, after a
// line too long to read, and when many threads ask for them at once.
TEST(GMailboxIndexTracking, UndecodedSummariesSurviveHidingErrorsAndThreads) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  const std::string file = DeferredFile(40);
  WriteAll(path, file);
  const std::vector<std::string> eager = ParsedFields(file);
  ASSERT_EQ(eager.size(), 40u);

  {
    // Hidden while undecoded, with its state kept: written with its summary.
    GMailboxIndex index;
    index.SetOwnsState(false);
    ASSERT_FALSE(index.Read(path.c_str(), 0));
    ASSERT_TRUE(index.Hide(3));
    ASSERT_FALSE(index.Write(path.c_str(), true));
    GMailboxIndex back;
    ASSERT_FALSE(back.Read(path.c_str(), 0));
    ASSERT_EQ(back.HiddenCount(), 1);
    GInternetMessage hidden(*back.HiddenAt(0));
    EXPECT_EQ(hidden.state.mark, GMailboxIndex::kMarkHidden);
    hidden.state.mark = 1;  // as it was before it was hidden
    EXPECT_EQ(Fields(hidden), eager[3]);
  }
  {
    // A line past the longest a stream allows ends the read with an error;
    // the entries before it stay readable.
    WriteAll(path, file + std::string(GStream::kDefaultMaxLineLength + 10, 'x') + "\r\n");
    GMailboxIndex index;
    EXPECT_TRUE(index.Read(path.c_str(), 0));
    ASSERT_EQ(index.Count(), 40);
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(Fields(*index.At(i)), eager[static_cast<size_t>(i)]) << i;
  }
  {
    // Threads sharing the lock decode each entry once, all seeing it whole.
    WriteAll(path, file);
    GMailboxIndex index;
    ASSERT_FALSE(index.Read(path.c_str(), 0));
    std::vector<std::string> seen[4];
    std::vector<std::thread> threads;
    for (auto& list : seen) {
      threads.emplace_back([&index, &list] {
        for (int32_t i = 0; i < index.Count(); ++i) list.push_back(Fields(*index.At((i * 7) % index.Count())));
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& list : seen) {
      for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(list[static_cast<size_t>(i)], eager[static_cast<size_t>((i * 7) % 40)]) << i;
    }
  }
}

// The line formatter writes each text with a charset as the general encoder
// and escaper do, whatever byte falls at whatever place of a 16-byte step.
TEST(GMailboxIndexTracking, EncodedTextsWrittenAsTheGeneralEncoderAtEveryAlignment) {
  const char* const pieces[] = {"",  " ",  "_",  "=",    "?",    "\\",  "\t",     "\r\n", "\x7F", "\x80",
                                "\xFF", "\x1F", "=?", "  _ ", "a\\b", "\xC3\xA8", "?=\\t"};
  for (int prefix = 0; prefix <= 20; ++prefix) {
    for (const char* piece : pieces) {
      for (int suffix : {0, 1, 15, 16, 17, 40}) {
        const std::string data = std::string("xyz wvutsrqponmlkjihgfedcba").substr(0, static_cast<size_t>(prefix)) +
                                 piece + std::string("ABCDEFGHIJ KLMNOPQRSTUVWXYZ ABCDEFGHIJKLMN").substr(0, static_cast<size_t>(suffix));
        for (const char* charset : {"utf-8", "us-ascii"}) {
          GInternetMessage m;
          m.uid = "U";
          m.state.cacheLevel = 10;
          m.subject.Set(charset, data.c_str());
          GStringBuffer line;
          GMailboxIndex::FormatEntry(m, true, false, line);
          const std::string text(line.Buffer(), static_cast<size_t>(line.Length()));
          // The subject is the ninth field.
          size_t start = 0;
          for (int i = 0; i < 8; ++i) start = text.find('\t', start) + 1;
          GStringBuffer want;
          const GString encoded = GMailboxIndex::EncodeTextField(m.subject);
          GMailboxIndex::EscapeField(encoded.Buffer(), encoded.Length(), want);
          EXPECT_EQ(text.substr(start, text.find('\t', start) - start),
                    std::string(want.Buffer(), static_cast<size_t>(want.Length())))
              << charset << " [" << data << "]";
        }
      }
    }
  }
}

// A save writes changed digits from the lines kept in memory when they lie
// as in the file; after entries are removed, replaced, hidden or added, and
// after whole writes that moved the lines, every save still leaves the
// bytes a whole write of the same entries gives, round after round.
TEST(GMailboxIndexTracking, SavesFromKeptLinesFollowTheListAsItChanges) {
  using Reshape = std::function<void(GMailboxIndex&)>;
  struct Case {
    const char* name;
    Reshape reshape;
  } cases[] = {
      {"nothing", [](GMailboxIndex&) {}},
      {"middle entry removed", [](GMailboxIndex& x) { x.Remove(5); }},
      {"first entry removed", [](GMailboxIndex& x) { x.Remove(0); }},
      {"middle entry hidden", [](GMailboxIndex& x) { x.Hide(5); }},
      {"entry added", [](GMailboxIndex& x) { x.Add(Entry("NEW1", 1, 0, 10, 1, "", "", 7)); }},
      {"replaced by a line of the same length",
       [](GMailboxIndex& x) {
         auto m = std::make_unique<GInternetMessage>(*x.At(5));
         m->uid = "UIX5";
         m->state.read ^= 1;
         x.Replace(5, std::move(m));
       }},
      {"size wider", [](GMailboxIndex& x) { x.StateAt(4)->size = 123456; }},
  };
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  const std::string file = DeferredFile(12);
  for (const Case& c : cases) {
    for (const bool saveFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (saveFirst ? " (saved)" : " (written)"));
      WriteAll(path, file);
      GMailboxIndex expected;
      ASSERT_FALSE(expected.Read(path.c_str(), 0));
      c.reshape(expected);
      GMailboxIndex index;
      ASSERT_FALSE(index.Read(path.c_str(), 0));
      c.reshape(index);
      index.SetDirty(true);
      ASSERT_FALSE(saveFirst ? index.Save(path.c_str(), true) : index.Write(path.c_str(), true));
      ASSERT_EQ(ReadAll(path), Written(expected, true));
      for (int round = 0; round < 3; ++round) {
        for (int32_t i = 0; i < index.Count(); ++i) {
          for (GInternetMessage* m : {index.StateAt(i), expected.At(i)}) {
            m->state.read ^= 1;
            if ((i + round) % 2 == 0) m->state.mark ^= 1;
          }
        }
        index.SetDirty(true);
        bool inPlace = false;
        ASSERT_FALSE(index.Save(path.c_str(), true, &inPlace));
        EXPECT_TRUE(inPlace) << "round " << round;
        EXPECT_EQ(ReadAll(path), Written(expected, true)) << "round " << round;
        // A whole write between rounds moves the lines on disk, not in memory.
        if (round == 1) {
          index.StateAt(0)->state.onServer ^= 1;
          expected.At(0)->state.onServer ^= 1;
          ASSERT_FALSE(index.Write(path.c_str(), true));
          EXPECT_EQ(ReadAll(path), Written(expected, true)) << "written";
        }
      }
    }
  }
}
