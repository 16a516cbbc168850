// Filling DOCX templates.
//
// BM_FillAgainstRewrite sets filling a DOCX of about 1 MB (a 50-placeholder body of some
// 3,000 paragraphs, many placeholders split over runs, and an incompressible image) against
// reading the same archive through libzip and writing it back unchanged with the same
// settings, the floor any fill pays: target <= 1.5.
// BM_Bulk500Against100 sets a bulk generation of 500 rows against one of 100 from the same
// letter-sized template (fill, file name per row, names made distinct; nothing written to
// disk): target <= 5.5, i.e. no worse than linear with a little slack.
// Both interleave their sides round by round and compare medians; the spread (min..max) is
// printed beside each median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/rounds.h"
#include "core/templates/file_names.h"
#include "core/templates/fill.h"
#include "core/templates/zip_archive.h"

namespace {

namespace tpl = tavlo::core::templates;
using tavlo::bench::Side;

constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::string archive(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<tpl::zip::NewEntry> entries;
  for (const auto& [n, d] : parts) entries.push_back({n, d});
  auto bytes = tpl::zip::write(entries);
  if (!bytes) std::abort();
  return *bytes;
}

std::string content_types() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
}

std::string rels() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>";
}

// A body of `paragraphs` paragraphs of formatted runs, with `placeholders` distinct variables
// spread over it, every other one split over three runs the way a word processor splits them.
std::string document(int paragraphs, int placeholders, std::uint64_t seed) {
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  static const char* const kWords[] = {"the", "agreement", "between", "parties", "shall", "remain", "in",
                                       "force", "until", "terminated", "by", "written", "notice", "café",
                                       "payment", "due", "within", "thirty", "days", "&amp;", "invoice"};
  std::string body;
  int placed = 0;
  for (int p = 0; p < paragraphs; ++p) {
    body += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
    for (int r = 0; r < 4; ++r) {
      body += (r % 2) ? "<w:r><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">"
                      : "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\"/></w:rPr><w:t xml:space=\"preserve\">";
      for (int w = 0; w < 9; ++w) body += std::string(kWords[next() % std::size(kWords)]) + " ";
      body += "</w:t></w:r>";
    }
    if (placed < placeholders && p % (paragraphs / placeholders) == 0) {
      const std::string name = "field" + std::to_string(placed);
      if (placed % 2)
        body += "<w:r><w:t>{{</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:rPr><w:i/></w:rPr><w:t>" + name +
                "</w:t></w:r><w:r><w:t>}} end</w:t></w:r>";
      else
        body += "<w:r><w:t xml:space=\"preserve\"> {{ " + name + " }} </w:t></w:r>";
      ++placed;
    }
    body += "</w:p>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document xmlns:w=\"" + std::string(kWordNs) +
         "\"><w:body>" + body + "<w:sectPr/></w:body></w:document>";
}

std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t s = 99;
  for (auto& c : out) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(s >> 56);
  }
  return out;
}

tpl::Values values_for(int placeholders, int row) {
  tpl::Values v;
  for (int i = 0; i < placeholders; ++i)
    v["field" + std::to_string(i)] = "Value " + std::to_string(i) + " of row " + std::to_string(row) + " & Co.";
  return v;
}

// libzip's floor: every entry inflated and deflated again, nothing parsed.
bool rewrite_unchanged(const std::string& bytes) {
  auto r = tpl::zip::Reader::open(bytes);
  if (!r) return false;
  std::vector<std::string> contents;
  std::vector<tpl::zip::NewEntry> entries;
  for (std::size_t i = 0; i < r->size(); ++i) {
    auto c = r->read(i);
    if (!c) return false;
    contents.push_back(std::move(*c));
  }
  for (std::size_t i = 0; i < r->size(); ++i) entries.push_back({r->names()[i], contents[i]});
  auto out = tpl::zip::write(entries);
  benchmark::DoNotOptimize(out);
  return out.has_value();
}

struct Spread {
  double median, min, max;
};
Spread spread(const std::vector<double>& t) {
  return {tavlo::bench::median(t), *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end())};
}

void BM_FillAgainstRewrite(benchmark::State& state) {
  constexpr int kPlaceholders = 50;
  const std::string doc = document(3000, kPlaceholders, 7);
  const std::string bytes = archive({{"[Content_Types].xml", content_types()},
                                     {"_rels/.rels", rels()},
                                     {"word/document.xml", doc},
                                     {"word/media/image1.png", noise(860 << 10)}});
  const tpl::Values values = values_for(kPlaceholders, 0);
  constexpr int kRounds = 9;
  std::vector<Side> sides = {
      {"fill",
       [&] {
         return tavlo::bench::timed([&] {
           auto out = tpl::fill_template(bytes, tpl::TemplateKind::Docx, values);
           benchmark::DoNotOptimize(out);
           return out.has_value();
         });
       },
       {}},
      {"libzip read + rewrite", [&] { return tavlo::bench::timed([&] { return rewrite_unchanged(bytes); }); }, {}},
  };
  for (auto _ : state) {
    if (!tavlo::bench::interleave(sides, kRounds)) {
      state.SkipWithError("a side failed");
      return;
    }
  }
  const auto fill = spread(sides[0].times);
  const auto floor = spread(sides[1].times);
  state.counters["fill_ms"] = fill.median;
  state.counters["rewrite_ms"] = floor.median;
  state.counters["ratio"] = fill.median / floor.median;
  std::printf(
      "templates: median of %d interleaved rounds, a %zu-byte DOCX (%zu bytes of body XML, %d placeholders): fill "
      "%.2f ms (%.2f..%.2f); libzip read + rewrite unchanged %.2f ms (%.2f..%.2f); ratio %.3f (target <= 1.5)\n",
      kRounds, bytes.size(), doc.size(), kPlaceholders, fill.median, fill.min, fill.max, floor.median, floor.min,
      floor.max, fill.median / floor.median);
}
BENCHMARK(BM_FillAgainstRewrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Bulk500Against100(benchmark::State& state) {
  constexpr int kPlaceholders = 10;
  const std::string bytes = archive({{"[Content_Types].xml", content_types()},
                                     {"_rels/.rels", rels()},
                                     {"word/document.xml", document(60, kPlaceholders, 11)}});
  auto bulk = [&](int rows) {
    return tavlo::bench::timed([&] {
      std::vector<std::string> names;
      names.reserve(static_cast<std::size_t>(rows));
      for (int row = 0; row < rows; ++row) {
        const tpl::Values v = values_for(kPlaceholders, row % 37);  // repeated names get deduped
        auto out = tpl::fill_template(bytes, tpl::TemplateKind::Docx, v);
        if (!out) return false;
        benchmark::DoNotOptimize(out);
        names.push_back(tpl::build_filename("{{field1}} — {{field2}}", v, "docx"));
      }
      auto distinct = tpl::dedupe_filenames(names);
      benchmark::DoNotOptimize(distinct);
      return true;
    });
  };
  constexpr int kRounds = 5;
  std::vector<Side> sides = {{"500 rows", [&] { return bulk(500); }, {}}, {"100 rows", [&] { return bulk(100); }, {}}};
  for (auto _ : state) {
    if (!tavlo::bench::interleave(sides, kRounds)) {
      state.SkipWithError("a fill failed");
      return;
    }
  }
  const auto big = spread(sides[0].times);
  const auto small = spread(sides[1].times);
  state.counters["rows500_ms"] = big.median;
  state.counters["rows100_ms"] = small.median;
  state.counters["ratio"] = big.median / small.median;
  std::printf(
      "templates: median of %d interleaved rounds, a %zu-byte template: 500 rows %.1f ms (%.1f..%.1f); 100 rows "
      "%.1f ms (%.1f..%.1f); ratio %.3f (target <= 5.5)\n",
      kRounds, bytes.size(), big.median, big.min, big.max, small.median, small.min, small.max,
      big.median / small.median);
}
BENCHMARK(BM_Bulk500Against100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
