// GHashtable: a string-keyed table kept sorted by key and searched by halving
// (there is no hashing). Keys are compared byte-wise or ignoring ASCII case.
//
// Keys are NOT copied: the table keeps the pointer it is given, so a key must
// live as long as its entry (usually it is a field of the value itself).
// Values are kept in insertion order; the table does not own them.
#pragma once

#include <cstring>

#include "foundation/GVector.h"

template <typename T>
class GHashtable : private GLock {
 public:
  struct KeyItem {
    const char* key = nullptr;
    int32_t valueIndex = -1;
  };

  explicit GHashtable(bool caseSensitive = true, T notFound = T())
      : caseSensitive_(caseSensitive), notFound_(notFound) {}

  bool CaseSensitive() const { return caseSensitive_; }

  // Position of key in the sorted keys, or -1.
  int32_t IndexOfKey(const char* key) const {
    GLockGuard hold(*this);
    int32_t lo = 0, hi = keys_.Count() - 1;
    while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      int c = Compare(key, keys_[mid].key);
      if (c == 0) return mid;
      if (c > 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return -1;
  }

  // The first position whose key is not less than key.
  int32_t InsertPosition(const char* key) const {
    GLockGuard hold(*this);
    int32_t lo = 0, hi = keys_.Count() - 1;
    if (hi < 0) return 0;
    for (;;) {
      int32_t mid = lo + (hi - lo) / 2;
      if (Compare(key, keys_[mid].key) > 0) {
        lo = mid + 1;
        if (lo > hi) return mid + 1;
      } else {
        hi = mid - 1;
        if (hi < lo) return mid;
      }
    }
  }

  // Replaces any entry with an equal key. Returns the value index or -1.
  int32_t Put(const char* key, const T& value) {
    GLockGuard hold(*this);
    if (key == nullptr) return -1;
    Remove(key);
    int32_t valueIndex = values_.Add(value);
    if (valueIndex < 0) return -1;
    KeyItem item;
    item.key = key;
    item.valueIndex = valueIndex;
    if (!keys_.InsertAt(InsertPosition(key), item)) {
      values_.RemoveAt(valueIndex);
      return -1;
    }
    return valueIndex;
  }

  // The value under key, or the table's not-found value.
  T Get(const char* key) const {
    GLockGuard hold(*this);
    int32_t pos = IndexOfKey(key);
    return pos < 0 ? notFound_ : values_[keys_[pos].valueIndex];
  }

  bool Contains(const char* key) const { return IndexOfKey(key) >= 0; }

  // Removes the entry and renumbers the later value indexes.
  bool Remove(const char* key) {
    GLockGuard hold(*this);
    int32_t pos = IndexOfKey(key);
    if (pos < 0) return false;
    int32_t removed = keys_[pos].valueIndex;
    keys_.RemoveAt(pos);
    values_.RemoveAt(removed);
    for (KeyItem& item : keys_) {
      if (item.valueIndex > removed) --item.valueIndex;
    }
    return true;
  }

  void RemoveAll() {
    GLockGuard hold(*this);
    keys_.RemoveAll();
    values_.RemoveAll();
  }

  int32_t Count() const {
    GLockGuard hold(*this);
    return values_.Count();
  }

  // Values in insertion order.
  T ValueAt(int32_t index) const {
    GLockGuard hold(*this);
    return index >= 0 && index < values_.Count() ? values_[index] : notFound_;
  }
  // Keys in sorted order, with their values.
  const char* KeyAt(int32_t pos) const {
    GLockGuard hold(*this);
    return pos >= 0 && pos < keys_.Count() ? keys_[pos].key : nullptr;
  }
  T ValueOfKeyAt(int32_t pos) const {
    GLockGuard hold(*this);
    return pos >= 0 && pos < keys_.Count() ? values_[keys_[pos].valueIndex] : notFound_;
  }

  // For a caller that needs a sequence of calls to be atomic.
  bool LockTable(uint32_t timeoutMs = 0) { return Lock(timeoutMs); }
  void UnlockTable() { Unlock(); }

 private:
  // Byte-wise, or with ASCII letters folded to lower case: strcasecmp would
  // follow the locale, and the order must not change under a sorted table.
  int Compare(const char* a, const char* b) const {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    if (caseSensitive_) return std::strcmp(a, b);
    for (;; ++a, ++b) {
      int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
      if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
      if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
      if (ca != cb || ca == 0) return ca - cb;
    }
  }

  bool caseSensitive_;
  T notFound_;
  GVector<KeyItem> keys_;
  GVector<T> values_;
};
