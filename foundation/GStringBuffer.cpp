/*
 * Keeps a stored length beside the base block, so appends write at its end without scanning; every
 * growth goes through Grow, which copies the old text and the new bytes into a fresh block before
 * freeing the old one. A borrowed block is never written: appends and Truncate first move the text
 * into an owned block, while Clear just lets go of it. A refused append leaves the text unchanged
 * and sets failed_, which Clear, and Set through it, reset.
 */
#include "foundation/GStringBuffer.h"

#include <cstring>
#include <new>
#include <utility>

#include "foundation/GSize.h"

GStringBuffer::GStringBuffer() = default;

GStringBuffer::GStringBuffer(const char* text) { Append(text); }

GStringBuffer::GStringBuffer(const GStringBuffer& other) : GString() {
  Append(other.Buffer(), other.Length());
  // The copy inherits the failure even when its own append worked, so a failed buffer stays failed
  // when copied.
  if (other.failed_) failed_ = true;
}

GStringBuffer& GStringBuffer::operator=(const GStringBuffer& other) {
  if (&other != this) {
    Clear();
    Append(other.Buffer(), other.Length());
    if (other.failed_) failed_ = true;
  }
  return *this;
}

// newSize must be more than length_ + count, since the terminator is written at block[length_ +
// count].
bool GStringBuffer::Grow(int32_t newSize, const char* bytes, int32_t count) {
  char* block = new (std::nothrow) char[static_cast<size_t>(newSize)];
  if (block == nullptr) return false;
  // A block that went away (moved out through the base class) holds no text.
  if (buffer_ == nullptr) length_ = 0;
  if (length_ > 0) std::memcpy(block, buffer_, static_cast<size_t>(length_));
  // The appended bytes may lie in the old block, so they are copied before it
  // is freed.
  if (count > 0) std::memcpy(block + length_, bytes, static_cast<size_t>(count));
  length_ += count;
  block[length_] = 0;
  // Lent bytes belong to their owner, so only an owned block is freed; the new block is owned from
  // here on.
  if (!borrowed_) delete[] buffer_;
  borrowed_ = false;
  buffer_ = block;
  capacity_ = newSize;
  return true;
}

GStringBuffer& GStringBuffer::Append(char ch) {
  if (buffer_ == nullptr) length_ = 0;
  // Lent bytes are never written (GString::Borrow).
  if (borrowed_ || capacity_ - 1 - length_ < 1) {
    // Example: capacity 16 and length 15 leave no free byte, since one is kept for the terminator,
    // so this grows; a refused growth leaves the text as it was.
    int32_t size = 0;
    if (!gsize::BufferGrowth(length_, 1, size) || !Grow(size, &ch, 1)) return Refuse();
    return *this;
  }
  buffer_[length_++] = ch;
  buffer_[length_] = 0;
  return *this;
}

GStringBuffer& GStringBuffer::Append(const char* text) {
  if (text == nullptr) return *this;
  int32_t length = 0;
  // When TextLength cannot give the length, the append is refused rather than cut short.
  if (!gsize::TextLength(text, length)) return Refuse();
  return Append(text, length);
}

GStringBuffer& GStringBuffer::Append(const char* bytes, int32_t count) {
  if (count < 0) return Refuse();
  if (bytes == nullptr || count == 0) return *this;
  if (buffer_ == nullptr) length_ = 0;
  // Free room is compared without adding to length_, which could wrap.
  if (borrowed_ || capacity_ - 1 - length_ < count) {
    int32_t size = 0;
    if (!gsize::BufferGrowth(length_, count, size) || !Grow(size, bytes, count)) return Refuse();
    return *this;
  }
  // memmove rather than memcpy: the bytes may come from this buffer's own block, as when part of
  // its own text is appended.
  std::memmove(buffer_ + length_, bytes, static_cast<size_t>(count));
  length_ += count;
  buffer_[length_] = 0;
  return *this;
}

GStringBuffer& GStringBuffer::Clear() {
  length_ = 0;
  failed_ = false;
  // A borrowed block is let go without being freed or written; an owned block is kept for reuse.
  if (borrowed_) {
    buffer_ = nullptr;
    capacity_ = 0;
    borrowed_ = false;
  }
  if (buffer_ != nullptr) buffer_[0] = 0;
  return *this;
}

GStringBuffer& GStringBuffer::Set(const char* text) {
  // Text inside the own block is copied out first, because Clear writes a NUL at buffer_[0] and
  // Append would write over the source.
  if (text != nullptr && buffer_ != nullptr && text >= buffer_ && text < buffer_ + capacity_) {
    GString copy(text);
    Clear();
    return Append(copy.Buffer());
  }
  Clear();
  return Append(text);
}

GString GStringBuffer::LastChar() const {
  int32_t length = Length();
  if (length == 0) return GString();
  return GString(buffer_[length - 1]);
}

bool GStringBuffer::EndsWith(const char* text) const {
  // A null suffix counts as matched. The comparison uses the stored length, so bytes after an
  // embedded NUL take part.
  if (text == nullptr) return true;
  int32_t length = Length();
  int32_t n = static_cast<int32_t>(std::strlen(text));
  if (n > length) return false;
  return std::memcmp(buffer_ + length - n, text, static_cast<size_t>(n)) == 0;
}

GStringBuffer& GStringBuffer::Truncate(int32_t n) {
  if (n < 0) n = 0;
  // Example: length 10 with Truncate(3) leaves 7; Truncate(20) leaves 0.
  length_ = Length() - n;
  if (length_ < 0) length_ = 0;
  // The terminator may not be written into lent bytes, so a borrowed text is first copied into an
  // owned block of length_ + 1 bytes; if that fails, the buffer drops the lent bytes and reads as
  // empty.
  if (borrowed_ && !Grow(length_ + 1, nullptr, 0)) {
    buffer_ = nullptr;
    capacity_ = 0;
    borrowed_ = false;
  }
  if (buffer_ != nullptr) buffer_[length_] = 0;
  return *this;
}

GString GStringBuffer::Release() {
  // The base part is moved into the result, so length_ and failed_ are reset, and Reserve(1) then
  // asks for room for at least a terminator.
  GString result(std::move(static_cast<GString&>(*this)));
  length_ = 0;
  failed_ = false;
  Reserve(1);
  return result;
}
