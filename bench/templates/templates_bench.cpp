// Filling DOCX templates, and templates and values maps of the largest size the bridge takes.
//
// BM_FillAgainstRewrite sets filling a DOCX of about 1 MB (a 50-placeholder body of some
// 3,000 paragraphs, many placeholders split over runs, and an incompressible image) against
// reading the same archive through libzip and writing it back unchanged with the same
// settings, the floor any fill pays: target <= 1.5.
// BM_Bulk500Against100 sets a bulk generation of 500 rows against one of 100 from the same
// letter-sized template (fill, file name per row, names made distinct; nothing written to
// disk): target <= 5.5, i.e. no worse than linear with a little slack.
// BM_WideTemplateDiscovery sets finding the variables of a typed template of 4 MiB (over
// seventy thousand distinct names, each also used again) and matching the columns of a CSV
// header naming them all: target <= 250 ms each.
// BM_WideValuesMap sets a fill request whose values map fills the bridge's 4 MiB body limit:
// parsed as the bridge parses it, read into values and kept as the template's last values in
// the store's saved form; and a store that holds a map that wide (as an earlier version could
// leave it) read as at start-up, listed as get_templates answers, and saved: target <= 1000
// ms each.
// Both also time the same work on a quarter of the input and print the ratio, beside the
// ratio of the names (or keys) in the two, about 3.9, which is what a linear cost gives. The
// ratio is not a target: the cost of one name is not flat from 1 to 4 MiB (the larger tables
// miss the caches and the TLB, and the fresh memory they take is first touched at a price in
// this virtual machine that depends on its neighbours), so the linear code gave 3.7 to 11.8
// on the 6-core build machine under load, and the code that searched key by key, whose cost
// grew with the square, gave 11 to 14 for the values map. The time targets tell the two
// apart by far: that code took 35 s to discover the 4 MiB template and 30 to 76 s for the
// map.
// All interleave their sides round by round and compare medians; the spread (min..max) is
// printed beside each median.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/anchors.h"
#include "bench/support/rounds.h"
#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/templates/csv.h"
#include "core/templates/discovery.h"
#include "core/templates/file_names.h"
#include "core/templates/fill.h"
#include "core/templates/template_store.h"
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

using tavlo::bench::spread;

// Runs `rounds` interleaved rounds of the sides; false, with the benchmark skipped as
// `failure`, when a side failed.
bool run_rounds(benchmark::State& state, std::vector<Side>& sides, int rounds, const char* failure) {
  for (auto _ : state) {
    if (!tavlo::bench::interleave(sides, rounds)) {
      state.SkipWithError(failure);
      return false;
    }
  }
  return true;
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
  if (!run_rounds(state, sides, kRounds, "a side failed")) return;
  const auto fill = spread(sides[0].times);
  const auto floor = spread(sides[1].times);
  state.counters["fill_ms"] = fill.median;
  state.counters["rewrite_ms"] = floor.median;
  state.counters["ratio"] = fill.median / floor.median;
  std::printf(
      "templates: median of %d interleaved rounds, a %zu-byte DOCX (%zu bytes of body XML, %d placeholders): fill "
      "%.2f ms (%.2f..%.2f); libzip read + rewrite unchanged %.2f ms (%.2f..%.2f); ratio %.3f (target <= 1.5)\n",
      kRounds, bytes.size(), doc.size(), kPlaceholders, fill.median, fill.low, fill.high, floor.median, floor.low,
      floor.high, fill.median / floor.median);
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
  if (!run_rounds(state, sides, kRounds, "a fill failed")) return;
  const auto big = spread(sides[0].times);
  const auto small = spread(sides[1].times);
  state.counters["rows500_ms"] = big.median;
  state.counters["rows100_ms"] = small.median;
  state.counters["ratio"] = big.median / small.median;
  std::printf(
      "templates: median of %d interleaved rounds, a %zu-byte template: 500 rows %.1f ms (%.1f..%.1f); 100 rows "
      "%.1f ms (%.1f..%.1f); ratio %.3f (target <= 5.5)\n",
      kRounds, bytes.size(), big.median, big.low, big.high, small.median, small.low, small.high,
      big.median / small.median);
}
BENCHMARK(BM_Bulk500Against100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The report of the wide benchmarks, whose first half of `sides` ran on the full-size input
// (`big` describes it) and second half the same work on a quarter of it (`small`): each
// full-size median beside its quarter's, their ratio beside the one a linear cost gives
// (`linear`), and the full-size median held to `limit_ms`.
void report_against_quarter(const std::vector<Side>& sides, int rounds, const std::string& big,
                            const std::string& small, double linear, const std::string& target_suffix,
                            double limit_ms) {
  const std::size_t half = sides.size() / 2;
  for (std::size_t k = 0; k < half; ++k) {
    const auto b = spread(sides[k].times), s = spread(sides[k + half].times);
    std::printf(
        "templates: %s, median of %d interleaved rounds: %s, %.1f ms (%.1f..%.1f); %s, %.2f ms (%.2f..%.2f); ratio "
        "%.3f (linear: %.2f)\n",
        sides[k].name.c_str(), rounds, big.c_str(), b.median, b.low, b.high, small.c_str(), s.median, s.low, s.high,
        b.median / s.median, linear);
    tavlo::bench::report_limit("templates: " + sides[k].name + target_suffix, b.median, limit_ms, "ms");
  }
}

constexpr std::size_t kBodyLimit = std::size_t{4} << 20;  // the bridge's largest request body

// A typed template of about `bytes` bytes: letters naming a new variable each, and again one
// named before.
std::string wide_template(std::size_t bytes, std::size_t& distinct) {
  std::string t;
  distinct = 0;
  while (t.size() < bytes) {
    t += "Dear {{ client" + std::to_string(distinct) + " }}, as agreed with {{client" + std::to_string(distinct / 2) + "}}.\n";
    ++distinct;
  }
  return t;
}

void BM_WideTemplateDiscovery(benchmark::State& state) {
  struct Input {
    std::string text;
    std::vector<std::string> variables;  // what discovery must find, in its order
    tpl::CsvTable header;                // a CSV naming every variable, in reverse and in capitals
  };
  auto input = [](std::size_t bytes) {
    Input in;
    std::size_t distinct = 0;
    in.text = wide_template(bytes, distinct);
    for (std::size_t i = 0; i < distinct; ++i) in.variables.push_back("client" + std::to_string(i));
    for (std::size_t i = distinct; i-- > 0;) in.header.headers.push_back("{{CLIENT" + std::to_string(i) + "}}");
    in.header.rows.push_back(std::vector<std::string>(distinct, "x"));
    return in;
  };
  const Input big = input(kBodyLimit), small = input(kBodyLimit / 4);
  auto discover = [](const Input& in) {
    return tavlo::bench::timed([&] {
      const auto found = tpl::discover_variables(in.text, tpl::TemplateKind::Text);
      return found == in.variables;
    });
  };
  auto match = [](const Input& in) {
    return tavlo::bench::timed([&] {
      const auto maps = tpl::match_csv_to_variables(in.header, in.variables);
      return maps.size() == 1 && maps[0].size() == in.variables.size();
    });
  };
  constexpr int kRounds = 5;
  std::vector<Side> sides = {{"discovery", [&] { return discover(big); }, {}},
                             {"CSV columns", [&] { return match(big); }, {}},
                             {"1 MiB, discovery", [&] { return discover(small); }, {}},
                             {"1 MiB, CSV columns", [&] { return match(small); }, {}}};
  if (!run_rounds(state, sides, kRounds, "a side failed")) return;
  report_against_quarter(sides, kRounds,
                         "a " + std::to_string(big.text.size()) + "-byte typed template, " +
                             std::to_string(big.variables.size()) + " distinct names",
                         std::to_string(small.text.size()) + " bytes, " + std::to_string(small.variables.size()) + " names",
                         static_cast<double>(big.variables.size()) / static_cast<double>(small.variables.size()),
                         " of a 4 MiB typed template", 250);
  state.counters["discovery_ms"] = tavlo::bench::median(sides[0].times);
  state.counters["columns_ms"] = tavlo::bench::median(sides[1].times);
}
BENCHMARK(BM_WideTemplateDiscovery)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The body of a fill request of about `bytes` bytes: a values map of short distinct keys.
std::string wide_request(std::size_t bytes, std::size_t& keys) {
  std::string body = R"({"id":0,"values":{)";
  keys = 0;
  while (body.size() + 32 < bytes) {
    if (keys) body += ',';
    body += "\"field" + std::to_string(keys) + "\":\"value\"";
    ++keys;
  }
  return body + "}}";
}

tpl::TemplateStore store_with_one_template() {
  tpl::TemplateStore store;
  tpl::TemplateEntry e;
  e.name = "Letter";
  e.file_name = "0.txt";
  e.original_file_name = "Letter.txt";
  e.kind = tpl::TemplateKind::Text;
  for (int i = 0; i < 20; ++i) e.variables.push_back("field" + std::to_string(i * 7));
  e.added_ts = 1'700'000'000;
  store.items.push_back(std::move(e));
  return store;
}

void BM_WideValuesMap(benchmark::State& state) {
  namespace json = tavlo::core::json;
  struct Input {
    std::string body;
    std::size_t keys = 0;
    std::string saved;          // a store whose template holds the whole map as its last values
    tpl::TemplateStore stored;  // the same, read back
  };
  auto values_of = [](const json::Json& map) {
    tpl::Values out;
    for (const auto& [k, v] : map.items()) out.emplace(k, v.get<std::string>());
    return out;
  };
  auto input = [&](std::size_t bytes) {
    Input in;
    in.body = wide_request(bytes, in.keys);
    in.stored = store_with_one_template();
    in.stored.items[0].last_values = values_of((*json::parse(in.body))["values"]);
    in.saved = json::pretty(in.stored.to_json());
    return in;
  };
  const Input big = input(kBodyLimit), small = input(kBodyLimit / 4);
  // The request: parsed, read, and its values kept in the saved store.
  auto request = [&](const Input& in) {
    return tavlo::bench::timed([&] {
      auto parsed = json::parse(in.body);
      if (!parsed) return false;
      tpl::Values values = values_of((*parsed)["values"]);
      if (values.size() != in.keys) return false;
      auto store = store_with_one_template();
      if (!store.set_last_values(0, std::move(values))) return false;
      const std::string saved = json::pretty(store.to_json());
      benchmark::DoNotOptimize(saved);
      return true;
    });
  };
  // A store holding the whole map: read at start-up, listed by get_templates, saved again.
  auto start_up = [&](const Input& in) {
    return tavlo::bench::timed([&] {
      auto read = json::read<tpl::TemplateStore>(in.saved);
      return read && read->items[0].last_values.size() == in.keys;
    });
  };
  auto listed = [&](const Input& in) {
    return tavlo::bench::timed([&] {
      json::Json list = json::Json::array();
      for (const auto& e : in.stored.items) list.push_back(e.to_json());
      const std::string text = json::compact(list);
      benchmark::DoNotOptimize(text);
      return true;
    });
  };
  auto saved = [&](const Input& in) {
    return tavlo::bench::timed([&] { return json::pretty(in.stored.to_json()).size() == in.saved.size(); });
  };
  constexpr int kRounds = 5;
  std::vector<Side> sides = {
      {"a fill request at the body limit, parsed and kept", [&] { return request(big); }, {}},
      {"a stored map that wide read at start-up", [&] { return start_up(big); }, {}},
      {"a stored map that wide listed by get_templates", [&] { return listed(big); }, {}},
      {"a stored map that wide saved", [&] { return saved(big); }, {}},
      {"1 MiB request", [&] { return request(small); }, {}},
      {"1 MiB start-up", [&] { return start_up(small); }, {}},
      {"1 MiB listed", [&] { return listed(small); }, {}},
      {"1 MiB saved", [&] { return saved(small); }, {}}};
  if (!run_rounds(state, sides, kRounds, "a side failed")) return;
  report_against_quarter(sides, kRounds, std::to_string(big.keys) + " keys",
                         "from a 1 MiB body, " + std::to_string(small.keys) + " keys",
                         static_cast<double>(big.keys) / static_cast<double>(small.keys), "", 1000);
  state.counters["request_ms"] = tavlo::bench::median(sides[0].times);
  state.counters["start_up_ms"] = tavlo::bench::median(sides[1].times);
  state.counters["listed_ms"] = tavlo::bench::median(sides[2].times);
  state.counters["saved_ms"] = tavlo::bench::median(sides[3].times);
}
BENCHMARK(BM_WideValuesMap)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
