// Size arithmetic for strings, buffers and containers, whose sizes are signed
// 32-bit counts. Every helper refuses (returns false) a result that cannot be
// represented, and a negative operand, instead of wrapping: a wrapped size
// reads as "large enough" to an allocator and leads to writes past a block.
#pragma once

#include <cstdint>
#include <cstring>

namespace gsize {

constexpr int32_t kMax = INT32_MAX;

// sum = a + b.
constexpr bool Add(int32_t a, int32_t b, int32_t& sum) {
  if (a < 0 || b < 0 || a > kMax - b) return false;
  sum = a + b;
  return true;
}

// product = a * b.
constexpr bool Multiply(int32_t a, int32_t b, int32_t& product) {
  if (a < 0 || b < 0) return false;
  if (a != 0 && b > kMax / a) return false;
  product = a * b;
  return true;
}

// The length of a NUL-terminated text (null counts as ""), refused when the
// text and its terminator do not fit in a block of kMax bytes.
inline bool TextLength(const char* text, int32_t& length) {
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n >= static_cast<size_t>(kMax)) return false;
  length = static_cast<int32_t>(n);
  return true;
}

// The block a buffer holding `length` bytes grows to when `count` more are
// appended: (length + count) * 2 + 2, the doubling that keeps appends cheap;
// where that cannot be represented, the largest block, as long as the text
// and its terminator fit at all.
constexpr bool BufferGrowth(int32_t length, int32_t count, int32_t& blockSize) {
  int32_t needed = 0;
  if (!Add(length, count, needed) || needed == kMax) return false;
  int32_t doubled = 0;
  if (Multiply(needed, 2, doubled) && Add(doubled, 2, blockSize)) return true;
  blockSize = kMax;
  return true;
}

// The capacity of a vector of `capacity` elements grown by `step`.
constexpr bool VectorGrowth(int32_t capacity, int32_t step, int32_t& grown) { return Add(capacity, step, grown); }

}  // namespace gsize
