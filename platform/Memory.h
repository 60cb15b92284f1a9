// Large blocks of memory: mapped on their own, so giving them back is one
// unmap and never leaves the heap holding tens of megabytes, and aligned to
// 2 MB when they span huge pages, for systems that use huge pages unasked.
// Smaller blocks, and any block when mapping fails, come from the heap.
#pragma once

#include <cstddef>

namespace platform {

class LargeBlock {
 public:
  // Blocks from this size up are mapped (when mapping works). Under
  // AddressSanitizer every block comes from the heap, where it is checked
  // for overruns and scanned for the pointers it holds.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr size_t kMapFrom = static_cast<size_t>(-1);
#else
  static constexpr size_t kMapFrom = 256 * 1024;
#endif

  LargeBlock() = default;
  ~LargeBlock() { Free(); }
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  // Gives up what the block held and takes size bytes (contents undefined,
  // aligned for any object). mapFrom: the size from which the block is
  // mapped rather than taken from the heap. False, leaving the block empty,
  // when memory runs out.
  bool Allocate(size_t size, size_t mapFrom = kMapFrom);
  void Free();
  // Backs the whole pages within [from, from + length) now, in one call
  // rather than a fault for each page. Only advice, and only for a mapped
  // block: nothing changes when the system cannot.
  void Populate(size_t from, size_t length) const;

  char* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return data_ == nullptr; }
  // Whether the bytes are mapped (false: from the heap, or empty).
  bool Mapped() const { return mapped_ != 0; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // length of the mapping at data_, 0 when on the heap
};

}  // namespace platform
