// The index of the embedded front-end files: a perfect hash laid out when the table is built
// (at compile time for the executable's table), so that a lookup is one hash, one
// displacement and one comparison, with no allocation. Keys are grouped into buckets of about
// five; each bucket gets a displacement pair that sends its keys to free slots, and the
// entries are stored in slot order. A fifth of the slots stay empty: with every slot taken the
// last buckets need many more tries, and how many depends on the file names, which the front
// end's build chooses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavlo::app::bridge {

struct EmbeddedAsset {
  std::string_view path;    // absolute, with one leading "/"
  std::string_view brotli;  // the file's bytes, Brotli-compressed
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct HashParts {
  std::uint32_t bucket_hash;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The hash of `prefix` followed by `key`, so that a key can be looked up without building it.
constexpr HashParts hash_parts(std::string_view prefix, std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed + 0x9e3779b97f4a7c15ULL);
  for (std::string_view piece : {prefix, key})
    for (char c : piece) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
  h = mix64(h);
  const std::uint64_t h2 = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(h2)};
}

constexpr std::size_t displaced_slot(const HashParts& p, Displacement d, std::size_t slots) {
  const std::uint32_t mixed = d.d2 + p.f1 * d.d1 + p.f2;  // wraps, as intended
  return mixed % slots;
}

constexpr std::size_t bucket_count(std::size_t keys) { return keys == 0 ? 0 : (keys + 4) / 5; }
constexpr std::size_t slot_count(std::size_t keys) { return keys == 0 ? 0 : keys + keys / 4 + 1; }
// An empty slot's mark in a layout's order.
inline constexpr std::size_t kEmptySlot = static_cast<std::size_t>(-1);

// A view of a laid-out table.
struct AssetIndex {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const EmbeddedAsset> slots;

  // `path` with its leading "/".
  constexpr const EmbeddedAsset* find(std::string_view path) const { return find_in("", path); }
  // `path` without its leading "/", as the lookup rule has it.
  constexpr const EmbeddedAsset* find_relative(std::string_view path) const { return find_in("/", path); }

 private:
  constexpr const EmbeddedAsset* find_in(std::string_view prefix, std::string_view rest) const {
    if (slots.empty()) return nullptr;
    const HashParts p = hash_parts(prefix, rest, seed);
    const Displacement d = displacements[p.bucket_hash % displacements.size()];
    const EmbeddedAsset& hit = slots[displaced_slot(p, d, slots.size())];
    if (hit.path.empty()) return nullptr;  // a spare slot
    const bool same = hit.path.size() == prefix.size() + rest.size() && hit.path.starts_with(prefix) &&
                      hit.path.substr(prefix.size()) == rest;
    return same ? &hit : nullptr;
  }
};

// Where each key goes: `order[slot]` is the index of the key stored in that slot, kEmptySlot for
// a spare one. None when two keys are equal (they can never be told apart) or no seed works
// within the tries.
struct PerfectHashLayout {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> order;
};

constexpr std::optional<PerfectHashLayout> layout_perfect_hash(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  PerfectHashLayout out;
  if (n == 0) return out;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (keys[i] == keys[j]) return std::nullopt;
  const std::size_t nb = bucket_count(n);
  const std::size_t ns = slot_count(n);
  for (std::uint64_t seed = 0; seed < 256; ++seed) {
    std::vector<HashParts> parts;
    for (auto k : keys) parts.push_back(hash_parts("", k, seed));
    std::vector<std::vector<std::size_t>> buckets(nb);
    for (std::size_t i = 0; i < n; ++i) buckets[parts[i].bucket_hash % nb].push_back(i);
    // The fullest buckets are placed first, while most slots are free.
    std::vector<std::size_t> by_size(nb);
    for (std::size_t b = 0; b < nb; ++b) by_size[b] = b;
    for (std::size_t i = 1; i < nb; ++i)
      for (std::size_t j = i; j > 0 && buckets[by_size[j]].size() > buckets[by_size[j - 1]].size(); --j) {
        const std::size_t t = by_size[j];
        by_size[j] = by_size[j - 1];
        by_size[j - 1] = t;
      }
    std::vector<bool> taken(ns, false);
    std::vector<std::size_t> order(ns, kEmptySlot);
    std::vector<Displacement> disps(nb);
    bool placed_all = true;
    for (std::size_t b : by_size) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < ns && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < ns && !placed; ++d2) {
          std::vector<std::size_t> slots;
          bool ok = true;
          for (std::size_t m : members) {
            const std::size_t s = displaced_slot(parts[m], {d1, d2}, ns);
            bool clash = taken[s];
            for (std::size_t other : slots) clash = clash || other == s;
            if (clash) {
              ok = false;
              break;
            }
            slots.push_back(s);
          }
          if (!ok) continue;
          for (std::size_t i = 0; i < members.size(); ++i) {
            taken[slots[i]] = true;
            order[slots[i]] = members[i];
          }
          disps[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      out.seed = seed;
      out.displacements = std::move(disps);
      out.order = std::move(order);
      return out;
    }
  }
  return std::nullopt;
}

// A table laid out at compile time; it holds views of the entries' literals.
template <std::size_t N>
struct StaticAssetTable {
  std::uint64_t seed = 0;
  std::array<Displacement, bucket_count(N)> displacements{};
  std::array<EmbeddedAsset, slot_count(N)> slots{};

  constexpr AssetIndex index() const { return {seed, displacements, slots}; }
};

template <std::size_t N>
consteval StaticAssetTable<N> make_static_asset_table(const std::array<EmbeddedAsset, N>& entries) {
  std::array<std::string_view, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = entries[i].path;
  const auto layout = layout_perfect_hash(keys);
  if (!layout) throw "the embedded asset paths cannot be laid out: two of them are equal";
  StaticAssetTable<N> table;
  table.seed = layout->seed;
  for (std::size_t b = 0; b < layout->displacements.size(); ++b) table.displacements[b] = layout->displacements[b];
  for (std::size_t s = 0; s < slot_count(N); ++s)
    if (layout->order[s] != kEmptySlot) table.slots[s] = entries[layout->order[s]];
  return table;
}

}  // namespace tavlo::app::bridge
