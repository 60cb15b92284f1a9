/*
 * Tests for GMailboxCache run against real files in a temporary folder, through a FakeHost that
 * records every status line, error and counter callback the cache makes. Each test points the
 * cache at a "Box/" folder, then drives LoadIndex, SaveIndex, Close, RemoveEntry and ReduceCache
 * in turn, checking the index in memory, the Folder.idx file and the numbered ".eml" bodies on
 * disk after each call. Several tests use tables of cases, building a fresh folder, cache and host
 * per case so that no files or callbacks carry over. Settings fields such as diskLevel,
 * memoryLevel, localFolder and countersLevel decide which branch each case reaches.
 */
#include "agents/GMailboxCache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "IndexTestHelpers.h"

using indextest::Entry;
using indextest::Exists;
using indextest::ReadAll;
using indextest::TempFolder;
using indextest::WriteAll;

namespace {

// Records every callback rather than acting on it. Statuses are kept as passed, while Translate
// wraps its text in brackets, so the tests can see which texts went through translation: the save
// error arrives as "[key] path: reason".
struct FakeHost : GMailboxCache::Host {
  std::vector<std::string> statuses;
  std::vector<std::string> errors;
  int notifications = 0;
  int forgets = 0;
  int countNews = 0;
  // Starts at -1 so a test can tell that SetIndexCounts was never called; the save-failure test
  // sets 42 to check that a failed save leaves the counts alone.
  int32_t indexCount = -1;
  int32_t hiddenCount = -1;

  void ShowStatus(const char* text) override { statuses.emplace_back(text); }
  void RecordError(const char* text) override { errors.emplace_back(text); }
  GString Translate(const char* text) override { return GString("[") + text + "]"; }
  void NotifyCounters() override { ++notifications; }
  void SetIndexCounts(int32_t visible, int32_t hidden) override {
    indexCount = visible;
    hiddenCount = hidden;
  }
  void ForgetIncoming() override { ++forgets; }
  void CountNew() override { ++countNews; }

  // Matches any status shown so far, not just the last, because a load or save shows several lines
  // and then clears the line with "".
  bool Showed(const std::string& text) const {
    for (const std::string& s : statuses) {
      if (s == text) return true;
    }
    return false;
  }
};

class MailboxCacheTest : public ::testing::Test {
 protected:
  // The path ends in "/" because the tests append file names to it directly. The folder is not
  // created here: the first LoadIndex is expected to succeed on a folder that does not exist yet.
  void SetUp() override {
    path_ = folder_ / "Orbel.Mailboxes/Box/";
    cache_.Init(path_.c_str(), 0);
  }

  // A cached entry: its body file n.eml exists.
  void AddCached(const char* uid, int32_t read, int32_t onServer, int n) {
    // Creates the folder first, since the cache may not have made it yet. The body is written
    // straight to disk, not through the cache folder, so a test that relies on the folder's file
    // table reopens it.
    std::filesystem::create_directories(path_);
    const std::string name = std::to_string(n) + ".eml";
    WriteAll(path_ + name, "body");
    cache_.Index().Add(Entry(uid, 0, read, 30, onServer, name.c_str()));
  }

  TempFolder folder_;
  std::string path_;
  GMailboxCache cache_;
  FakeHost host_;
  GMailboxCache::Settings settings_;
};

}  // namespace

// An index file starts with a version line and an entry count: "V2", then 2 for the two entries
// added.
TEST_F(MailboxCacheTest, LoadSaveAndReload) {
  ASSERT_FALSE(cache_.LoadIndex(settings_, host_));
  EXPECT_TRUE(cache_.IsLoaded());
  EXPECT_TRUE(cache_.Folder().IsOpen());
  AddCached("a", 0, 1, 1);
  AddCached("b", 1, 1, 2);
  ASSERT_EQ(cache_.SaveIndex(settings_, host_), 0u);
  EXPECT_TRUE(host_.Showed("#106100#Scrittura indice"));
  EXPECT_EQ(host_.indexCount, 2);
  EXPECT_EQ(host_.hiddenCount, 0);
  EXPECT_EQ(ReadAll(path_ + "Folder.idx").substr(0, 7), "V2\r\n2\r\n");

  // Closing at memory level 0 drops the index; loading reads it back.
  ASSERT_EQ(cache_.Close(settings_, host_), 0u);
  EXPECT_TRUE(host_.Showed("#106140#Chiusura indice"));
  EXPECT_FALSE(cache_.IsLoaded());
  EXPECT_EQ(cache_.Index().Count(), 0);
  EXPECT_FALSE(cache_.Folder().IsOpen());
  EXPECT_TRUE(Exists(path_ + "Folder.idx"));  // dropping is not deleting

  ASSERT_FALSE(cache_.LoadIndex(settings_, host_));
  EXPECT_TRUE(host_.Showed("#106095#Lettura indice"));
  ASSERT_EQ(cache_.Index().Count(), 2);
  EXPECT_EQ(cache_.Index().At(1)->state.cacheFile, "2.eml");
  EXPECT_EQ(cache_.Folder().Highest(), 2);

  // At a memory level above 0 it stays.
  settings_.memoryLevel = 20;
  ASSERT_EQ(cache_.Close(settings_, host_), 0u);
  EXPECT_TRUE(cache_.IsLoaded());
  EXPECT_EQ(cache_.Index().Count(), 2);
}

// Diagnostic: the file is removed and the index emptied before each level, so each save writes
// just the one entry. Level 0 writes nothing, 1 to 10 write lines without the subject, and 11 and
// up include it, so "\tHi\t" only appears from 11.
TEST_F(MailboxCacheTest, DiskLevelChoosesTheLineForm) {
  struct Case {
    int32_t level;
    bool written;
    bool full;
  } cases[] = {{0, false, false}, {1, true, false}, {10, true, false}, {11, true, true}, {90, true, true}};
  for (const Case& c : cases) {
    std::filesystem::remove(path_ + "Folder.idx");
    settings_.diskLevel = c.level;
    cache_.Index().Clear();
    cache_.Index().ReleasePending();
    auto m = Entry("id", 0, 0, 10);
    m->subject.Set("us-ascii", "Hi");
    cache_.Index().Add(std::move(m));
    ASSERT_EQ(cache_.SaveIndex(settings_, host_), 0u);
    const std::string text = ReadAll(path_ + "Folder.idx");
    EXPECT_EQ(!text.empty(), c.written) << c.level;
    if (c.written) {
      EXPECT_EQ(text.find("\tHi\t") != std::string::npos, c.full) << c.level;
    }
  }
}

TEST_F(MailboxCacheTest, DamagedIndexFailsTheLoadAndIsRewritten) {
  std::filesystem::create_directories(path_);
  WriteAll(path_ + "Folder.idx", "V2\r\n3\r\na\t0\t0\t0\t1\t\t\t0\t\r\ngarbage\r\nc\t0\t1\t0\t1\t\t\t0\t\r\n");
  const GError error = cache_.LoadIndex(settings_, host_);
  ASSERT_TRUE(error);
  EXPECT_NE(error.Text().Find("line 4"), -1) << error.Text().Buffer();
  EXPECT_TRUE(cache_.IsLoaded());
  EXPECT_TRUE(cache_.Folder().IsOpen());
  EXPECT_EQ(cache_.Index().Count(), 2);
  EXPECT_EQ(host_.statuses.back(), "");

  ASSERT_EQ(cache_.SaveIndex(settings_, host_), 0u);
  EXPECT_EQ(ReadAll(path_ + "Folder.idx"), "V2\r\n2\r\na\t0\t0\t0\t1\t\t\t0\t\r\nc\t0\t1\t0\t1\t\t\t0\t\r\n");

  // A file with nothing readable is not taken for an empty index, which
  // would delete the cache.
  GMailboxCache other;
  // A fresh cache reads a file whose only entry cannot be parsed. The load fails with zero
  // entries, and the save that follows must not take this for an emptied index, which would delete
  // Folder.idx and 1.eml.
  other.Init(path_.c_str(), 0);
  WriteAll(path_ + "Folder.idx", "V2\r\n1\r\nnothing useful\r\n");
  WriteAll(path_ + "1.eml", "body");
  EXPECT_TRUE(other.LoadIndex(settings_, host_));
  EXPECT_EQ(other.SaveIndex(settings_, host_), 0u);
  EXPECT_TRUE(Exists(path_ + "1.eml"));
  EXPECT_TRUE(Exists(path_ + "Folder.idx"));
}

// A file of a newer version is refused whole: the cache does not open, and
// nothing the cache does afterwards rewrites or deletes that file or the
// bodies it names.
TEST_F(MailboxCacheTest, NewerIndexIsRefusedAndLeftAsItIs) {
  std::filesystem::create_directories(path_);
  const std::string newer = "V3\r\n1\r\na\t0\t0\t30\t1\t1.eml\t\t0\tsomething new\t\r\n";
  WriteAll(path_ + "Folder.idx", newer);
  WriteAll(path_ + "1.eml", "body");
  WriteAll(path_ + "2.eml", "body");
  const std::string expected =
      "The index file " + path_ + "Folder.idx is of version 3; this program reads version 2 and older.";

  // Two attempts show that the refusal is not remembered as a load: each call reads the file
  // again, fails the same way, and leaves the index empty.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const GError error = cache_.LoadIndex(settings_, host_);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error.Text().Buffer()), expected);
    EXPECT_FALSE(cache_.IsLoaded());
    EXPECT_EQ(cache_.Index().Count(), 0);
  }
  EXPECT_EQ(cache_.SaveIndex(settings_, host_), 0u);  // nothing to save
  EXPECT_EQ(cache_.Close(settings_, host_), 0u);

  // Changes made without a load are not saved over it, and no reduction
  // deletes it or its bodies.
  cache_.Index().Add(Entry("b"));
  EXPECT_EQ(cache_.SaveIndex(settings_, host_), 1u);
  cache_.Index().Clear();
  EXPECT_EQ(cache_.SaveIndex(settings_, host_), 1u);
  GMailboxCache::Settings dropAll = settings_;
  // A counters level of 1 with the default settings lets reduction drop entries, so each flag set
  // would reach file deletion if the refusal did not stop it first.
  dropAll.countersLevel = 1;
  for (int32_t flags : {0, GMailboxCache::kReduceToCapacity, GMailboxCache::kReduceDeleteFiles}) {
    EXPECT_EQ(cache_.ReduceCache(flags, dropAll, host_), 1u) << flags;
  }
  ASSERT_FALSE(host_.errors.empty());
  EXPECT_EQ(host_.errors.back(), expected);
  EXPECT_EQ(ReadAll(path_ + "Folder.idx"), newer);
  EXPECT_TRUE(Exists(path_ + "1.eml"));
  EXPECT_TRUE(Exists(path_ + "2.eml"));
}

// Bodies that no entry names (a check killed before it saved its index)
// are deleted when the index is loaded, but only when the index is known to
// be whole, and never in a local folder, whose files are the messages.
TEST_F(MailboxCacheTest, LoadReclaimsBodiesThatNoEntryNames) {
  // Entry a names 1.eml and entry h names 3.eml (the case name calls it hidden), so with a whole
  // index 2.eml and 4.eml are the orphans. notes.eml is never touched in any case, because only
  // numbered files count as bodies.
  const std::string good = "V2\r\n2\r\na\t0\t0\t0\t1\t1.eml\t\t0\t\r\nh\t2\t1\t0\t1\t3.eml\t\t0\t\r\n";
  const std::string damaged = good + "garbage\r\n";
  struct Case {
    const char* name;
    const char* index;  // nullptr: no index file
    int32_t diskLevel;
    bool localFolder;
    std::vector<int> left;
  } cases[] = {
      {"index names 1 and 3 (hidden)", good.c_str(), 90, false, {1, 3}},
      {"compact index", good.c_str(), 5, false, {1, 3}},
      {"no index file", nullptr, 90, false, {}},
      {"damaged index", damaged.c_str(), 90, false, {1, 2, 3, 4}},
      {"local folder", good.c_str(), 90, true, {1, 2, 3, 4}},
      {"disk level 0, no index file", nullptr, 0, false, {}},
      {"disk level 0, an index file left", good.c_str(), 0, false, {1, 2, 3, 4}},
  };
  // Diagnostic: each case gets its own folder with four numbered bodies. Reclaiming is expected
  // only when the index is known to be whole: a damaged file, a local folder or an index file left
  // at disk level 0 keeps all four, and no case may report an error.
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder / "Box/";
    std::filesystem::create_directories(path);
    for (int n = 1; n <= 4; ++n) WriteAll(path + std::to_string(n) + ".eml", "body");
    WriteAll(path + "notes.eml", "not a body");
    if (c.index != nullptr) WriteAll(path + "Folder.idx", c.index);
    GMailboxCache cache;
    cache.Init(path.c_str(), 0);
    FakeHost host;
    GMailboxCache::Settings settings;
    settings.diskLevel = c.diskLevel;
    settings.localFolder = c.localFolder;
    cache.LoadIndex(settings, host);
    std::vector<int> left;
    for (int n = 1; n <= 4; ++n) {
      if (Exists(path + std::to_string(n) + ".eml")) left.push_back(n);
    }
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_TRUE(Exists(path + "notes.eml")) << c.name;
    EXPECT_TRUE(host.errors.empty()) << c.name;
  }
}

// At disk level 0 nothing names a body once the index is dropped: closing
// deletes the bodies of its entries, so checks do not pile them up.
TEST_F(MailboxCacheTest, DiskLevelZeroLeavesNoBodiesBehind) {
  // Diagnostic: first pass at memory level 20 adds a and a hidden b. Close keeps them in memory,
  // so the bodies remain. The second load finds the entries still in memory and adds none; closing
  // at level 0 then drops them, and both bodies, the hidden one included, are deleted.
  settings_.diskLevel = 0;
  for (int32_t memoryLevel : {20, 0}) {
    settings_.memoryLevel = memoryLevel;
    ASSERT_FALSE(cache_.LoadIndex(settings_, host_));
    if (cache_.Index().Count() == 0) {
      AddCached("a", 0, 1, 1);
      AddCached("b", 1, 1, 2);
      cache_.Index().Hide(1);
    }
    ASSERT_EQ(cache_.Close(settings_, host_), 0u);
    // Kept in memory, the entries still name them.
    EXPECT_EQ(Exists(path_ + "1.eml"), memoryLevel != 0) << memoryLevel;
    EXPECT_EQ(Exists(path_ + "2.eml"), memoryLevel != 0) << memoryLevel;
  }
  EXPECT_FALSE(Exists(path_ + "Folder.idx"));
}

// Diagnostic: the entry's uid is "4711", yet the lookup by its message ID finds it at position 0,
// because the newsgroup setting decides how loaded entries are found.
TEST_F(MailboxCacheTest, NewsgroupEntriesAreFoundByMessageId) {
  settings_.newsgroup = true;
  std::filesystem::create_directories(path_);
  GMailboxIndex written;
  auto m = Entry("4711", 0, 0, 5);
  m->messageId = "<abc@news>";
  written.Add(std::move(m));
  ASSERT_FALSE(written.Write((path_ + "Folder.idx").c_str(), true));
  ASSERT_FALSE(cache_.LoadIndex(settings_, host_));
  EXPECT_EQ(cache_.Index().Find("<abc@news>"), 0);
}

TEST_F(MailboxCacheTest, SaveFailureKeepsCountsAndTheIndex) {
  ASSERT_FALSE(cache_.LoadIndex(settings_, host_));
  cache_.Index().Add(Entry("a"));
  // A directory with the index's name makes the write fail with EISDIR. The counts are not updated
  // and the index stays dirty, so Close keeps it loaded rather than losing the unsaved entry.
  std::filesystem::create_directories(path_ + "Folder.idx");  // nothing can replace a folder
  host_.indexCount = 42;
  EXPECT_EQ(cache_.SaveIndex(settings_, host_), 1u);
  ASSERT_EQ(host_.errors.size(), 1u);
  // The file and the system's reason.
  EXPECT_EQ(host_.errors[0], "[#106170#Errore scrivendo indice:] " + path_ + "Folder.idx: " + std::strerror(EISDIR));
  EXPECT_EQ(host_.indexCount, 42);
  EXPECT_TRUE(cache_.Index().IsDirty());

  // Closing does not drop what could not be saved.
  EXPECT_EQ(cache_.Close(settings_, host_), 1u);
  EXPECT_TRUE(cache_.IsLoaded());
  EXPECT_EQ(cache_.Index().Count(), 1);
}

// Diagnostic: the first save writes an index naming 1.eml. Reopening the folder makes its table
// take in the files written straight to disk.
TEST_F(MailboxCacheTest, EmptyDirtyIndexDeletesItsFiles) {
  ASSERT_FALSE(cache_.LoadIndex(settings_, host_));
  AddCached("a", 1, 0, 1);
  WriteAll(path_ + "keep.eml", "not numbered");
  ASSERT_EQ(cache_.SaveIndex(settings_, host_), 0u);
  cache_.Folder().Open(path_.c_str());

  // Removing the only entry leaves a dirty empty index. Saving it deletes Folder.idx and the
  // numbered bodies but not keep.eml, sets the visible count to 0 and clears the dirty flag.
  cache_.Index().Remove(0);
  ASSERT_EQ(cache_.SaveIndex(settings_, host_), 0u);
  EXPECT_TRUE(host_.Showed("#106110#Eliminazione indice"));
  EXPECT_FALSE(Exists(path_ + "Folder.idx"));
  EXPECT_FALSE(Exists(path_ + "1.eml"));
  EXPECT_TRUE(Exists(path_ + "keep.eml"));
  EXPECT_EQ(host_.indexCount, 0);
  EXPECT_FALSE(cache_.Index().IsDirty());

  // A local folder's files are its messages: only the index goes.
  settings_.localFolder = true;
  AddCached("b", 1, 0, 2);
  ASSERT_EQ(cache_.SaveIndex(settings_, host_), 0u);
  cache_.Folder().Open(path_.c_str());
  cache_.Index().Remove(0);
  ASSERT_EQ(cache_.SaveIndex(settings_, host_), 0u);
  EXPECT_FALSE(Exists(path_ + "Folder.idx"));
  EXPECT_TRUE(Exists(path_ + "2.eml"));
}

// Diagnostic: the path taken depends on the entry's onServer value. An entry still on the server
// loses its body and moves to the hidden list with an empty cache file name. An entry gone from
// the server is removed outright. After each call the next entry moves up to position 0.
TEST_F(MailboxCacheTest, RemoveEntry) {
  ASSERT_FALSE(cache_.LoadIndex(settings_, host_));
  AddCached("on-server", 1, 1, 1);
  AddCached("gone", 1, 0, 2);
  AddCached("stuck", 1, 0, 3);
  cache_.Index().Add(Entry("outside", 0, 1, 5, 0, "../victim"));
  WriteAll(folder_ / "Orbel.Mailboxes/victim", "keep");
  cache_.Folder().Open(path_.c_str());

  // Still on the server: the body goes, the entry is hidden.
  ASSERT_EQ(cache_.RemoveEntry(0, host_), 0u);
  EXPECT_FALSE(Exists(path_ + "1.eml"));
  ASSERT_EQ(cache_.Index().HiddenCount(), 1);
  EXPECT_EQ(cache_.Index().HiddenAt(0)->uid, "on-server");
  EXPECT_TRUE(cache_.Index().HiddenAt(0)->state.cacheFile.IsEmpty());

  // Gone from the server: removed.
  ASSERT_EQ(cache_.RemoveEntry(0, host_), 0u);
  EXPECT_FALSE(Exists(path_ + "2.eml"));
  EXPECT_EQ(cache_.Index().Find("gone"), -1);
  EXPECT_EQ(cache_.Index().HiddenCount(), 1);

  // A body that cannot be deleted keeps its entry.
  std::filesystem::remove(path_ + "3.eml");
  // A non-empty directory in place of 3.eml makes the delete fail: RemoveEntry returns 1, records
  // one error and keeps the entry with its cache file name.
  std::filesystem::create_directories(path_ + "3.eml/inner");
  EXPECT_EQ(cache_.RemoveEntry(0, host_), 1u);
  EXPECT_EQ(cache_.Index().Find("stuck"), 0);
  EXPECT_EQ(cache_.Index().At(0)->state.cacheFile, "3.eml");
  ASSERT_EQ(host_.errors.size(), 1u);
  EXPECT_FALSE(host_.errors[0].empty());

  // A cache file name that points outside the folder deletes nothing.
  ASSERT_EQ(cache_.RemoveEntry(1, host_), 0u);
  EXPECT_EQ(ReadAll(folder_ / "Orbel.Mailboxes/victim"), "keep");
}

// Diagnostic: the expected results show which entries each flag set keeps. At capacity 3 with
// counters, r2 (read, gone from the server) is dropped together with the hidden h, leaving u1, r3,
// u4 and no hidden entry. Without counters, r3 and h both end up hidden, giving u1, u4 and 2
// hidden. With flag 8, read bodies go while their entries stay; with flag 2, every body and the
// index file are gone after the reduction.
TEST_F(MailboxCacheTest, ReduceCacheFlags) {
  struct Case {
    const char* name;
    int32_t flags;
    int32_t countersLevel;
    int32_t capacity;
    int32_t newMessages;
    bool nothingRead;  // r2 and r3 unread too
    // Expected afterwards: visible identifiers, hidden count, bodies left.
    std::vector<std::string> visible;
    int32_t hidden;
    std::vector<int> bodies;
    bool indexFile;
  } cases[] = {
      {"0: remove the cache", 0, 0, 0, 0, false, {}, 0, {}, false},
      {"16: drop hidden entries", 16, 0, 0, 0, false, {"u1", "r2", "r3", "u4"}, 0, {1, 2, 3, 4}, true},
      {"4: nothing new, capacity 0", 4, 1, 0, 0, false, {}, 0, {}, false},
      {"4: capacity 0 but new messages", 4, 1, 0, 2, false, {"u1", "u4"}, 1, {1, 4}, true},
      {"4: negative capacity (not even loaded)", 4, 1, -1, 0, false, {}, 0, {1, 2, 3, 4}, true},
      {"4: capacity 4, counters", 4, 1, 4, 0, false, {"u1", "r2", "r3", "u4"}, 0, {1, 2, 3, 4}, true},
      {"4: capacity 3, counters", 4, 1, 3, 0, false, {"u1", "r3", "u4"}, 0, {1, 3, 4}, true},
      {"4: capacity 3, no counters", 4, 0, 3, 0, false, {"u1", "u4"}, 2, {1, 4}, true},
      {"4|8: read bodies go", 12, 1, 10, 0, false, {"u1", "r2", "r3", "u4"}, 1, {1, 4}, true},
      {"4|2: files deleted after", 6, 1, 10, 0, false, {"u1", "r2", "r3", "u4"}, 1, {}, false},
      // Nothing read: only a hidden entry can go, and only with counters.
      {"4: nothing read, capacity 3, counters", 4, 1, 3, 0, true, {"u1", "r2", "r3", "u4"}, 0, {1, 2, 3, 4}, true},
      {"4: nothing read, capacity 0, counters", 4, 1, 0, 2, true, {"u1", "r2", "r3", "u4"}, 0, {1, 2, 3, 4}, true},
      {"4: nothing read, capacity 3, no counters", 4, 0, 3, 0, true, {"u1", "r2", "r3", "u4"}, 1, {1, 2, 3, 4},
       true},
      {"4|8: nothing read, no body goes", 12, 1, 10, 0, true, {"u1", "r2", "r3", "u4"}, 1, {1, 2, 3, 4}, true},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder / "Box/";
    GMailboxCache cache;
    cache.Init(path.c_str(), 0);
    FakeHost host;
    GMailboxCache::Settings settings;
    settings.countersLevel = c.countersLevel;
    settings.capacity = c.capacity;
    settings.newMessages = c.newMessages;

    // u1 unread, r2 read and gone from the server, r3 read and still there,
    // u4 unread; one hidden entry. Saved and closed, so reduction loads it.
    ASSERT_FALSE(cache.LoadIndex(settings, host));
    std::filesystem::create_directories(path);
    const char* ids[] = {"u1", "r2", "r3", "u4"};
    for (int n = 1; n <= 4; ++n) {
      const std::string name = std::to_string(n) + ".eml";
      WriteAll(path + name, "body");
      // Only the r entries are read, unless the case asks for nothing read. Only r2 (n == 2) is
      // marked as gone from the server.
      const int32_t read = ids[n - 1][0] == 'r' && !c.nothingRead ? 1 : 0;
      cache.Index().Add(Entry(ids[n - 1], 0, read, 30, n == 2 ? 0 : 1, name.c_str()));
    }
    cache.Index().AddHidden(Entry("h", 2, 1, 0, 1));
    // Closing at the default memory level drops the index from memory, so ReduceCache has to load
    // it from the saved file. A negative capacity is the case where nothing gets loaded, so
    // entries, bodies and the index file all stay as they were.
    ASSERT_EQ(cache.Close(settings, host), 0u);

    cache.ReduceCache(c.flags, settings, host);
    EXPECT_TRUE(host.Showed("#106570#Riduzione cache")) << c.name;
    // Each reduction calls CountNew exactly once and ends by clearing the status line, whichever
    // entries it drops.
    EXPECT_EQ(host.countNews, 1) << c.name;
    EXPECT_EQ(host.statuses.back(), "") << c.name;

    std::vector<std::string> visible;
    for (int32_t i = 0; i < cache.Index().Count(); ++i) visible.emplace_back(cache.Index().At(i)->uid);
    EXPECT_EQ(visible, c.visible) << c.name;
    EXPECT_EQ(cache.Index().HiddenCount(), c.hidden) << c.name;
    std::vector<int> bodies;
    for (int n = 1; n <= 4; ++n) {
      if (Exists(path + std::to_string(n) + ".eml")) bodies.push_back(n);
    }
    EXPECT_EQ(bodies, c.bodies) << c.name;
    EXPECT_EQ(Exists(path + "Folder.idx"), c.indexFile) << c.name;
    // Under flags 12 the read entry r3 keeps its place but no longer names a body file.
    if (c.flags == 12 && !c.nothingRead) {
      const GInternetMessage* r3 = cache.Index().At(2);
      EXPECT_TRUE(r3->state.cacheFile.IsEmpty());
      EXPECT_EQ(r3->state.cacheLevel, 5);
    }
  }

  // Flag 1 forgets the incoming range.
  FakeHost host;
  // A negative capacity keeps this reduction away from the fixture's unloaded index; the test only
  // checks that the forget-incoming flag reaches the host once.
  GMailboxCache::Settings settings;
  settings.capacity = -1;
  cache_.ReduceCache(GMailboxCache::kReduceForgetIncoming | GMailboxCache::kReduceToCapacity, settings, host);
  EXPECT_EQ(host.forgets, 1);
}
