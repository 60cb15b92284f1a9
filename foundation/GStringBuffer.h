// GStringBuffer: a GString that appends with a stored length, so appending
// never rescans. The block grows to length * 2 + 4 for one byte and to
// (length + n) * 2 + 2 for n bytes, keeping the text (capped at the largest
// block where that sum cannot be represented). Any byte may be appended; the
// text stays NUL-terminated after the stored length.
//
// An append that cannot be done (the text would pass the largest size, or
// memory runs out) changes nothing and marks the buffer failed: the returned
// buffer then tests false, as do later appends, until Clear or Set. So
//   if (!buffer.Append(a).Append(b)) ... failed
#pragma once

#include "foundation/GString.h"

class GStringBuffer : public GString {
 public:
  GStringBuffer();
  explicit GStringBuffer(const char* text);
  GStringBuffer(const GStringBuffer& other);
  GStringBuffer& operator=(const GStringBuffer& other);
  GStringBuffer& operator=(const char* text) { return Set(text); }

  GStringBuffer& Append(char ch);
  GStringBuffer& Append(const char* text);
  // A negative count is refused like a size that cannot be represented.
  GStringBuffer& Append(const char* bytes, int32_t count);
  // Empties the buffer and forgets an earlier failure.
  GStringBuffer& Clear();
  GStringBuffer& Set(const char* text);
  // Whether an append was refused since the last Clear or Set.
  bool Failed() const { return failed_; }
  explicit operator bool() const { return !failed_; }
  // The stored length (0 once the block was moved out through the base class).
  int32_t Length() const { return buffer_ != nullptr ? length_ : 0; }
  bool IsEmpty() const { return Length() == 0; }
  // The last byte as a string ("" when empty).
  GString LastChar() const;
  bool EndsWith(const char* text) const;
  // Drops the last n bytes (n below 0 counts as 0).
  GStringBuffer& Truncate(int32_t n);

  // Hands the text over as a GString (the buffer is left empty).
  GString Release();

 private:
  // Moves the text to a new block of newSize bytes and appends count bytes.
  bool Grow(int32_t newSize, const char* bytes, int32_t count);

  // Edits of the base class would leave the stored length stale.
  using GString::Assign;
  using GString::AssignBytes;
  using GString::operator+=;
  using GString::ToUpper;
  using GString::ToLower;
  using GString::TrimLeft;
  using GString::TrimRight;
  using GString::Trim;
  using GString::Replace;
  using GString::PadLeft;
  using GString::PadRight;
  using GString::GetToken;
  using GString::GetQuotedToken;
  using GString::FillPlaceholder;

  GStringBuffer& Refuse() {
    failed_ = true;
    return *this;
  }

  int32_t length_ = 0;
  bool failed_ = false;
};
