// GStringVector: an owning vector of heap copies of strings.
#pragma once

#include "foundation/GPointerVector.h"
#include "foundation/GString.h"

class GStringVector : public GPointerVector<GString> {
 public:
  // Appends a copy of text; returns its index, or -1 (nothing added) when the
  // copy cannot be made.
  int32_t Add(const char* text);
  // First index equal to text under the chosen comparison, or -1.
  int32_t IndexOf(const char* text, bool caseSensitive = true) const;
  // The text at pos ("" when out of range or null).
  const char* At(int32_t pos) const;
};
