// GTree: a tree node holding a value and owning its children, which it
// deletes with itself.
#pragma once

#include "foundation/GPointerVector.h"

template <typename T>
class GTree {
 public:
  GTree() = default;
  explicit GTree(const T& value) : value_(value) {}
  virtual ~GTree() = default;
  GTree(const GTree&) = delete;
  GTree& operator=(const GTree&) = delete;

  T& Value() { return value_; }
  const T& Value() const { return value_; }

  GTree* Parent() const { return parent_; }
  int32_t ChildCount() const { return children_.Count(); }
  GTree* Child(int32_t pos) const { return pos >= 0 && pos < children_.Count() ? children_[pos] : nullptr; }

  // Takes ownership of child; returns its index or -1 (then child is deleted).
  int32_t AddChild(GTree* child) {
    if (child == nullptr) return -1;
    int32_t index = children_.Add(child);
    if (index < 0) {
      delete child;
      return -1;
    }
    child->parent_ = this;
    return index;
  }
  // Creates a child holding value; returns it or null.
  GTree* AddChild(const T& value) {
    GTree* child = new (std::nothrow) GTree(value);
    return AddChild(child) < 0 ? nullptr : child;
  }
  // Unlinks the child at pos and hands it to the caller.
  GTree* DetachChild(int32_t pos) {
    GTree* child = Child(pos);
    if (child != nullptr && children_.RemoveAt(pos)) child->parent_ = nullptr;
    return child;
  }
  bool DeleteChild(int32_t pos) { return children_.DeleteAt(pos); }
  void DeleteChildren() { children_.RemoveAll(); }

 private:
  T value_{};
  GTree* parent_ = nullptr;
  GPointerVector<GTree> children_;
};
