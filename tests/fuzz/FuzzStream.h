// Fuzz helper: a stream that hands out the input at most `drip` bytes per
// device read, as a socket or a slow file would, and swallows what is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/GStream.h"

class DripBytes : public GStream {
 public:
  DripBytes(const uint8_t* data, size_t size, size_t drip, uint32_t chunkSize = 1024)
      : GStream(chunkSize), data_(data), size_(size), drip_(drip) {}

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override {
    size_t n = size_ - offset_;
    if (n > size) n = size;
    if (n > drip_) n = drip_;
    std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    received = static_cast<uint32_t>(n);
    return true;
  }
  bool DoWrite(const void*, uint32_t size, uint32_t& written) override {
    written = size;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  size_t drip_;
};
