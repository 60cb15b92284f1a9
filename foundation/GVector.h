// GVector: a growable array that locks itself around every call. It grows by
// 10 elements at a time. Sequences of calls are not atomic: a caller that
// looks up and then uses an element holds the vector's lock itself.
//
// Value types are held as constructed objects: growing default-constructs a
// new array and assigns the old elements over.
#pragma once

#include <climits>
#include <cstdint>
#include <new>
#include <utility>

#include "foundation/GLock.h"
#include "foundation/GSize.h"

template <typename T>
class GVector : public GLock {
 public:
  static constexpr int32_t kGrowBy = 10;

  GVector() = default;
  ~GVector() override { delete[] items_; }

  // Appends; returns the new index, or -1 (vector unchanged) when out of
  // memory or the count cannot grow further. The item may be an element of
  // this vector.
  int32_t Add(const T& item) {
    GLockGuard hold(*this);
    if (count_ < capacity_) {
      items_[count_] = item;
      return count_++;
    }
    int32_t size = 0;
    if (!gsize::VectorGrowth(capacity_, kGrowBy, size)) return -1;
    T* grown = Allocate(size);
    if (grown == nullptr) return -1;
    grown[count_] = item;  // before the old array (which may hold item) goes
    Adopt(grown, size);
    return count_++;
  }

  // Inserts at pos (0..Count); later elements move up by one. False when pos
  // is out of range or memory runs out.
  bool InsertAt(int32_t pos, const T& item) {
    GLockGuard hold(*this);
    if (pos < 0 || pos > count_) return false;
    // The item may be an element of this vector, which the shift moves.
    T held(item);
    if (count_ >= capacity_) {
      int32_t size = 0;
      if (!gsize::VectorGrowth(capacity_, kGrowBy, size)) return false;
      T* grown = Allocate(size);
      if (grown == nullptr) return false;
      Adopt(grown, size);
    }
    for (int32_t i = count_; i > pos; --i) items_[i] = std::move(items_[i - 1]);
    items_[pos] = std::move(held);
    ++count_;
    return true;
  }

  // Removes the element at pos (never deletes it); false when out of range.
  bool RemoveAt(int32_t pos) {
    GLockGuard hold(*this);
    if (pos < 0 || pos >= count_) return false;
    for (int32_t i = pos; i + 1 < count_; ++i) items_[i] = std::move(items_[i + 1]);
    --count_;
    items_[count_] = T();
    return true;
  }

  // Allocates exactly n elements and copies the elements over. False, with
  // nothing changed, when memory runs out or n is below Count (which would
  // lose elements, and leak them in an owning vector).
  bool SetCapacity(int32_t n) {
    GLockGuard hold(*this);
    if (n < count_) return false;
    T* grown = Allocate(n);
    if (n > 0 && grown == nullptr) return false;
    Adopt(grown, n);
    return true;
  }

  virtual void RemoveAll() {
    GLockGuard hold(*this);
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  int32_t Count() const {
    GLockGuard hold(*this);
    return count_;
  }
  int32_t Capacity() const {
    GLockGuard hold(*this);
    return capacity_;
  }
  bool IsEmpty() const { return Count() == 0; }

  // Unchecked access; pos must lie in 0..Count-1.
  T& operator[](int32_t pos) {
    GLockGuard hold(*this);
    return items_[pos];
  }
  const T& operator[](int32_t pos) const {
    GLockGuard hold(*this);
    return items_[pos];
  }

  // Linear search; -1 when absent.
  int32_t IndexOf(const T& item) const {
    GLockGuard hold(*this);
    for (int32_t i = 0; i < count_; ++i) {
      if (items_[i] == item) return i;
    }
    return -1;
  }

  // For a caller that holds the lock or owns the vector alone: no locking,
  // which a loop adding thousands of elements cannot afford.
  int32_t CountHeld() const { return count_; }
  // Appends, doubling the room when full; false (unchanged) when out of memory.
  bool AddHeld(const T& item) {
    if (count_ == capacity_) {
      const int32_t size = capacity_ < 8 ? 16 : capacity_ > INT32_MAX / 2 ? INT32_MAX : capacity_ * 2;
      if (size <= count_) return false;
      T* grown = Allocate(size);
      if (grown == nullptr) return false;
      grown[count_] = item;  // before the old array (which may hold item) goes
      Adopt(grown, size);
      ++count_;
      return true;
    }
    items_[count_++] = item;
    return true;
  }

  // Iteration for a caller that holds the lock or owns the vector alone.
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

 protected:
  // A new array of n elements (value types default-constructed); null when n
  // is 0 or memory runs out.
  static T* Allocate(int32_t n) { return n > 0 ? new (std::nothrow) T[static_cast<size_t>(n)] : nullptr; }
  // Assigns the elements over to grown, frees the old array and keeps grown.
  void Adopt(T* grown, int32_t n) {
    for (int32_t i = 0; i < count_; ++i) grown[i] = std::move(items_[i]);
    delete[] items_;
    items_ = grown;
    capacity_ = n;
  }

  T* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// A vector of 32-bit integers.
using GIntVector = GVector<int32_t>;
