#pragma once

// A NUL-terminated text longer than 2 GiB that takes about 2 MiB of memory:
// one block of 'x' bytes from a memory file, mapped again and again over a
// reserved address range, and a last block that ends the text with a NUL.
// Size arithmetic of 32-bit lengths meets it as it would a real one.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orbel::test {

class HugeText {
 public:
  static constexpr size_t kBlock = size_t{1} << 20;
  static constexpr size_t kBlocks = 2048;  // 2 GiB of 'x'
  static constexpr size_t kTail = 16;      // then this many more, then NUL
  static constexpr size_t kLength = kBlocks * kBlock + kTail;

  HugeText() {
    const size_t span = (kBlocks + 1) * kBlock;
    void* base = ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    int body = MakeBlock(kBlock);
    int tail = MakeBlock(kTail);
    bool mapped = body >= 0 && tail >= 0;
    for (size_t i = 0; mapped && i <= kBlocks; ++i) {
      void* at = ::mmap(base_ + i * kBlock, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, i < kBlocks ? body : tail, 0);
      mapped = at != MAP_FAILED;
    }
    if (body >= 0) ::close(body);
    if (tail >= 0) ::close(tail);
    if (mapped) text_ = base_;
  }
  ~HugeText() {
    if (base_ != nullptr) ::munmap(base_, (kBlocks + 1) * kBlock);
  }
  HugeText(const HugeText&) = delete;
  HugeText& operator=(const HugeText&) = delete;

  // Null when the mappings could not be made.
  const char* Text() const { return text_; }

 private:
  // A memory file of one block: `xs` bytes of 'x', the rest NUL.
  static int MakeBlock(size_t xs) {
    int fd = ::memfd_create("orbel-huge-text", MFD_CLOEXEC);
    if (fd < 0) return -1;
    char chunk[4096];
    std::memset(chunk, 'x', sizeof chunk);
    if (::ftruncate(fd, static_cast<off_t>(kBlock)) != 0) {
      ::close(fd);
      return -1;
    }
    for (size_t done = 0; done < xs;) {
      size_t n = xs - done < sizeof chunk ? xs - done : sizeof chunk;
      ssize_t written = ::pwrite(fd, chunk, n, static_cast<off_t>(done));
      if (written <= 0) {
        ::close(fd);
        return -1;
      }
      done += static_cast<size_t>(written);
    }
    return fd;
  }

  char* base_ = nullptr;
  const char* text_ = nullptr;
};

}  // namespace orbel::test
