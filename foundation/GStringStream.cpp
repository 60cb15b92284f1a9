/*
 * Reads copy bytes from the attached buffer starting at offset_ and advance it; writes append
 * through GStringBuffer::Append. Without a buffer, both succeed and move nothing.
 */
#include "foundation/GStringStream.h"

#include <cstring>

GStringStream::GStringStream(GStringBuffer* buffer) : buffer_(buffer) {}

void GStringStream::Attach(GStringBuffer* buffer) {
  DiscardReadAhead();
  buffer_ = buffer;
  offset_ = 0;
}

bool GStringStream::DoRead(void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  if (buffer_ == nullptr) return true;
  // The stored length, not the text length: the buffer may hold any byte.
  int32_t available = buffer_->Length() - offset_;
  if (available <= 0) return true;
  // Example: length 10, offset 7 and size 5 give n = 3 and offset 10; the next read delivers 0.
  uint32_t n = size < static_cast<uint32_t>(available) ? size : static_cast<uint32_t>(available);
  std::memcpy(buffer, buffer_->Buffer() + offset_, n);
  offset_ += static_cast<int32_t>(n);
  received = n;
  return true;
}

bool GStringStream::DoWrite(const void* buffer, uint32_t size, uint32_t& written) {
  // The full size is reported even when Append refuses; a refusal shows only in the buffer's
  // Failed flag.
  written = size;
  if (buffer_ != nullptr && size > 0) buffer_->Append(static_cast<const char*>(buffer), static_cast<int32_t>(size));
  return true;
}
