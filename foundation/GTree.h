// GTree: a tree node holding a value and owning its children, which it
// deletes with itself. Children keep their order; each knows its parent.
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

  // Takes ownership of child and appends it; returns its index or -1. A child
  // that already has a parent, or that is this node or one of its ancestors,
  // is refused and left alone; on allocation failure the child is deleted.
  int32_t AddChild(GTree* child) {
    if (!CanAdopt(child)) return -1;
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
  // Takes ownership of child and places it at pos (0..ChildCount), under the
  // same rules as AddChild.
  bool InsertChild(int32_t pos, GTree* child) {
    if (!CanAdopt(child) || pos < 0 || pos > children_.Count()) return false;
    if (!children_.InsertAt(pos, child)) {
      delete child;
      return false;
    }
    child->parent_ = this;
    return true;
  }
  int32_t IndexOfChild(const GTree* child) const { return children_.IndexOf(const_cast<GTree*>(child)); }
  // Unlinks the child at pos and hands it to the caller.
  GTree* DetachChild(int32_t pos) {
    GTree* child = Child(pos);
    if (child != nullptr && children_.RemoveAt(pos)) child->parent_ = nullptr;
    return child;
  }
  bool DeleteChild(int32_t pos) { return children_.DeleteAt(pos); }
  void DeleteChildren() { children_.RemoveAll(); }

 private:
  // A node hangs under one parent only, and never under itself.
  bool CanAdopt(const GTree* child) const {
    if (child == nullptr || child->parent_ != nullptr) return false;
    for (const GTree* node = this; node != nullptr; node = node->parent_) {
      if (node == child) return false;
    }
    return true;
  }

  T value_{};
  GTree* parent_ = nullptr;
  GPointerVector<GTree> children_;
};
