// The perfect-hash index of the asset table: every key of a table is found by itself, anything
// else is not, at compile time as at run time.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "app/bridge/asset_index.h"
#include "app/bridge/asset_table.h"

namespace tavlo::app::bridge {
namespace {

using namespace std::string_view_literals;

constexpr std::array<EmbeddedAsset, 7> kSmall = {{
    {"/index.html"sv, "a"sv},
    {"/overlay.html"sv, "b"sv},
    {"/assets/hub-1a2b3c4d.js"sv, "c"sv},
    {"/assets/hub-1a2b3c4d.css"sv, "d"sv},
    {"/assets/core-00000000.js"sv, "e"sv},
    {"/assets/event-ffffffff.js"sv, "f"sv},
    {"/assets/inter-latin-400-normal-abcdefgh.woff2"sv, std::string_view("g\0h", 3)},
}};
constexpr auto kStatic = make_static_asset_table(kSmall);

// The layout is decided by the compiler: a wrong one does not build.
static_assert(kStatic.index().find("/overlay.html") != nullptr);
static_assert(kStatic.index().find("/overlay.html")->brotli == "b");
static_assert(kStatic.index().find("/overlay") == nullptr);
static_assert(kStatic.index().find_relative("assets/core-00000000.js")->brotli == "e");

std::vector<std::string> paths(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("/assets/chunk-" + std::to_string(i * 7919 % 100003) + ".js");
  return out;
}

TEST(AssetIndex, EveryKeyFindsItselfAndNothingElseMatches) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 65u, 300u}) {
    const auto keys = paths(n);
    std::vector<Asset> assets;
    for (const auto& k : keys) assets.push_back({k, "body of " + k});
    const AssetTable table(std::move(assets));
    ASSERT_EQ(table.size(), n);
    for (const auto& k : keys) {
      const EmbeddedAsset* hit = table.index().find(k);
      ASSERT_NE(hit, nullptr) << n << " " << k;
      EXPECT_EQ(hit->brotli, "body of " + k);
      EXPECT_EQ(table.index().find_relative(std::string_view(k).substr(1)), hit);
    }
    for (const std::string miss : {"/assets/chunk-x.js", "", "/", "assets/chunk-0.js", "/assets/chunk-0.j"})
      EXPECT_EQ(table.index().find(miss), nullptr) << n << " " << miss;
  }
}

// The front end's build names its files by content hashes, and the compiler lays the table out
// within its evaluation budget, so whatever names a build picks must lay out on the first seed:
// with every slot taken, one set in five did, and some needed more than seven.
TEST(AssetIndex, TheNamesOfAnyBuildLayOutOnTheFirstSeed) {
  for (std::uint64_t build = 0; build < 300; ++build) {
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < 40; ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "/assets/chunk-%016llx.js",
                    static_cast<unsigned long long>(mix64(build * 1000 + i)));
      names.push_back(name);
    }
    const std::vector<std::string_view> keys(names.begin(), names.end());
    const auto layout = layout_perfect_hash(keys);
    ASSERT_TRUE(layout) << build;
    EXPECT_EQ(layout->seed, 0u) << build;
  }
}

TEST(AssetIndex, EmptyAndDuplicateTables) {
  const AssetTable empty(std::vector<Asset>{});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.index().find("/index.html"), nullptr);
  EXPECT_FALSE(empty.serve("/"));

  // Two entries can never share a slot under one path; the first one stays.
  const AssetTable twice(std::vector<Asset>{{"/index.html", brotli_compress("first")},
                                            {"/index.html", brotli_compress("second")}});
  EXPECT_EQ(twice.size(), 1u);
  auto served = twice.serve("/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "first");

  const auto layout = layout_perfect_hash(std::vector<std::string_view>{"/a", "/b", "/a"});
  EXPECT_FALSE(layout.has_value());
}

TEST(AssetIndex, CopiesOfATableKeepServing) {
  std::vector<AssetTable> copies;
  {
    AssetTable original(std::vector<Asset>{{"/index.html", brotli_compress("<hub>")}, {"/x", brotli_compress("x")}});
    copies.push_back(original);
    copies.push_back(std::move(original));
  }
  for (const auto& t : copies) {
    auto served = t.serve("/x");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "x");
  }
}

}  // namespace
}  // namespace tavlo::app::bridge
