// GStringStream: a stream over a GStringBuffer it does not own. Reads start
// at a read offset and advance it; writes append to the buffer. With no
// buffer attached, reads deliver nothing and writes are dropped, both
// reporting success.
#pragma once

#include <cstdint>

#include "foundation/GStream.h"
#include "foundation/GStringBuffer.h"

class GStringStream : public GStream {
 public:
  explicit GStringStream(GStringBuffer* buffer = nullptr);

  // Attaches another buffer (or none) and reads it from the start.
  void Attach(GStringBuffer* buffer);
  GStringBuffer* Buffer() const { return buffer_; }
  // The next byte DoRead takes from the buffer (read-ahead not counted).
  int32_t ReadOffset() const { return offset_; }

  // Lines keep every byte (a NUL too).
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override {
    return ReadLineKeepingBytes(line, endOfStream, bytesConsumed);
  }

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override;
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override;

 private:
  GStringBuffer* buffer_;
  int32_t offset_ = 0;
};
