// GPointerVector: a vector of pointers that owns what it points to when
// ownsItems is set (the default): destruction and RemoveAll delete every
// element. RemoveAt only unlinks; DeleteAt also deletes.
#pragma once

#include "foundation/GVector.h"

template <typename T>
class GPointerVector : public GVector<T*> {
 public:
  explicit GPointerVector(bool ownsItems = true) : ownsItems_(ownsItems) {}
  ~GPointerVector() override { DeleteItems(); }

  void RemoveAll() override {
    GLockGuard hold(*this);
    DeleteItems();
    GVector<T*>::RemoveAll();
  }

  // Unlinks the element at pos and deletes it when the vector owns it.
  bool DeleteAt(int32_t pos) {
    GLockGuard hold(*this);
    if (pos < 0 || pos >= this->count_) return false;
    T* item = this->items_[pos];
    this->RemoveAt(pos);
    if (ownsItems_) delete item;
    return true;
  }

  bool OwnsItems() const { return ownsItems_; }
  void SetOwnsItems(bool owns) { ownsItems_ = owns; }

 private:
  void DeleteItems() {
    if (!ownsItems_) return;
    for (int32_t i = 0; i < this->count_; ++i) {
      delete this->items_[i];
      this->items_[i] = nullptr;
    }
  }

  bool ownsItems_;
};
