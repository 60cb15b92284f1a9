#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Each way a block is placed: from the heap, mapped, mapped across huge
// pages; every byte writable, aligned for any object, given back on reuse.
TEST(LargeBlock, EveryPlacementHoldsItsBytes) {
  struct Case {
    size_t size;
    size_t mapFrom;
    bool mapped;
    size_t align;  // of the first byte
  };
  const Case cases[] = {
      {100, 1024, false, alignof(std::max_align_t)},
      {0, 1024, false, alignof(std::max_align_t)},
      {5000, 1024, true, 4096},
      {3 * 1024 * 1024 + 17, 1024, true, 2 * 1024 * 1024},  // spans huge pages
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    platform::LargeBlock block;
    ASSERT_TRUE(block.Allocate(c.size, c.mapFrom));
    EXPECT_EQ(c.mapped, block.Mapped());
    EXPECT_GE(block.Size(), c.size);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block.Data()) % c.align);
    // Backing pages ahead (in part, past the end, or all) keeps what was written.
    const size_t half = block.Size() / 2;
    std::memset(block.Data(), 0x5A, half);
    block.Populate(half / 3, block.Size());
    block.Populate(block.Size() + 4096, 4096);
    std::memset(block.Data() + half, 0x5A, block.Size() - half);
    block.Populate(0, block.Size());
    EXPECT_EQ(0x5A, block.Data()[0]);
    EXPECT_EQ(0x5A, block.Data()[half / 3]);
    EXPECT_EQ(0x5A, block.Data()[block.Size() - 1]);
    // A second allocation gives up the first.
    ASSERT_TRUE(block.Allocate(64, c.mapFrom));
    EXPECT_EQ(64u, block.Size());
  }
}

TEST(LargeBlock, ImpossibleSizeLeavesAnEmptyBlock) {
  platform::LargeBlock block;
  ASSERT_TRUE(block.Allocate(4096, 1));
  // Neither mapping nor the heap can give this much: no crash, nothing held.
  EXPECT_FALSE(block.Allocate(SIZE_MAX - 4096, 1));
  EXPECT_TRUE(block.Empty());
  EXPECT_EQ(0u, block.Size());
  EXPECT_FALSE(block.Mapped());
}

TEST(LargeBlock, MovingHandsOverOwnership) {
  platform::LargeBlock a;
  ASSERT_TRUE(a.Allocate(1 << 20, 1));
  char* bytes = a.Data();
  platform::LargeBlock b(std::move(a));
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(bytes, b.Data());
  platform::LargeBlock c;
  ASSERT_TRUE(c.Allocate(10, 1 << 30));
  c = std::move(b);  // c's heap bytes go; b's mapping moves in
  EXPECT_EQ(bytes, c.Data());
  EXPECT_TRUE(c.Mapped());
  EXPECT_TRUE(b.Empty());
}

}  // namespace
