// UidLookup: a connection's unique identifiers -> the row of the table they
// came from (the first row wins), so that matching a large index against
// the server's table is not quadratic. Open addressing over a power-of-two
// array: a slot holds row + 1, 0 is empty. The table stays the caller's; it
// is read through uidAt(row), which gives a NUL-terminated identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

class UidLookup {
 public:
  // Over rows identifiers (empty ones left out). Without memory for it the
  // lookup stays empty, and the caller searches its table row by row.
  template <typename UidAt>
  void Build(size_t rows, UidAt uidAt) {
    Clear();
    rows_ = rows;
    if (rows == 0) return;
    size_t count = 16;
    while (count < rows * 2) count <<= 1;
    try {
      slots_.assign(count, 0);
      first_.assign(rows, 0);
    } catch (const std::bad_alloc&) {
      Clear();
      rows_ = rows;
      return;
    }
    const size_t mask = count - 1;
    for (size_t row = 0; row < rows; ++row) {
      const char* uid = uidAt(row);
      const size_t length = std::strlen(uid);
      if (length == 0) continue;
      for (size_t at = Hash(uid, length) & mask;; at = (at + 1) & mask) {
        const int32_t slot = slots_[at];
        if (slot == 0) {
          slots_[at] = static_cast<int32_t>(row + 1);
          first_[row] = 1;
          break;
        }
        if (std::strcmp(uidAt(static_cast<size_t>(slot - 1)), uid) == 0) break;  // the first row wins
      }
    }
  }

  // The row of id, or -1. rows is the table's size now: a row beyond it
  // (a table changed since the lookup was built) is not trusted.
  template <typename UidAt>
  int32_t Find(const char* id, size_t rows, UidAt uidAt) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t at = Hash(id, std::strlen(id)) & mask;; at = (at + 1) & mask) {
      const int32_t slot = slots_[at];
      if (slot == 0 || static_cast<size_t>(slot) > rows) return -1;
      if (std::strcmp(uidAt(static_cast<size_t>(slot - 1)), id) == 0) return slot - 1;
    }
  }

  // Whether row holds the first occurrence of a (non-empty) identifier:
  // only such a row is ever Find's answer, so a caller that guesses the row
  // (the one after its last answer) confirms the guess with this and one
  // comparison instead of a lookup.
  bool IsFirst(size_t row) const { return row < first_.size() && first_[row] != 0; }

  bool Empty() const { return slots_.empty(); }
  // The rows the lookup was built over.
  size_t Rows() const { return rows_; }
  void Clear() {
    slots_.clear();
    first_.clear();
    rows_ = 0;
  }

 private:
  static size_t Hash(const char* id, size_t length) {
    return std::hash<std::string_view>{}(std::string_view(id, length));
  }

  std::vector<int32_t> slots_;
  // Per row: 1 when it holds the first occurrence of its identifier.
  std::vector<uint8_t> first_;
  size_t rows_ = 0;
};
