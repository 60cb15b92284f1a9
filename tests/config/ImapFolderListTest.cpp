/*
 * Tests that ImapFolderList saves a provider's folder list as two files, a plain name list and a
 * side file of flags, and loads them back. Each test gets its own temporary folder, and message
 * boxes are answered without being shown. A round trip must keep order, names, attributes,
 * delimiter and noSelect. A missing, cut, altered or mismatched side file costs only the flags.
 * The remaining tests cover a cut name list, provider names with slashes, a shorter list replacing
 * a longer one, and an overlong name that is refused while both earlier files stay as they were.
 */
#include "config/ImapFolderList.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/ConfigNewsgroupList.h"
#include "platform/MessageBox.h"

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with exactly these bytes.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A message box handler that answers Ok at once, so any box raised by Save or Load is never shown.
platform::MessageBoxResult Silent(const char*, const char*, platform::MessageBoxIcon, platform::MessageBoxButtons) {
  return platform::MessageBoxResult::Ok;
}

ImapFolderEntry Entry(const char* name, const char* attributes, char delimiter, bool noSelect) {
  ImapFolderEntry e;
  e.name = name;
  e.attributes = attributes;
  e.delimiter = delimiter;
  e.noSelect = noSelect;
  return e;
}

// Names and flags a real server can give: non-ASCII names, a NIL delimiter,
// attributes with odd spacing and backslashes, a name with a quote.
std::vector<ImapFolderEntry> Sample() {
  return {
      Entry("INBOX", "\\HasNoChildren", '/', false),
      Entry("Entwürfe", "\\HasChildren \\Drafts", '/', false),
      Entry("Entwürfe/日本語", "", '/', false),
      Entry("[Gmail]", "\\Noselect  \\HasChildren", '.', true),
      Entry("odd \"name\" \\x", "\\X-Custom \\Marked", 0, false),
  };
}

class ImapFolderListFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "ifl.XXXXXX";
    // mkdtemp replaces the XXXXXX in the pattern in place, so pattern then names the folder it
    // created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    // Keeps the handler that was in force so TearDown can put it back.
    previous_ = platform::SetMessageBoxHandler(&Silent);
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(previous_);
    // Removes the whole folder, including every provider's list and side file.
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // ListPath and FlagsPath give the two file paths of a provider under folder_; the tests use them
  // to read or damage the files directly.
  std::string List(const char* provider) const { return std::string(ImapFolderList::ListPath(folder_.c_str(), provider)); }
  std::string Flags(const char* provider) const { return std::string(ImapFolderList::FlagsPath(folder_.c_str(), provider)); }

  // Saves the sample under provider and returns it.
  ImapFolderList SaveSample(const char* provider) {
    ImapFolderList list;
    list.downloadTime = platform::SystemTime{2025, 6, 0, 1, 12, 34, 56, 789};
    list.folders = Sample();
    EXPECT_TRUE(list.Save(folder_.c_str(), provider)) << list.LastError().Buffer();
    return list;
  }

  static void ExpectSameFolders(const std::vector<ImapFolderEntry>& got, const std::vector<ImapFolderEntry>& want,
                                bool withFlags) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_STREQ(got[i].name, want[i].name);
      // Without flags, every entry must load with empty attributes, delimiter 0 and noSelect
      // false, whatever was saved.
      EXPECT_STREQ(got[i].attributes, withFlags ? static_cast<const char*>(want[i].attributes) : "");
      EXPECT_EQ(got[i].delimiter, withFlags ? want[i].delimiter : 0);
      EXPECT_EQ(got[i].noSelect, withFlags && want[i].noSelect);
    }
  }

  std::string folder_;
  platform::MessageBoxHandler previous_ = nullptr;
};

TEST_F(ImapFolderListFile, RoundTripKeepsOrderNamesAndFlags) {
  const ImapFolderList saved = SaveSample("Mail");
  ASSERT_TRUE(ImapFolderList::Exists(folder_.c_str(), "Mail"));
  ImapFolderList loaded;
  ASSERT_TRUE(loaded.Load(folder_.c_str(), "Mail")) << loaded.LastError().Buffer();
  // Load must also bring back downloadTime; two of its fields are compared.
  EXPECT_EQ(loaded.downloadTime.year, 2025);
  EXPECT_EQ(loaded.downloadTime.milliseconds, 789);
  ExpectSameFolders(loaded.folders, saved.folders, true);
}

// The ".ifl" file stays in the plain list format: the list reader sees the
// names in the server's order.
TEST_F(ImapFolderListFile, ListFileIsThePlainNameList) {
  SaveSample("Mail");
  ConfigNewsgroupList plain;
  ASSERT_TRUE(plain.Load(List("Mail").c_str()));
  ASSERT_EQ(plain.names.Count(), 5);
  EXPECT_STREQ(plain.names.At(1), "Entwürfe");
  EXPECT_STREQ(plain.names.At(4), "odd \"name\" \\x");
}

TEST_F(ImapFolderListFile, MissingListIsAnErrorAndNotExisting) {
  ImapFolderList list;
  EXPECT_FALSE(ImapFolderList::Exists(folder_.c_str(), "Nobody"));
  EXPECT_FALSE(list.Load(folder_.c_str(), "Nobody"));
  EXPECT_FALSE(list.LastError().IsEmpty());
  EXPECT_TRUE(list.folders.empty());
}

// A side file that is missing, cut anywhere, replaced by one of another list,
// or followed by stray bytes: the names load, the flags do not.
TEST_F(ImapFolderListFile, DamagedOrMismatchedSideFileLoadsWithoutFlags) {
  const ImapFolderList saved = SaveSample("Mail");
  // The intact side file, used as the base for each damaged variant below.
  const std::string flags = ReadBytes(Flags("Mail"));
  ASSERT_FALSE(flags.empty());

  // Another list's side file: same count, other names.
  ImapFolderList other;
  other.folders = Sample();
  // Only the third name differs, so the count of five still matches.
  other.folders[2].name = "Entwürfe/other";
  ASSERT_TRUE(other.Save(folder_.c_str(), "Other"));
  const std::string otherFlags = ReadBytes(Flags("Other"));

  std::vector<std::pair<std::string, std::string>> cases = {
      {"other list", otherFlags},
      {"stray byte", flags + "x"},
      {"version 2", std::string(flags).replace(flags.find('1', 50), 1, "2")},
  };
  // Adds prefixes of every third length starting at 0, so the empty file is among them and the
  // full length never is.
  for (size_t cut = 0; cut < flags.size(); cut += 3) cases.emplace_back("cut " + std::to_string(cut), flags.substr(0, cut));

  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteBytes(Flags("Mail"), bytes);
    ImapFolderList loaded;
    // Load succeeds for every variant; only the flags are lost.
    ASSERT_TRUE(loaded.Load(folder_.c_str(), "Mail"));
    ExpectSameFolders(loaded.folders, saved.folders, false);
  }

  // Last, the side file is removed altogether.
  ASSERT_EQ(remove(Flags("Mail").c_str()), 0);
  ImapFolderList loaded;
  ASSERT_TRUE(loaded.Load(folder_.c_str(), "Mail"));
  ExpectSameFolders(loaded.folders, saved.folders, false);
}

// A list file cut among the names fails, keeps the names before the cut and
// gives them no flags (the side file names more folders).
TEST_F(ImapFolderListFile, CutListKeepsNamesBeforeTheCut) {
  SaveSample("Mail");
  const std::string whole = ReadBytes(List("Mail"));
  // Dropping the last three bytes cuts into the fifth name.
  WriteBytes(List("Mail"), whole.substr(0, whole.size() - 3));
  ImapFolderList loaded;
  EXPECT_FALSE(loaded.Load(folder_.c_str(), "Mail"));
  // The error keeps its "#id#text" form and reports four names read where five were expected.
  EXPECT_STREQ(loaded.LastError(), "#42250#letti 4 gruppi anzichè 5");
  ASSERT_EQ(loaded.folders.size(), 4u);
  EXPECT_STREQ(loaded.folders[3].name, "[Gmail]");
  // "[Gmail]" was saved with noSelect true; it is false here because the side file still describes
  // five folders.
  EXPECT_FALSE(loaded.folders[3].noSelect);
}

// Provider names come from users and servers: a "/" can never put the files
// outside the configuration folder, and two providers keep separate lists.
TEST_F(ImapFolderListFile, ProviderNamesWithSlashesStayInTheFolder) {
  for (const char* provider : {"a/b", "../up", "/abs"}) {
    SCOPED_TRACE(provider);
    const std::string list = List(provider), flags = Flags(provider);
    // The last '/' in each path is the folder's own trailing one, so neither "../up" nor "/abs"
    // adds a directory level.
    EXPECT_EQ(list.rfind('/'), folder_.size() - 1);
    EXPECT_EQ(flags.rfind('/'), folder_.size() - 1);
    SaveSample(provider);
    ImapFolderList loaded;
    ASSERT_TRUE(loaded.Load(folder_.c_str(), provider));
    // SaveSample's return value is discarded, so a fresh Sample is compared instead.
    ExpectSameFolders(loaded.folders, Sample(), true);
  }
}

TEST_F(ImapFolderListFile, SavingAShorterListReplacesBothFiles) {
  SaveSample("Mail");
  ImapFolderList list;
  list.folders = {Entry("INBOX", "\\Marked", '.', false)};
  ASSERT_TRUE(list.Save(folder_.c_str(), "Mail"));
  ImapFolderList loaded;
  ASSERT_TRUE(loaded.Load(folder_.c_str(), "Mail"));
  // Both files now follow the one-entry list, and no flags remain from the five-entry side file.
  ExpectSameFolders(loaded.folders, list.folders, true);
}

TEST_F(ImapFolderListFile, OverlongNameIsRefusedAndOldListKept) {
  SaveSample("Mail");
  const std::string before = ReadBytes(List("Mail")), beforeFlags = ReadBytes(Flags("Mail"));
  ImapFolderList list;
  // One name of 70000 bytes, which Save must refuse.
  list.folders = {Entry(std::string(70000, 'a').c_str(), "", '/', false)};
  EXPECT_FALSE(list.Save(folder_.c_str(), "Mail"));
  EXPECT_FALSE(list.LastError().IsEmpty());
  // The refused save leaves both earlier files unchanged byte for byte.
  EXPECT_EQ(ReadBytes(List("Mail")), before);
  EXPECT_EQ(ReadBytes(Flags("Mail")), beforeFlags);
}

}  // namespace
