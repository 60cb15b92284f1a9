// The writer's fast paths: large indexes formatted on two threads, fields
// copied whole when nothing needs escaping, Q encoding 16 bytes a step. Each
// must give the bytes the general road gives.
#include "agents/GMailboxIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IndexTestHelpers.h"
#include "foundation/GStringBuffer.h"

using indextest::Entry;
using indextest::ReadAll;
using indextest::SinkStream;
using indextest::TempFolder;
using indextest::Written;

namespace {

// Field i (0-based) of an entry line.
std::string FieldOf(const std::string& line, int i) {
  size_t start = 0;
  for (; i > 0; --i) start = line.find('\t', start) + 1;
  return line.substr(start, line.find('\t', start) - start);
}

std::string Formatted(const GInternetMessage& m) {
  GStringBuffer out;
  GMailboxIndex::FormatEntry(m, true, false, out);
  return std::string(out.Buffer(), static_cast<size_t>(out.Length()));
}

std::string Escaped(const char* text, int32_t length) {
  GStringBuffer out;
  GMailboxIndex::EscapeField(text, length, out);
  return std::string(out.Buffer(), static_cast<size_t>(out.Length()));
}

// Entries like those of a real mailbox: encoded names and subjects in
// several charsets, long References, a few fields that need escaping, some
// hidden.
void FillLikeAMailbox(GMailboxIndex& index, int count) {
  static const char* const kSubjects[][2] = {
      {"utf-8", "R\xC3\xA9union d'\xC3\xA9quipe: ordre du jour (version 2) _final_?"},
      {"iso-2022-jp", "\x1B$B4A;z$N7oL>\x1B(B re: meeting"},
      {"us-ascii", "Weekly report number 17 about the project"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0"},
      {"us-ascii", "Looks =?like?= a word but is not"},
      {"utf-8", "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBA\x88\xE5\xAE\x9A\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6"},
  };
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    auto m = Entry(("uid-" + n + (i % 97 == 0 ? "\twith tab" : "")).c_str(), i % 7 == 0 ? 1 : 0, i % 3 == 0 ? 0 : 1,
                   i % 11 == 0 ? 0 : 10, 1, (n + ".eml").c_str(), i % 13 == 0 ? "Work\\Home" : "", 1000 + i);
    const auto& s = kSubjects[i % 6];
    m->subject.Set(s[0], (std::string(s[1]) + " #" + n).c_str());
    m->from.Set(i % 2 == 0 ? "utf-8" : "us-ascii", ("J\xC3\xBCrgen M\xC3\xBCller <jm" + n + "@example.org>").c_str());
    m->to.Set("us-ascii", "list@example.org");
    m->date = "Mon, 1 Jan 2024 10:00:00 +0100";
    m->messageId = ("<" + n + ".abc@mail.example.org>").c_str();
    m->references = ("<r" + n + "@x> <s" + n + "@example.org> <t" + n + "@lists.example.net>").c_str();
    m->charset = "utf-8";
    m->subtype = i % 5 == 0 ? "mixed" : "plain";
    m->isMultipart = i % 5 == 0;
    m->ContentClass = 1;
    if (i % 10 == 9) {
      index.AddHidden(std::move(m));
    } else {
      index.Add(std::move(m));
    }
  }
}

// Large enough to be formatted on two threads, with a tail block of its own.
constexpr int kLarge = 5000 + 77;

// The file Write leaves holds the lines the stream writer gives, and its
// records describe it: a save right after changes nothing, a save after a
// one-digit change writes it in place, and the file reads back whole.
TEST(GMailboxIndexWrite, LargeIndexWritesWhatTheStreamWriterWrites) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  for (const bool full : {true, false}) {
    GMailboxIndex index;
    FillLikeAMailbox(index, kLarge);
    ASSERT_FALSE(index.Write(path.c_str(), full));
    const std::string written = ReadAll(path);
    EXPECT_EQ(written, Written(index, full));
    bool inPlace = false;
    index.SetDirty(true);
    ASSERT_FALSE(index.Save(path.c_str(), full, &inPlace));
    EXPECT_TRUE(inPlace);
    EXPECT_EQ(ReadAll(path), written);
    index.At(kLarge - 700)->state.read = 0;
    index.At(3)->state.mark = 0;
    ASSERT_FALSE(index.Save(path.c_str(), full, &inPlace));
    EXPECT_TRUE(inPlace);
    EXPECT_EQ(ReadAll(path), Written(index, full));

    GMailboxIndex read;
    ASSERT_FALSE(read.Read(path.c_str(), 0));
    EXPECT_EQ(read.Count() + read.HiddenCount(), kLarge);
    EXPECT_EQ(Written(read, full), Written(index, full));
  }
}

// An index read from a file: entries whose lines are kept (some with a
// number changed in place), entries still to be decoded whose texts changed
// (which only the writing thread may decode), spread over every block.
TEST(GMailboxIndexWrite, LargeReadIndexWithChangesWritesWhatTheStreamWriterWrites) {
  TempFolder folder;
  const std::string path = folder / "Folder.idx";
  {
    GMailboxIndex index;
    FillLikeAMailbox(index, kLarge);
    ASSERT_FALSE(index.Write(path.c_str(), true));
  }
  for (const int step : {1, 250, 4000}) {
    GMailboxIndex index;
    ASSERT_FALSE(index.Read(path.c_str(), 0));
    for (int i = step / 2; i < index.Count(); i += step) {
      GInternetMessage* m = index.StateAt(i);
      if (i % 2 == 0) {
        m->state.label = ("changed " + std::to_string(i)).c_str();
      } else {
        m->state.read = m->state.read != 0 ? 0 : 1;
      }
    }
    ASSERT_FALSE(index.Write((path + ".out").c_str(), true)) << step;
    const std::string written = ReadAll(path + ".out");
    bool inPlace = false;
    index.SetDirty(true);
    ASSERT_FALSE(index.Save((path + ".out").c_str(), true, &inPlace)) << step;
    EXPECT_TRUE(inPlace) << step;
    EXPECT_EQ(ReadAll(path + ".out"), written) << step;
    // Write decoded what it had to; the stream writer decodes the rest.
    EXPECT_EQ(written, Written(index, true)) << step;
  }
}

// Texts of every length up to 40, and around 64 and 128, with the bytes
// that take another form (hex, "_", escapes) at every offset, so that each
// crosses the 16- and 64-byte steps everywhere; each byte value in a run of
// plain ones; runs of bytes that are all written as hex.
TEST(GMailboxIndexWrite, EncodedAndEscapedFieldsMatchTheGeneralForm) {
  std::vector<std::string> texts;
  std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
  plain += plain + plain + plain;
  std::vector<size_t> lengths;
  for (size_t length = 1; length <= 40; ++length) lengths.push_back(length);
  for (const size_t length : {63, 64, 65, 127, 128, 129}) lengths.push_back(length);
  for (const char special : {'\x00', '\x1F', ' ', '=', '?', '_', '\\', '\t', '\r', '\n', '\x7F', '\x80', '\xFF', '~'}) {
    for (const size_t length : lengths) {
      for (size_t at = 0; at < length; ++at) {
        std::string text = plain.substr(0, length);
        text[at] = special;
        texts.push_back(text);
        // Dense: the special byte everywhere from at on.
        std::string dense = text;
        for (size_t k = at; k < length; k += 2) dense[k] = special;
        texts.push_back(dense);
      }
    }
  }
  for (int b = 0; b < 256; ++b) texts.push_back(plain.substr(0, 20) + static_cast<char>(b) + plain.substr(0, 20));
  // Runs written all as hex (text in another script) behind every prefix.
  for (size_t prefix = 0; prefix <= 16; ++prefix) {
    for (size_t length = 1; length <= 40; ++length) {
      std::string text = plain.substr(0, prefix);
      for (size_t k = 0; k < length; ++k) text += static_cast<char>("\xE4\xBC\x9A=?_\x01\x7F"[k % 8]);
      texts.push_back(text + " end");
    }
  }
  for (const std::string& text : texts) {
    const auto length = static_cast<int32_t>(text.size());
    auto m = Entry("id", 0, 0, 10, 1);
    m->subject.Set("utf-8", text.data(), length);
    m->from.Set("us-ascii", text.data(), length);
    // Identifiers hold no NUL.
    const std::string id = text.find('\0') == std::string::npos ? text : plain.substr(0, text.size());
    m->uid = id.c_str();
    m->references = id.c_str();
    const std::string line = Formatted(*m);
    const GString subject = GMailboxIndex::EncodeTextField(m->subject);
    const GString from = GMailboxIndex::EncodeTextField(m->from);
    EXPECT_EQ(FieldOf(line, 8), Escaped(subject.Buffer(), subject.Length())) << testing::PrintToString(text);
    EXPECT_EQ(FieldOf(line, 9), Escaped(from.Buffer(), from.Length())) << testing::PrintToString(text);
    EXPECT_EQ(FieldOf(line, 0), Escaped(id.data(), static_cast<int32_t>(id.size()))) << testing::PrintToString(id);
    EXPECT_EQ(FieldOf(line, 17), Escaped(id.data(), static_cast<int32_t>(id.size()))) << testing::PrintToString(id);
  }
}

}  // namespace
