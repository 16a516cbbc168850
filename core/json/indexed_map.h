// The object type behind Json. Keys stay in insertion order, which is the order the writers
// put them in (a stored file's bytes depend on it); past a few keys a hash index of their
// positions sits beside them, so adding or finding a key costs the same however wide the
// object is. A request or a stored file may hold an object of a hundred thousand keys, and a
// plain ordered list searched key by key made reading one take minutes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavlo::core::json {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap : private std::vector<std::pair<const Key, T>, Allocator> {
  static_assert(std::is_same_v<Key, std::string>, "keys are texts");
  using Container = std::vector<std::pair<const Key, T>, Allocator>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = typename Container::value_type;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using allocator_type = Allocator;
  using key_compare = std::equal_to<>;

  using Container::begin;
  using Container::capacity;
  using Container::cbegin;
  using Container::cend;
  using Container::empty;
  using Container::end;
  using Container::max_size;
  using Container::size;

  IndexedMap() = default;
  explicit IndexedMap(const Allocator& alloc) : Container(alloc) {}
  template <class It>
  IndexedMap(It first, It last, const Allocator& alloc = Allocator()) : Container(alloc) {
    insert(first, last);
  }
  IndexedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container(alloc) {
    insert(init.begin(), init.end());
  }

  // A key comes as whatever text the caller holds (a std::string, a literal, a view): it is
  // looked up as a view, and a new entry keeps a copy of it.
  std::pair<iterator, bool> emplace(std::string_view key, T&& value) { return add(key, std::move(value)); }
  T& operator[](std::string_view key) { return add(key, T{}).first->second; }
  const T& operator[](std::string_view key) const { return at(key); }

  T& at(std::string_view key) { return Container::operator[](existing(key)).second; }
  const T& at(std::string_view key) const { return Container::operator[](existing(key)).second; }
  size_type count(std::string_view key) const { return position(key) == kNone ? 0 : 1; }
  iterator find(std::string_view key) { return at_position(position(key)); }
  const_iterator find(std::string_view key) const { return at_position(position(key)); }

  std::pair<iterator, bool> insert(value_type&& value) { return add(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) { return add(value.first, T(value.second)); }
  template <class It, std::enable_if_t<std::is_convertible_v<typename std::iterator_traits<It>::iterator_category,
                                                             std::input_iterator_tag>,
                                       int> = 0>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(value_type(*first));
  }

  size_type erase(std::string_view key) {
    const size_type p = position(key);
    if (p == kNone) return 0;
    erase(at_position(p));
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto gone = std::distance(first, last);
    const auto offset = std::distance(begin(), first);
    // The keys are const: each later entry is rebuilt in the place of an earlier one.
    for (auto it = first; std::next(it, gone) != end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, gone))};
    }
    Container::resize(size() - static_cast<size_type>(gone));
    reindex();
    return begin() + offset;
  }

  void clear() noexcept {
    Container::clear();
    std::vector<std::uint32_t>().swap(slots_);
  }

  // Equal, and ordered, as the lists of entries they hold.
  friend bool operator==(const IndexedMap& a, const IndexedMap& b) { return a.entries() == b.entries(); }
  friend auto operator<=>(const IndexedMap& a, const IndexedMap& b) { return a.entries() <=> b.entries(); }

 private:
  static constexpr size_type kNone = static_cast<size_type>(-1);
  // Up to this many keys an object is searched in order: cheaper than hashing, and no index
  // for the many small objects.
  static constexpr size_type kScanned = 8;

  const Container& entries() const { return *this; }
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::string_view key_at(size_type p) const { return entries()[p].first; }

  size_type position(std::string_view key) const {
    if (slots_.empty()) {
      for (size_type p = 0; p < size(); ++p)
        if (key_at(p) == key) return p;
      return kNone;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) return kNone;
      if (key_at(slots_[s] - 1) == key) return slots_[s] - 1;
    }
  }
  // The position of `key`, which must be there (out_of_range, as a map's at() says, if not).
  size_type existing(std::string_view key) const {
    const size_type p = position(key);
    if (p == kNone) throw std::out_of_range("key not found");
    return p;
  }
  iterator at_position(size_type p) { return p == kNone ? end() : begin() + static_cast<difference_type>(p); }
  const_iterator at_position(size_type p) const {
    return p == kNone ? end() : begin() + static_cast<difference_type>(p);
  }

  std::pair<iterator, bool> add(std::string_view key, T&& value) {
    if (const size_type p = position(key); p != kNone) return {at_position(p), false};
    // Room in the index first: once the entry is in, nothing is left that could fail.
    make_room(size() + 1);
    Container::emplace_back(std::string(key), std::move(value));
    if (!slots_.empty()) place(slots_, size() - 1);
    return {std::prev(end()), true};
  }

  // An index that can take `wanted` keys at no more than half full, when that many are
  // more than are scanned.
  void make_room(size_type wanted) {
    if (wanted <= kScanned || (!slots_.empty() && wanted * 2 <= slots_.size())) return;
    std::vector<std::uint32_t> fresh(std::bit_ceil(wanted * 2));
    for (size_type p = 0; p < size(); ++p) place(fresh, p);
    slots_.swap(fresh);
  }

  void place(std::vector<std::uint32_t>& slots, size_type p) const noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t s = hash(key_at(p)) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = static_cast<std::uint32_t>(p + 1);
  }

  // After entries moved: the index anew, or none (searched in order) when it cannot be had.
  void reindex() noexcept {
    std::vector<std::uint32_t>().swap(slots_);
    try {
      make_room(size());
    } catch (const std::bad_alloc&) {
      // make_room left the index empty.
    }
  }

  // Position + 1 of the entry whose key hashes near each slot; 0 for an empty slot. (An
  // object of four thousand million keys would not fit in memory first.)
  std::vector<std::uint32_t> slots_;
};

}  // namespace tavlo::core::json
