/*
 * Checks the fixed model table and the JSON names of model kinds. Each kind maps to a row holding
 * its file name, its size, whether it ships in resources, a SHA-256 digest and an https download
 * URL. entry returns a reference into the table, so rows can be compared by address, and a kind
 * value outside the enumeration falls to the last row. kAllKinds starts with asr_base and has
 * cleanup_half third.
 */
#include "core/model/model_table.h"

#include <gtest/gtest.h>

#include <set>

#include "core/json/reader.h"

namespace {

using tavlo::core::json::read;
using tavlo::core::model::entry;
using tavlo::core::model::kAllKinds;
using tavlo::core::model::ModelKind;

TEST(ModelTable, RowsInKindOrderWithPinnedDigestsAndHttpsLocations) {
  EXPECT_EQ(entry(ModelKind::asr_base).file_name, "ggml-base.bin");
  EXPECT_EQ(entry(ModelKind::asr_small).file_name, "ggml-small.bin");
  EXPECT_EQ(entry(ModelKind::cleanup_half).file_name, "qwen3-0.6b-instruct-q4_k_m.gguf");
  EXPECT_EQ(entry(ModelKind::cleanup_half).size, 484'220'320u);
  EXPECT_FALSE(entry(ModelKind::asr_base).in_resources);
  EXPECT_TRUE(entry(ModelKind::asr_small).in_resources);
  EXPECT_TRUE(entry(ModelKind::cleanup_half).in_resources);
  // Any other value falls to the last row.
  EXPECT_EQ(&entry(static_cast<ModelKind>(7)), &entry(ModelKind::cleanup_half));

  std::set<std::string_view> digests;
  for (auto kind : kAllKinds) {
    const auto& e = entry(kind);
    EXPECT_EQ(e.kind, kind);
    // Each digest must be 64 lower-case hex characters. The set built here must end up holding
    // three distinct digests.
    ASSERT_EQ(e.sha256.size(), 64u) << e.file_name;
    for (char c : e.sha256) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << e.file_name;
    EXPECT_EQ(e.url.substr(0, 8), "https://") << e.file_name;
    digests.insert(e.sha256);
  }
  EXPECT_EQ(digests.size(), 3u);
  EXPECT_EQ(kAllKinds[0], ModelKind::asr_base);
  EXPECT_EQ(kAllKinds[2], ModelKind::cleanup_half);
}

TEST(ModelTable, KindNamesReadExactlyAndWriteAsStrings) {
  struct Case {
    const char* json;
    bool ok;
    ModelKind kind;
  };
  // Kind names are read only in their exact lower-case spelling, either as a string or as a
  // one-key object with null. to_json writes the plain string.
  const Case cases[] = {
      {R"("asr_base")", true, ModelKind::asr_base},
      {R"("asr_small")", true, ModelKind::asr_small},
      {R"("cleanup_half")", true, ModelKind::cleanup_half},
      {R"({"asr_base":null})", true, ModelKind::asr_base},
      {R"("ASR_BASE")", false, {}},
      {R"("asr-base")", false, {}},
      {R"({"asr_base":1})", false, {}},
      {R"(0)", false, {}},
  };
  for (const auto& c : cases) {
    auto r = read<ModelKind>(c.json);
    ASSERT_EQ(r.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(*r, c.kind) << c.json;
    }
  }
  EXPECT_EQ(tavlo::core::json::to_json(ModelKind::cleanup_half), "cleanup_half");
}

}  // namespace
