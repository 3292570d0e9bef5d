// The set of live handles (strings, objects) that the host checks on
// every call that takes one. Open addressing with linear probing over a
// power-of-two table kept at most half full: a lookup is a multiply, a
// shift and as a rule one compare (std::unordered_set divides by a prime on
// every lookup, which made the check cost more than a plug-in's whole call).
// Erasing shifts the following entries back, so there are no tombstones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace vthost {

template <class T>
class HandleSet {
 public:
  bool contains(T p) const { return p && !slots_.empty() && slots_[find(p)] == p; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void insert(T p) {
    if (!p) return;
    if ((size_ + 1) * 2 > slots_.size()) grow();
    size_t i = find(p);
    if (slots_[i] == p) return;
    slots_[i] = p;
    ++size_;
  }

  void erase(T p) {
    if (!p || slots_.empty()) return;
    size_t hole = find(p);
    if (slots_[hole] != p) return;
    slots_[hole] = nullptr;
    --size_;
    // Each entry after the hole moves into it when the hole lies between
    // the entry's home slot and where it sits.
    for (size_t j = next(hole); slots_[j]; j = next(j)) {
      if (((j - home(slots_[j])) & mask()) >= ((j - hole) & mask())) {
        slots_[hole] = slots_[j];
        slots_[j] = nullptr;
        hole = j;
      }
    }
  }

  void clear() {
    slots_.clear();
    size_ = 0;
  }

  // The handles, in no particular order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    const_iterator(const T* at, const T* end) : at_(at), end_(end) { skip(); }
    T operator*() const { return *at_; }
    const_iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }
    bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

   private:
    void skip() {
      while (at_ != end_ && !*at_) ++at_;
    }
    const T* at_;
    const T* end_;
  };
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

 private:
  size_t mask() const { return slots_.size() - 1; }
  size_t next(size_t i) const { return (i + 1) & mask(); }
  size_t home(T p) const {
    // Fibonacci hashing: the top bits of the product spread aligned
    // addresses over the table.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) * uint64_t{0x9E3779B97F4A7C15}) >> (64 - bits_));
  }
  // The slot holding p, or the empty slot where it would go.
  size_t find(T p) const {
    size_t i = home(p);
    while (slots_[i] && slots_[i] != p) i = next(i);
    return i;
  }
  void grow() {
    std::vector<T> old(slots_.size() ? slots_.size() * 2 : 64, nullptr);
    old.swap(slots_);
    bits_ = 0;
    while ((size_t{1} << bits_) < slots_.size()) ++bits_;
    for (T p : old) {
      if (p) slots_[find(p)] = p;
    }
  }

  std::vector<T> slots_;
  size_t size_ = 0;
  unsigned bits_ = 0;
};

}  // namespace vthost
