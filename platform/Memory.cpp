#include "platform/Memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace platform {

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kPage = 4096;

// A mapping of at least size bytes, aligned to a huge page when it spans
// one; its length in length. nullptr when mapping fails.
char* Map(size_t size, size_t& length) {
  if (size > SIZE_MAX / 2) return nullptr;
  const bool huge = size >= kHugePage;
  const size_t align = huge ? kHugePage : kPage;
  length = (size + align - 1) / align * align;
  // Room to move the start to the alignment; the slack is unmapped again.
  const size_t reserve = huge ? length + kHugePage : length;
  void* p = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(p);
  if (huge) {
    const auto address = reinterpret_cast<uintptr_t>(start);
    const size_t head = (kHugePage - address % kHugePage) % kHugePage;
    if (head > 0) ::munmap(start, head);
    const size_t tail = reserve - head - length;
    if (tail > 0) ::munmap(start + head + length, tail);
    start += head;
    // No MADV_HUGEPAGE: a fresh huge page must be a whole free 2 MB of the
    // machine's, which a virtual machine has often handed back to its host,
    // and touching it again there cost a short check more than the page
    // faults it saved. A system that gives huge pages unasked still can.
  }
  return start;
}

}  // namespace

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

bool LargeBlock::Allocate(size_t size, size_t mapFrom) {
  Free();
  if (size > SIZE_MAX / 2) return false;
  if (size == 0) size = 1;
  if (size >= mapFrom) {
    size_t length = 0;
    if (char* p = Map(size, length)) {
      data_ = p;
      size_ = size;
      mapped_ = length;
      return true;
    }
  }
  data_ = new (std::nothrow) char[size];
  if (data_ == nullptr) return false;
  size_ = size;
  return true;
}

void LargeBlock::Populate(size_t from, size_t length) const {
  if (mapped_ == 0 || from >= size_) return;
  length = std::min(length, size_ - from);
  const auto start = reinterpret_cast<uintptr_t>(data_) + from;
  const uintptr_t first = (start + kPage - 1) / kPage * kPage;
  const uintptr_t end = (start + length) / kPage * kPage;
  if (end <= first) return;
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it
#endif
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

void LargeBlock::Free() {
  if (data_ == nullptr) return;
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace platform
