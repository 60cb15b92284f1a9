#include "agents/GCacheFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "IndexTestHelpers.h"

using indextest::Exists;
using indextest::ReadAll;
using indextest::TempFolder;
using indextest::WriteAll;

namespace {

void MakeFiles(const TempFolder& folder, std::initializer_list<int> numbers) {
  for (int n : numbers) WriteAll(folder / (std::to_string(n) + ".eml"), "old " + std::to_string(n));
}

}  // namespace

TEST(GCacheFolder, OpenListsTheEmlFiles) {
  TempFolder folder;
  MakeFiles(folder, {3, 10, 2});
  WriteAll(folder / "notes.eml", "");
  WriteAll(folder / "notes.txt", "");
  WriteAll(folder / "Folder.idx", "");
  std::filesystem::create_directory(folder / "99.eml");

  GCacheFolder cache;
  const std::string path = folder.path().substr(0, folder.path().size() - 1);  // without the "/"
  ASSERT_TRUE(cache.Open(path.c_str()));
  EXPECT_EQ(cache.Folder(), folder.path().c_str());
  EXPECT_EQ(cache.Lowest(), 2);
  EXPECT_EQ(cache.Highest(), 10);
  ASSERT_EQ(cache.Count(), 4);
  // Numbered files in numeric order, then the others.
  EXPECT_EQ(cache.NameAt(0), "2.eml");
  EXPECT_EQ(cache.NameAt(1), "3.eml");
  EXPECT_EQ(cache.NameAt(2), "10.eml");
  EXPECT_EQ(cache.NameAt(3), "notes.eml");
  EXPECT_EQ(cache.IndexOf("10.eml"), 2);
  EXPECT_EQ(cache.IndexOf("99.eml"), -1);

  // A folder that does not exist yet opens empty; a file in its place fails.
  GCacheFolder missing;
  EXPECT_TRUE(missing.Open((folder / "none").c_str()));
  EXPECT_EQ(missing.Count(), 0);
  GCacheFolder notFolder;
  EXPECT_FALSE(notFolder.Open((folder / "notes.txt").c_str()));
  EXPECT_EQ(notFolder.LastError(), static_cast<uint32_t>(ENOTDIR));
}

TEST(GCacheFolder, NewFilePicksTheNextFreeNumber) {
  struct Case {
    const char* name;
    std::vector<int> before;  // files present when the folder is opened
    std::vector<int> after;   // files made by another writer after the open
    int expected;
  } cases[] = {
      {"empty folder", {}, {}, 1},
      {"1..7 known", {1, 2, 3, 4, 5, 6, 7}, {}, 8},
      {"gap below the highest", {1, 2, 9}, {}, 10},
      {"highest unknown, 1..5 present (probes 1 2 4 8)", {}, {1, 2, 3, 4, 5}, 6},
      {"highest unknown, 1..8 present", {}, {1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {"highest unknown, 1 and 2 present", {}, {1, 2}, 3},
      {"another writer took 8", {1, 2, 3, 4, 5, 6, 7}, {8, 9}, 10},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    for (int n : c.before) MakeFiles(folder, {n});
    GCacheFolder cache;
    ASSERT_TRUE(cache.Open(folder.path().c_str()));
    for (int n : c.after) MakeFiles(folder, {n});

    int32_t position = -1;
    std::unique_ptr<GFile> file;
    ASSERT_TRUE(cache.NewFile(position, file)) << c.name;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(cache.NameAt(position), (std::to_string(c.expected) + ".eml").c_str()) << c.name;
    EXPECT_TRUE(file->WriteLine("body"));
    file->Close();
    EXPECT_EQ(ReadAll(folder / (std::to_string(c.expected) + ".eml")), "body\r\n") << c.name;
    // Nothing that was there before was touched.
    for (int n : c.before) EXPECT_EQ(ReadAll(folder / (std::to_string(n) + ".eml")), "old " + std::to_string(n));
    for (int n : c.after) EXPECT_EQ(ReadAll(folder / (std::to_string(n) + ".eml")), "old " + std::to_string(n));
    EXPECT_EQ(cache.Highest(), std::max(c.expected, c.before.empty() ? 0 : c.before.back())) << c.name;
  }
}

TEST(GCacheFolder, NewFileCreatesTheFolderAndFollowsOn) {
  TempFolder folder;
  GCacheFolder cache;
  ASSERT_TRUE(cache.Open((folder / "Orbel.Mailboxes/Box").c_str()));
  for (int expected = 1; expected <= 3; ++expected) {
    int32_t position = -1;
    std::unique_ptr<GFile> file;
    ASSERT_TRUE(cache.NewFile(position, file));
    EXPECT_EQ(position, expected - 1);
    EXPECT_TRUE(Exists(folder / ("Orbel.Mailboxes/Box/" + std::to_string(expected) + ".eml")));
  }
  EXPECT_EQ(cache.Lowest(), 1);
  EXPECT_EQ(cache.Highest(), 3);

  // Without an open folder nothing is created anywhere.
  GCacheFolder closed;
  int32_t position = -1;
  std::unique_ptr<GFile> file;
  EXPECT_FALSE(closed.NewFile(position, file));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(closed.LastError(), static_cast<uint32_t>(EINVAL));
}

TEST(GCacheFolder, DeleteFileKeepsSlotsAndBounds) {
  TempFolder folder;
  MakeFiles(folder, {1, 2, 3});
  GCacheFolder cache;
  ASSERT_TRUE(cache.Open(folder.path().c_str()));

  ASSERT_TRUE(cache.DeleteFile(2));
  EXPECT_FALSE(Exists(folder / "2.eml"));
  EXPECT_EQ(cache.Count(), 3);  // the slot stays, empty
  EXPECT_EQ(cache.LiveCount(), 2);
  EXPECT_EQ(cache.NameAt(1), "");
  EXPECT_EQ(cache.IndexOf("3.eml"), 2);
  EXPECT_EQ(cache.Lowest(), 1);
  EXPECT_EQ(cache.Highest(), 3);

  ASSERT_TRUE(cache.DeleteFile(3));  // the highest
  EXPECT_EQ(cache.Highest(), 2);
  // The bounds move one step per deleted end; once they cross, both are 0.
  ASSERT_TRUE(cache.DeleteFile("1.eml"));
  EXPECT_EQ(cache.Lowest(), 2);
  EXPECT_EQ(cache.Highest(), 2);
  ASSERT_TRUE(cache.DeleteFile(2));  // already gone counts as deleted
  EXPECT_EQ(cache.Lowest(), 0);
  EXPECT_EQ(cache.Highest(), 0);
  EXPECT_EQ(cache.LiveCount(), 0);

  // A file that cannot be deleted stays in the table with the error kept.
  std::filesystem::create_directory(folder / "x.eml");
  std::filesystem::create_directory(folder / "x.eml/inner");
  EXPECT_FALSE(cache.DeleteFile("x.eml"));
  EXPECT_NE(cache.LastError(), 0u);
  EXPECT_FALSE(cache.LastErrorText().IsEmpty());
}

TEST(GCacheFolder, NamesFromOutsideStayInsideTheFolder) {
  TempFolder folder;
  WriteAll(folder / "victim", "keep");
  GCacheFolder cache;
  ASSERT_TRUE(cache.Open((folder / "cache").c_str()));
  for (const char* bad : {"../victim", "a/b.eml", "..", ".", ""}) {
    EXPECT_EQ(cache.PathOf(bad), "") << bad;
    EXPECT_FALSE(cache.DeleteFile(bad)) << bad;
  }
  EXPECT_EQ(ReadAll(folder / "victim"), "keep");
  EXPECT_EQ(cache.PathOf("5.eml"), (folder / "cache/5.eml").c_str());
  EXPECT_EQ(cache.PathOf(5), (folder / "cache/5.eml").c_str());
}

TEST(GCacheFolder, DeleteNumberedFilesLeavesTheOthers) {
  TempFolder folder;
  MakeFiles(folder, {1, 4});
  WriteAll(folder / "mine.eml", "x");
  GCacheFolder cache;
  ASSERT_TRUE(cache.Open(folder.path().c_str()));
  EXPECT_TRUE(cache.DeleteNumberedFiles());
  EXPECT_FALSE(Exists(folder / "1.eml"));
  EXPECT_FALSE(Exists(folder / "4.eml"));
  EXPECT_TRUE(Exists(folder / "mine.eml"));
  EXPECT_EQ(cache.LiveCount(), 1);
}

TEST(GCacheFolder, CacheRoots) {
  struct Case {
    const char* kind;
    const char* name;
    const char* expected;
  } cases[] = {
      {"mb_pop", "Home", "/cfg/Orbel.Mailboxes/Home/"},
      {"mb_imap", "Work mail", "/cfg/Orbel.Mailboxes/Work mail/"},
      {"mb_mbox", "Archive", "/cfg/Orbel.Mailboxes/Archive/"},
      {"mb_dbx", "Old", "/cfg/Orbel.Mailboxes/Old/"},
      {"mb_view", "Search", "/cfg/Orbel.Mailboxes/Search/"},
      {"mb_nntp", "comp.lang.c", "/cfg/Orbel.Newsgroups/comp.lang.c/"},
      {"mb_rss", "News", "/cfg/Orbel.RssChannels/News/"},
      {"mb_folder", "Inbox", "/cfg/Orbel.Folders/Inbox/"},
      // Names that are not file names get no folder at all.
      {"mb_pop", "../../etc", ""},
      {"mb_pop", "a/b", ""},
      {"mb_pop", "..", ""},
      {"mb_pop", "", ""},
      {"mb_nntp", "a:b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GCacheFolder::FolderFor("/cfg/", c.kind, c.name), c.expected) << c.kind << " " << c.name;
  }
  EXPECT_EQ(GCacheFolder::FolderFor("/cfg", "mb_pop", "Home"), "/cfg/Orbel.Mailboxes/Home/");
  EXPECT_EQ(GCacheFolder::NumberOf("17.eml"), 17);
  EXPECT_EQ(GCacheFolder::NumberOf("017x.eml"), 17);
  EXPECT_EQ(GCacheFolder::NumberOf("x17.eml"), 0);
  EXPECT_EQ(GCacheFolder::NumberOf("99999999999.eml"), 0);
}

// Only the numbered files outside the kept set go; other ".eml" files are
// not the cache's own. A file that cannot be deleted is reported and the
// rest still go.
TEST(GCacheFolder, DeleteNumberedFilesExceptKeepsTheNamedOnes) {
  TempFolder folder;
  MakeFiles(folder, {1, 2, 3, 4, 5});
  WriteAll(folder / "notes.eml", "");
  GCacheFolder cache;
  ASSERT_TRUE(cache.Open(folder.path().c_str()));
  // 3.eml cannot be deleted: a folder holding a file now stands in its place.
  std::filesystem::remove(folder / "3.eml");
  std::filesystem::create_directories(folder / "3.eml/inner");

  int32_t deleted = -1;
  EXPECT_FALSE(cache.DeleteNumberedFilesExcept({"2.eml", "5.eml"}, deleted));
  EXPECT_EQ(deleted, 2);
  EXPECT_NE(cache.LastError(), 0u);
  for (int n : {1, 4}) EXPECT_FALSE(Exists(folder / (std::to_string(n) + ".eml"))) << n;
  for (const char* kept : {"2.eml", "3.eml", "5.eml", "notes.eml"}) EXPECT_TRUE(Exists(folder / kept)) << kept;
  EXPECT_EQ(cache.IndexOf("1.eml"), -1);
  EXPECT_GE(cache.IndexOf("3.eml"), 0);

  // The numbers in use follow: the next file does not reuse a kept number.
  int32_t position = -1;
  std::unique_ptr<GFile> file;
  ASSERT_TRUE(cache.NewFile(position, file));
  EXPECT_EQ(cache.NameAt(position), "6.eml");

  std::filesystem::remove_all(folder / "3.eml");
  EXPECT_TRUE(cache.DeleteNumberedFilesExcept({}, deleted));
  EXPECT_EQ(deleted, 4);  // 2, 3, 5 and 6
  EXPECT_TRUE(Exists(folder / "notes.eml"));
}
