/*
 * Tests the foundation containers. GVector is checked for growth in steps of ten, index bounds,
 * elements that alias the vector, concurrent adds and refused overflow. GPointerVector is checked
 * for ownership, and GHashtable for sorted keys, case rules and insertion order against a std::map
 * model. GTree ownership of children and GStringVector copying and search complete the set.
 * Counted tallies every construction and destruction, and CountedTest resets the tallies before
 * each test, so any leak or double delete shows in Alive().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/GHashtable.h"
#include "foundation/GPointerVector.h"
#include "foundation/GString.h"
#include "foundation/GStringVector.h"
#include "foundation/GTree.h"
#include "foundation/GVector.h"

namespace {

// Counts its own constructions and destructions, so an owning container that
// leaks or deletes twice shows in the totals.
struct Counted {
  // These counters are shared by every Counted, including the Counted base of each Node.
  static int constructed;
  static int destroyed;
  static void Reset() { constructed = destroyed = 0; }
  static int Alive() { return constructed - destroyed; }

  explicit Counted(int v = 0) : value(v) { ++constructed; }
  // The destructor is virtual, so an object deleted through a Counted pointer still counts.
  virtual ~Counted() { ++destroyed; }
  int value;
};
int Counted::constructed = 0;
int Counted::destroyed = 0;

class CountedTest : public testing::Test {
 protected:
  void SetUp() override { Counted::Reset(); }
};

// Copies the elements in index order through begin and end.
std::vector<int32_t> Items(const GIntVector& v) { return std::vector<int32_t>(v.begin(), v.end()); }

}  // namespace

// ---- GVector -----------------------------------------------------------------

TEST(GVector, GrowsByTenElements) {
  GIntVector v;
  EXPECT_EQ(v.Capacity(), 0);
  // Add returns the index of the new element.
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(v.Add(i * 7), i);
  EXPECT_EQ(v.Capacity(), 10);
  // The eleventh element grows the capacity from 10 to 20.
  EXPECT_EQ(v.Add(70), 10);
  EXPECT_EQ(v.Capacity(), 20);
  EXPECT_EQ(v.Count(), 11);
  for (int32_t i = 0; i <= 10; ++i) EXPECT_EQ(v[i], i * 7);
  EXPECT_EQ(v.IndexOf(49), 7);
  EXPECT_EQ(v.IndexOf(5), -1);
}

TEST(GVector, InsertRemoveAndCapacity) {
  GIntVector v;
  for (int32_t i = 0; i < 10; ++i) v.Add(i);
  // InsertAt accepts positions 0 to Count. Ten elements fill a capacity of 10, so this insert
  // grows it to 20.
  EXPECT_TRUE(v.InsertAt(0, 100));      // at the front, growing
  EXPECT_EQ(v.Capacity(), 20);
  EXPECT_TRUE(v.InsertAt(5, 105));
  EXPECT_TRUE(v.InsertAt(v.Count(), 112));  // at the end
  // Positions -1 and Count()+1 are refused and the contents stay the same.
  EXPECT_FALSE(v.InsertAt(-1, 1));
  EXPECT_FALSE(v.InsertAt(v.Count() + 1, 1));
  EXPECT_EQ(Items(v), (std::vector<int32_t>{100, 0, 1, 2, 3, 105, 4, 5, 6, 7, 8, 9, 112}));

  EXPECT_TRUE(v.RemoveAt(0));
  // After the first removal, index 4 holds 105.
  EXPECT_TRUE(v.RemoveAt(4));
  EXPECT_TRUE(v.RemoveAt(v.Count() - 1));
  EXPECT_FALSE(v.RemoveAt(v.Count()));
  EXPECT_FALSE(v.RemoveAt(-1));
  EXPECT_EQ(Items(v), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // SetCapacity may shrink to any value not below Count: 15 is accepted, 5 is below 10.
  EXPECT_TRUE(v.SetCapacity(15));
  EXPECT_EQ(v.Capacity(), 15);
  EXPECT_FALSE(v.SetCapacity(5));  // would drop elements
  EXPECT_EQ(v.Capacity(), 15);
  EXPECT_EQ(Items(v), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // RemoveAll frees the storage, so the capacity returns to 0 and the next Add starts again at 10.
  v.RemoveAll();
  EXPECT_EQ(v.Count(), 0);
  EXPECT_EQ(v.Capacity(), 0);
  EXPECT_EQ(v.Add(1), 0);
  EXPECT_EQ(v.Capacity(), 10);
}

TEST(GVector, ValueElementsSurviveGrowthAndAliasing) {
  GVector<GString> v;
  for (int32_t i = 0; i < 25; ++i) v.Add(GString("item ") + GString(i).Buffer());
  // 25 elements take three steps of ten, which is 30.
  EXPECT_EQ(v.Capacity(), 30);
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(v[i], GString("item ") + GString(i).Buffer());

  // Adding an element of the vector itself while it grows.
  GVector<GString> w;
  for (int32_t i = 0; i < 10; ++i) w.Add(GString(i));
  // w is full at 10 of 10, so this Add grows the vector while its argument still points into the
  // old storage.
  w.Add(w[3]);
  EXPECT_STREQ(w[10], "3");
  // Inserting an element of the vector itself: the shift must not change it.
  w.InsertAt(0, w[1]);
  // The result is "1","0","1","2",...; the shift moved the original w[1] to w[2] after its value
  // was copied to the front.
  EXPECT_STREQ(w[0], "1");
  EXPECT_STREQ(w[1], "0");
  EXPECT_STREQ(w[2], "1");
  w.RemoveAt(0);
  // After RemoveAt(0) the contents are 0 to 9 plus "3" at index 10, and IndexOf returns the first
  // match, 3.
  EXPECT_EQ(w.IndexOf(GString("3")), 3);
}

TEST(GVector, ConcurrentAddsAllArrive) {
  GIntVector v;
  constexpr int32_t kPerThread = 10000;
  auto adder = [&v](int32_t base) {
    // The threads share v with no lock on the caller's side. After sorting, the contents must be
    // exactly 0 to 19999.
    for (int32_t i = 0; i < kPerThread; ++i) v.Add(base + i);
  };
  std::thread a(adder, 0), b(adder, kPerThread);
  a.join();
  b.join();
  ASSERT_EQ(v.Count(), 2 * kPerThread);
  std::vector<int32_t> all = Items(v);
  std::sort(all.begin(), all.end());
  for (int32_t i = 0; i < 2 * kPerThread; ++i) ASSERT_EQ(all[static_cast<size_t>(i)], i);
}

// ---- GPointerVector -------------------------------------------------------

TEST_F(CountedTest, PointerVectorDeletesOwnedElementsOnce) {
  {
    GPointerVector<Counted> v;
    for (int i = 0; i < 12; ++i) v.Add(new Counted(i));
    // A null element; destroying the vector skips it, as the zero Alive() below confirms.
    v.Add(nullptr);
    Counted* kept = v[3];
    EXPECT_TRUE(v.RemoveAt(3));  // unlinks only
    EXPECT_EQ(Counted::destroyed, 0);
    EXPECT_TRUE(v.DeleteAt(0));
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_FALSE(v.DeleteAt(v.Count()));
    // kept is no longer in v, so it is deleted here by hand.
    delete kept;
    EXPECT_FALSE(v.SetCapacity(2));  // would lose owned elements
  }
  // All 12 are gone: 10 by v's destructor, one by DeleteAt and one deleted by hand.
  EXPECT_EQ(Counted::constructed, 12);
  EXPECT_EQ(Counted::Alive(), 0);

  GPointerVector<Counted> v;
  for (int i = 0; i < 5; ++i) v.Add(new Counted(i));
  v.RemoveAll();
  EXPECT_EQ(Counted::Alive(), 0);
  EXPECT_EQ(v.Count(), 0);
  v.Add(new Counted(9));
  v.RemoveAll();
  // A second RemoveAll on an empty vector does nothing.
  v.RemoveAll();
  // 12 + 5 + 1 = 18 constructions.
  EXPECT_EQ(Counted::constructed, 18);
  EXPECT_EQ(Counted::Alive(), 0);
}

TEST_F(CountedTest, NonOwningPointerVectorDeletesNothing) {
  Counted items[3];
  {
    // false means the vector does not own its elements; these live on the stack.
    GPointerVector<Counted> v(false);
    for (Counted& c : items) v.Add(&c);
    v.RemoveAll();
    v.Add(&items[0]);
  }
  // This is checked before the stack items' own destructors run.
  EXPECT_EQ(Counted::destroyed, 0);
}

// ---- GHashtable ---------------------------------------------------------------

TEST(GHashtable, InsertPosition) {
  // true makes keys case-sensitive, and -1 is what Get returns for a missing key, as "Outbox"
  // shows in the next test.
  GHashtable<int> odd(true, -1);
  EXPECT_EQ(odd.InsertPosition("m"), 0);  // empty table
  const char* keys[] = {"b", "d", "f"};
  for (const char* k : keys) odd.Put(k, 0);
  GHashtable<int> even(true, -1);
  const char* evenKeys[] = {"b", "d", "f", "h"};
  for (const char* k : evenKeys) even.Put(k, 0);
  struct Row {
    const char* key;
    int32_t inOdd, inEven;
  };
  // InsertPosition is the sorted index where the key would go. An existing key gives its own
  // index, and a key past the last gives Count: "i" is 3 with three keys and 4 with four.
  const Row rows[] = {{"a", 0, 0}, {"b", 0, 0}, {"c", 1, 1}, {"d", 1, 1}, {"e", 2, 2},
                      {"f", 2, 2}, {"g", 3, 3}, {"h", 3, 3}, {"i", 3, 4}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(odd.InsertPosition(rows[i].key), rows[i].inOdd);
    EXPECT_EQ(even.InsertPosition(rows[i].key), rows[i].inEven);
  }
}

TEST(GHashtable, CaseRulesAndReplacement) {
  GHashtable<int> noCase(false, -1);
  noCase.Put("Inbox", 1);
  noCase.Put("Sent", 2);
  noCase.Put("drafts", 3);
  EXPECT_EQ(noCase.Get("INBOX"), 1);
  EXPECT_EQ(noCase.Get("inbox"), 1);
  EXPECT_EQ(noCase.Get("Outbox"), -1);
  // Keys are sorted ignoring case, so "drafts" comes before "Inbox".
  EXPECT_STREQ(noCase.KeyAt(0), "drafts");  // sorted ignoring case
  EXPECT_STREQ(noCase.KeyAt(1), "Inbox");
  EXPECT_STREQ(noCase.KeyAt(2), "Sent");

  // Replacing an entry keeps every other key's value reachable.
  EXPECT_EQ(noCase.Put("INBOX", 10), 2);
  EXPECT_EQ(noCase.Count(), 3);
  EXPECT_EQ(noCase.Get("inbox"), 10);
  EXPECT_EQ(noCase.Get("sent"), 2);
  EXPECT_EQ(noCase.Get("DRAFTS"), 3);

  GHashtable<int> exact(true, -1);
  exact.Put("Inbox", 1);
  exact.Put("inbox", 2);
  // An exact table keeps two distinct keys, and "INBOX" matches neither.
  EXPECT_EQ(exact.Get("INBOX"), -1);
  EXPECT_EQ(exact.Get("Inbox"), 1);
  EXPECT_EQ(exact.Get("inbox"), 2);
  EXPECT_TRUE(exact.Remove("Inbox"));
  // The second Remove finds nothing and returns false.
  EXPECT_FALSE(exact.Remove("Inbox"));
  EXPECT_EQ(exact.Get("inbox"), 2);
}

TEST(GHashtable, MatchesAModelUnderRandomPutsAndRemoves) {
  // Keys live as long as the table, as the table keeps only pointers.
  std::vector<std::string> pool;
  // i*37%100 for i below 40 gives forty distinct keys, because 37 and 100 share no factor.
  for (int i = 0; i < 40; ++i) pool.push_back("key" + std::to_string(i * 37 % 100));
  GHashtable<int> table(true, -1);
  std::map<std::string, int> model;
  std::vector<std::string> order;  // values in insertion order, by key
  // The fixed seed makes every run go through the same sequence of steps.
  std::mt19937 random(20240607);
  for (int step = 0; step < 3000; ++step) {
    const std::string& key = pool[random() % pool.size()];
    // Two steps in three are puts and one in three is a remove.
    if (random() % 3 != 0) {
      int value = step;
      ASSERT_GE(table.Put(key.c_str(), value), 0);
      model[key] = value;
      // A put of an existing key moves it to the end of the insertion order, as in the replacement
      // above.
      order.erase(std::remove(order.begin(), order.end(), key), order.end());
      order.push_back(key);
    } else {
      bool expected = model.erase(key) > 0;
      order.erase(std::remove(order.begin(), order.end(), key), order.end());
      ASSERT_EQ(table.Remove(key.c_str()), expected) << step;
    }
    ASSERT_EQ(table.Count(), static_cast<int32_t>(model.size())) << step;
    int32_t pos = 0;
    // std::map iterates in std::string order, which KeyAt and ValueOfKeyAt of this case-sensitive
    // table must follow position by position.
    for (const auto& [k, v] : model) {
      ASSERT_STREQ(table.KeyAt(pos), k.c_str()) << step;
      ASSERT_EQ(table.ValueOfKeyAt(pos), v) << step;
      ASSERT_EQ(table.Get(k.c_str()), v) << step;
      ++pos;
    }
    // ValueAt indexes entries by insertion order, not by sorted key.
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(table.ValueAt(static_cast<int32_t>(i)), model[order[i]]) << step;
  }
  table.RemoveAll();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Get(pool[0].c_str()), -1);
}

// ---- GTree ------------------------------------------------------------------

namespace {

// A tree node that also counts its own lifetime through Counted.
struct Node : GTree<int>, Counted {
  explicit Node(int v) : GTree<int>(v), Counted(v) {}
};

}  // namespace

TEST_F(CountedTest, TreeOwnsItsChildren) {
  Node* root = new Node(0);
  for (int i = 1; i <= 3; ++i) {
    Node* child = new Node(i);
    // AddChild returns the new child's index.
    ASSERT_EQ(root->AddChild(child), i - 1);
    EXPECT_EQ(child->Parent(), root);
    for (int k = 0; k < 2; ++k) child->AddChild(new Node(i * 10 + k));
  }
  // The root, 3 children and 6 grandchildren make 10 nodes.
  EXPECT_EQ(Counted::constructed, 10);
  EXPECT_EQ(root->ChildCount(), 3);
  // Child(1) is node 2, and its Child(1) is 2*10+1 = 21.
  EXPECT_EQ(root->Child(1)->Child(1)->Value(), 21);
  // An index past the last child gives nullptr.
  EXPECT_EQ(root->Child(3), nullptr);

  // A node that already hangs elsewhere, or the node's own ancestor, is refused.
  GTree<int>* grandchild = root->Child(0)->Child(0);
  EXPECT_EQ(root->AddChild(grandchild), -1);
  EXPECT_EQ(grandchild->AddChild(root), -1);
  // Neither refused call deleted anything.
  EXPECT_EQ(Counted::destroyed, 0);

  // DetachChild hands back node 3 without deleting it and clears its parent.
  GTree<int>* detached = root->DetachChild(2);
  EXPECT_EQ(detached->Parent(), nullptr);
  EXPECT_EQ(root->ChildCount(), 2);
  EXPECT_TRUE(root->InsertChild(0, detached));
  EXPECT_EQ(root->Child(0)->Value(), 3);
  EXPECT_EQ(root->IndexOfChild(detached), 0);
  EXPECT_EQ(detached->Parent(), root);

  EXPECT_TRUE(root->DeleteChild(0));  // the node and its two children
  // Three nodes are destroyed: node 3 and its children 30 and 31.
  EXPECT_EQ(Counted::destroyed, 3);
  // Deleting the root takes the remaining seven nodes with it.
  delete root;
  EXPECT_EQ(Counted::Alive(), 0);
}

// ---- GStringVector --------------------------------------------------------------

TEST(GStringVector, CopiesAndFinds) {
  GStringVector v;
  EXPECT_EQ(v.IndexOf("x"), -1);
  EXPECT_EQ(v.IndexOf("x", false), -1);
  GString source("Alpha");
  v.Add(source);
  v.Add("beta");
  v.Add("ALPHA");
  // Add copies the string, so changing source afterwards leaves At(0) as "Alpha".
  source = "changed";
  EXPECT_STREQ(v.At(0), "Alpha");
  EXPECT_EQ(v.IndexOf("ALPHA"), 2);
  // IndexOf is case-sensitive by default. With false it ignores case and returns the first match.
  EXPECT_EQ(v.IndexOf("alpha"), -1);
  EXPECT_EQ(v.IndexOf("alpha", false), 0);
  EXPECT_EQ(v.IndexOf("BETA", false), 1);
  // An index out of range gives an empty string.
  EXPECT_STREQ(v.At(5), "");
  EXPECT_EQ(v.Count(), 3);
}

// A vector whose capacity is within one step of the largest count: growing
// must be refused rather than wrap to a negative capacity. The state is set
// directly; no element array exists behind it, and none may be touched.
class FullVector : public GIntVector {
 public:
  // Sets the base's protected count and capacity directly.
  FullVector(int32_t count) {
    count_ = count;
    capacity_ = count;
  }
  // The fields are zeroed so the base destructor finds nothing to free.
  ~FullVector() override {
    count_ = 0;
    capacity_ = 0;
  }
};

TEST(GVector, GrowthPastTheLargestCountIsRefused) {
  // For INT32_MAX-9, one step of ten would reach INT32_MAX+1, just past the largest count; the
  // other two values go further past it. Add must return -1, InsertAt false, and the count and
  // capacity must not change.
  for (int32_t full : {INT32_MAX - 9, INT32_MAX - 5, INT32_MAX}) {
    FullVector vector(full);
    EXPECT_EQ(vector.Add(1), -1) << full;
    EXPECT_FALSE(vector.InsertAt(0, 1)) << full;
    EXPECT_EQ(vector.Count(), full) << full;
    EXPECT_EQ(vector.Capacity(), full) << full;
  }
}
