// Sizes of strings and buffers at the edge of what 32-bit lengths hold: every
// size that cannot be represented is refused, never wrapped into a small or
// negative one (which an allocator takes for "already large enough").
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/GSize.h"
#include "foundation/GString.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringVector.h"
#include "tests/foundation/HugeText.h"

namespace {

constexpr int32_t kMax = gsize::kMax;

TEST(GSize, CheckedArithmeticRefusesWhatDoesNotFit) {
  struct Row {
    int32_t a, b;
    bool sumFits;
    int32_t sum;
    bool productFits;
    int32_t product;
  };
  const Row rows[] = {
      {0, 0, true, 0, true, 0},
      {kMax - 1, 1, true, kMax, true, kMax - 1},
      {kMax - 1, 2, false, 0, false, 0},
      {kMax, 1, false, 0, true, kMax},
      {kMax, 0, true, kMax, true, 0},
      {0, kMax, true, kMax, true, 0},
      {kMax / 2, 2, true, kMax / 2 + 2, true, kMax - 1},
      {kMax / 2 + 1, 2, true, kMax / 2 + 3, false, 0},
      {65536, 32768, true, 98304, false, 0},  // 2^31: one past the largest
      {65536, 32767, true, 98303, true, 65536 * 32767},
      {-1, 1, false, 0, false, 0},
      {1, -1, false, 0, false, 0},
      {INT32_MIN, INT32_MIN, false, 0, false, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    int32_t out = -7;
    EXPECT_EQ(gsize::Add(r.a, r.b, out), r.sumFits) << "row " << i;
    EXPECT_EQ(out, r.sumFits ? r.sum : -7) << "row " << i << ": a refused sum leaves the result alone";
    out = -7;
    EXPECT_EQ(gsize::Multiply(r.a, r.b, out), r.productFits) << "row " << i;
    EXPECT_EQ(out, r.productFits ? r.product : -7) << "row " << i;
  }
}

TEST(GSize, BufferGrowthDoublesThenCapsAndRefusesOnlyWhatCannotBeHeld) {
  struct Row {
    int32_t length, count;
    bool fits;
    int32_t block;
  };
  const Row rows[] = {
      {0, 1, true, 4},                       // one byte: length * 2 + 4
      {3, 1, true, 10},
      {7, 7, true, 30},                      // n bytes: (length + n) * 2 + 2
      {kMax / 2 - 1, 0, true, kMax - 1},     // the largest doubling that is representable
      {kMax / 2, 0, true, kMax},
      {1 << 30, 1, true, kMax},              // near 1 GiB the doubling passes the limit: capped
      {(1 << 30) + 5, 1 << 29, true, kMax},
      {kMax - 2, 1, true, kMax},             // the text and its NUL still fit
      {kMax - 1, 1, false, 0},               // no room for the terminator
      {kMax - 10, 20, false, 0},
      {10, kMax - 5, false, 0},
      {-1, 1, false, 0},
      {10, -1, false, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    int32_t block = 0;
    EXPECT_EQ(gsize::BufferGrowth(rows[i].length, rows[i].count, block), rows[i].fits) << "row " << i;
    if (rows[i].fits) {
      EXPECT_EQ(block, rows[i].block) << "row " << i;
      EXPECT_GT(block, rows[i].length + rows[i].count) << "row " << i << ": room for the NUL";
    }
  }
}

TEST(GSize, VectorGrowthStopsAtTheLargestCount) {
  int32_t grown = 0;
  EXPECT_TRUE(gsize::VectorGrowth(10, 10, grown));
  EXPECT_EQ(grown, 20);
  EXPECT_TRUE(gsize::VectorGrowth(kMax - 10, 10, grown));
  EXPECT_EQ(grown, kMax);
  EXPECT_FALSE(gsize::VectorGrowth(kMax - 9, 10, grown));
  EXPECT_FALSE(gsize::VectorGrowth(kMax, 10, grown));
}

// Widths whose block (width + 1) cannot be represented leave the string as it
// was instead of writing through a block that was never allocated.
TEST(GStringSize, PaddingToAnImpossibleWidthChangesNothing) {
  GString left("7");
  left.PadLeft(kMax, '0');
  EXPECT_STREQ(left, "7");
  GString right("7");
  right.PadRight(kMax, ' ');
  EXPECT_STREQ(right, "7");
}

// 65536 matches each replaced by 32769 bytes: a result of 2^31 + 65537 bytes,
// from texts of 96 KiB. The length computed in 32 bits wraps to a negative
// size, which reserves nothing.
TEST(GStringSize, ReplaceWhoseResultCannotBeHeldLeavesTheText) {
  const std::string source(65536, 'a');
  const std::string with(32769, 'b');
  GString text(source.c_str());
  text.Replace("a", with.c_str());
  EXPECT_EQ(text.Length(), 65536);
  EXPECT_EQ(std::string(text.Buffer()), source);

  // Growing and shrinking replacements of ordinary size still work.
  GString small("a-a-a");
  small.Replace("a", "xyz");
  EXPECT_STREQ(small, "xyz-xyz-xyz");
  small.Replace("xyz", "");
  EXPECT_STREQ(small, "--");
}

// A count that cannot be added to the stored length is refused before a byte
// is read: the source here holds 8 bytes, far fewer than the count claims.
TEST(GStringBufferSize, AppendsThatCannotBeHeldAreRefusedAndReported) {
  const char source[8] = {'s', 'o', 'u', 'r', 'c', 'e', '!', '!'};
  struct Row {
    int32_t count;
  };
  const Row rows[] = {{kMax}, {kMax - 1}, {kMax - 5}, {-1}, {INT32_MIN}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    GStringBuffer b("0123456789");
    EXPECT_TRUE(static_cast<bool>(b)) << "row " << i;
    EXPECT_FALSE(b.Append(source, rows[i].count)) << "row " << i;
    EXPECT_TRUE(b.Failed()) << "row " << i;
    EXPECT_EQ(b.Length(), 10) << "row " << i;
    EXPECT_STREQ(b.Buffer(), "0123456789") << "row " << i;
    // Later appends in a chain still report the failure; Clear forgets it.
    EXPECT_FALSE(b.Append("tail")) << "row " << i;
    b.Clear();
    EXPECT_FALSE(b.Failed()) << "row " << i;
    EXPECT_TRUE(static_cast<bool>(b.Append(source, 8).Append('.'))) << "row " << i;
    EXPECT_EQ(std::string(b.Buffer()), "source!!.") << "row " << i;
  }
}

// A real text of more than 2 GiB (mapped, not allocated): its length does not
// fit in 32 bits, and every copy of it is refused as one that cannot be held.
class HugeTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { huge_ = new orbel::test::HugeText; }
  static void TearDownTestSuite() {
    delete huge_;
    huge_ = nullptr;
  }
  void SetUp() override {
    if (huge_->Text() == nullptr) GTEST_SKIP() << "cannot map the text";
  }
  static const char* Text() { return huge_->Text(); }
  static orbel::test::HugeText* huge_;
};
orbel::test::HugeText* HugeTextTest::huge_ = nullptr;

TEST_F(HugeTextTest, CopiesAreRefusedAndNothingElseChanges) {
  int32_t length = 0;
  EXPECT_FALSE(gsize::TextLength(Text(), length));

  GString copy(Text());
  EXPECT_TRUE(copy.IsEmpty());
  GString assigned("kept?");
  assigned = Text();
  EXPECT_TRUE(assigned.IsEmpty()) << "an impossible assignment empties, as out of memory does";

  GString appended("head");
  appended += Text();
  EXPECT_STREQ(appended, "head") << "+= keeps the text when the sum cannot be held";
  EXPECT_TRUE((appended + Text()).IsEmpty());

  GString replaced("a-a");
  replaced.Replace("a", Text());
  EXPECT_STREQ(replaced, "a-a");
  replaced.Replace(Text(), "b");
  EXPECT_STREQ(replaced, "a-a");

  GStringBuffer buffer("head");
  EXPECT_FALSE(buffer.Append(Text()));
  EXPECT_STREQ(buffer.Buffer(), "head");
  EXPECT_EQ(buffer.Length(), 4);

  GStringVector vector;
  vector.Add("first");
  EXPECT_EQ(vector.Add(Text()), -1) << "not stored as an empty string";
  EXPECT_EQ(vector.Count(), 1);
}

}  // namespace
