#include "foundation/GStringVector.h"

#include <new>

int32_t GStringVector::Add(const char* text) {
  GString* copy = new (std::nothrow) GString(text);
  if (copy == nullptr) return -1;
  // A copy left empty could not hold the text (too long, or no memory):
  // storing "" in its place would lose it without a word.
  if (copy->IsEmpty() && text != nullptr && text[0] != 0) {
    delete copy;
    return -1;
  }
  int32_t index = GPointerVector<GString>::Add(copy);
  if (index < 0) delete copy;
  return index;
}

int32_t GStringVector::IndexOf(const char* text, bool caseSensitive) const {
  GLockGuard hold(*this);
  for (int32_t i = 0; i < count_; ++i) {
    if (items_[i] != nullptr && items_[i]->Equals(text, caseSensitive)) return i;
  }
  return -1;
}

const char* GStringVector::At(int32_t pos) const {
  GLockGuard hold(*this);
  if (pos < 0 || pos >= count_ || items_[pos] == nullptr) return "";
  return items_[pos]->Buffer();
}
