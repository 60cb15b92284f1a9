/*
 * Unit tests for the behaviour GStringBuffer shows: length and NUL-terminated buffer, the capacity
 * growth sequence, counted appends holding embedded NULs, appends and sets whose source lies
 * inside the buffer itself, truncation, suffix checks, copying and Release. Raw bytes are compared
 * through Bytes wherever NULs matter.
 */
#include "foundation/GStringBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies exactly Length bytes, so embedded NULs survive where EXPECT_STREQ would stop at the first
// one.
std::string Bytes(const GStringBuffer& b) { return std::string(b.Buffer(), static_cast<size_t>(b.Length())); }

}  // namespace

TEST(GStringBuffer, StartsEmpty) {
  GStringBuffer b;
  EXPECT_EQ(b.Length(), 0);
  EXPECT_STREQ(b.Buffer(), "");
  EXPECT_TRUE(b.IsEmpty());
}

TEST(GStringBuffer, GrowthFollowsTheSizeRules) {
  // Each step: what is appended, then the expected capacity and text.
  struct Step {
    const char* text;  // one character when single is set
    bool single;
    int32_t capacity;
    const char* expected;
  };
  // The table expects a single character to grow a full block to twice the old length plus 4, and
  // a string that no longer fits to twice the new length plus 2; the block is full after "abc"
  // because capacity 4 holds 3 characters and the terminator.
  const Step steps[] = {
      {"a", true, 4, "a"},                   // 0 * 2 + 4
      {"b", true, 4, "ab"},
      {"c", true, 4, "abc"},
      {"d", true, 10, "abcd"},               // 3 * 2 + 4
      {"xyz", false, 10, "abcdxyz"},         // 9 < 7 is false: fits
      {"0123456", false, 30, "abcdxyz0123456"},  // (7 + 7) * 2 + 2
      {"", false, 30, "abcdxyz0123456"},
      {"0123456789012345", false, 62, "abcdxyz01234560123456789012345"},  // (14 + 16) * 2 + 2
  };
  GStringBuffer b;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].single)
      b.Append(steps[i].text[0]);
    else
      b.Append(steps[i].text);
    EXPECT_EQ(b.Capacity(), steps[i].capacity);
    EXPECT_STREQ(b.Buffer(), steps[i].expected);
    EXPECT_EQ(b.Length(), static_cast<int32_t>(std::strlen(steps[i].expected)));
  }
}

TEST(GStringBuffer, CountedBytesMayHoldNul) {
  GStringBuffer b;
  b.Append("a\0b", 3);
  b.Append("c");
  EXPECT_EQ(b.Length(), 4);
  EXPECT_EQ(Bytes(b), std::string("a\0bc", 4));
  // The terminator still follows the counted bytes, at index Length.
  EXPECT_EQ(b.Buffer()[4], 0);
  EXPECT_TRUE(b.EndsWith("bc"));
  EXPECT_STREQ(b.LastChar(), "c");
  b.Append('\0');
  EXPECT_EQ(b.Length(), 5);
}

TEST(GStringBuffer, AppendsAndSetsFromItsOwnText) {
  GStringBuffer b;
  b.Append("ab\0cd", 5);
  // Growing frees the old block while the bytes still come from it.
  b.Append(b.Buffer(), b.Length());
  EXPECT_EQ(Bytes(b), std::string("ab\0cdab\0cd", 10));
  b.Append(b.Buffer() + 5, 2);
  EXPECT_EQ(Bytes(b), std::string("ab\0cdab\0cdab", 12));

  b.Set("hello world");
  // The source points into the buffer being overwritten; "world" starts at offset 6.
  b.Set(b.Buffer() + 6);
  EXPECT_EQ(Bytes(b), "world");
  b.Set(b.Buffer());
  EXPECT_EQ(Bytes(b), "world");
  b = b.Buffer() + 1;
  EXPECT_EQ(Bytes(b), "orld");
}

TEST(GStringBuffer, ClearTruncateLastCharEndsWith) {
  GStringBuffer b("hello");
  int32_t capacity = b.Capacity();
  struct Row {
    int32_t n;
    const char* expected;
  };
  // Truncate drops n bytes from the end: zero and negative counts leave the text alone, and a
  // count past the length empties it, as does any count on an already empty buffer.
  const Row truncate[] = {{0, "hello"}, {-3, "hello"}, {2, "hel"}, {1, "he"}, {10, ""}, {1, ""}};
  for (size_t i = 0; i < std::size(truncate); ++i) {
    SCOPED_TRACE(i);
    b.Truncate(truncate[i].n);
    EXPECT_EQ(Bytes(b), truncate[i].expected);
    EXPECT_STREQ(b.Buffer(), truncate[i].expected);
  }
  EXPECT_STREQ(b.LastChar(), "");
  b.Set("abc");
  EXPECT_STREQ(b.LastChar(), "c");
  EXPECT_TRUE(b.EndsWith("bc"));
  EXPECT_TRUE(b.EndsWith("abc"));
  EXPECT_TRUE(b.EndsWith(""));
  EXPECT_FALSE(b.EndsWith("BC"));
  EXPECT_FALSE(b.EndsWith("xabc"));
  b.Clear();
  EXPECT_EQ(b.Length(), 0);
  EXPECT_STREQ(b.Buffer(), "");
  EXPECT_EQ(b.Capacity(), capacity);  // clearing keeps the block
}

TEST(GStringBuffer, CopyAndRelease) {
  GStringBuffer a;
  a.Append("x\0y", 3);
  GStringBuffer copy(a);
  EXPECT_EQ(Bytes(copy), std::string("x\0y", 3));
  GStringBuffer assigned;
  assigned = copy;
  EXPECT_EQ(Bytes(assigned), std::string("x\0y", 3));

  GStringBuffer b("text");
  // Release hands the text out as a GString and leaves the buffer empty yet usable for further
  // appends.
  GString taken = b.Release();
  EXPECT_STREQ(taken, "text");
  EXPECT_EQ(b.Length(), 0);
  EXPECT_STREQ(b.Buffer(), "");
  b.Append("more");
  EXPECT_EQ(Bytes(b), "more");
}
