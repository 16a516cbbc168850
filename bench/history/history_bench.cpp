// The dictation history at 10,000 entries: recording them, saving and loading the sealed
// stats.json, one more dictation appended and saved (what every finished dictation costs),
// and the hub's search and tag pages over the whole history.
//
// BM_SaveAgainstSealWriteSync sets a save against sealing, writing and syncing the very same
// bytes (the store's text made beforehand), interleaved round by round: target <= 3. The
// JSON-tree serializer the store used before is timed beside them for reference.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/rounds.h"
#include "core/crypto/data_key.h"
#include "core/json/json.h"
#include "core/storage/encrypted_file.h"
#include "core/stats/stats_store.h"
#include "core/stats/tags.h"

namespace {

using tavlo::core::stats::StatsStore;

constexpr int kEntries = 10'000;

const char* const kWords[] = {
    "meeting", "project", "deadline", "Friday", "send", "the", "report", "to", "Anna", "please",
    "review", "budget", "numbers", "before", "lunch", "and", "call", "client", "about", "contract",
    "update", "slides", "for", "Monday,", "notes", "from", "today's", "standup.", "ship", "release",
    "café", "ideas", "draft", "an", "email", "reply", "thanks!", "schedule", "a", "follow-up",
};
const char* const kTags[] = {"Work", "meetings", "Ideas", "personal", "Travel"};

// Deterministic text of 12 to 43 words.
std::string entry_text(std::uint64_t& seed) {
  // A 64-bit linear congruential step; the top 31 bits are returned because the low bits of such a
  // generator repeat with short periods.
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  const std::size_t n = 12 + next() % 32;
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ' ';
    // The word list holds "café" and "meeting", which the search benchmarks below look for in
    // other cases and forms, and nothing like "kubernetes", so that query scans the whole history
    // without a hit.
    text += kWords[next() % std::size(kWords)];
  }
  return text;
}

void record_entries(StatsStore& store, int count) {
  // A fixed seed makes every call produce the same 10,000 texts, so BM_Record10k and the shared
  // history built in ten_thousand() hold identical entries.
  std::uint64_t seed = 42;
  for (int i = 0; i < count; ++i) {
    std::string text = entry_text(seed);
    const std::uint32_t words = tavlo::core::stats::count_words(text);
    const std::uint32_t chars = static_cast<std::uint32_t>(text.size());
    std::optional<std::string> tag;
    // Every third entry is tagged, cycling through the five tags by i % 5: i = 0 gives "Work", i =
    // 3 gives "personal", i = 6 gives "meetings"; 3,334 of the 10,000 entries carry a tag.
    if (i % 3 == 0) tag = kTags[i % std::size(kTags)];
    // Entries are 600 seconds apart, so the last one, i = 9999, lands at 1,700,000,000 + 5,999,400
    // = 1,705,999,400.
    store.record(words, words * 400, chars, 1'700'000'000 + static_cast<std::uint64_t>(i) * 600,
                 std::move(text), std::string("com.example.editor"), std::move(tag));
  }
}

const StatsStore& ten_thousand() {
  // Built once, on the first call, and shared by every benchmark; it is const, so a benchmark that
  // adds entries must work on a copy.
  static const StatsStore store = [] {
    StatsStore s;
    record_entries(s, kEntries);
    return s;
  }();
  return store;
}

// A private folder for the sealed files, removed when the process ends.
struct BenchDir {
  BenchDir() {
    // A fresh random data key is installed before any sealed file is written, because every save
    // below seals with it.
    tavlo::core::crypto::set_data_key(tavlo::core::crypto::random_key());
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavlo-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder; without it no benchmark could
    // write, so the process stops.
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~BenchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing at process exit.
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::filesystem::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

void BM_Record10k(benchmark::State& state) {
  for (auto _ : state) {
    StatsStore s;
    record_entries(s, kEntries);
    // Keeps the recorded sessions observable, so the compiler cannot drop the recording loop.
    benchmark::DoNotOptimize(s.sessions.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Record10k)->Unit(benchmark::kMillisecond);

void BM_RecordAndSave10k(benchmark::State& state) {
  const auto path = bench_dir() / "record_and_save.json";
  for (auto _ : state) {
    StatsStore s;
    record_entries(s, kEntries);
    if (!s.save(path)) state.SkipWithError("save failed");
  }
  // The size is read after the loop, from the file the last iteration saved.
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_RecordAndSave10k)->Unit(benchmark::kMillisecond);

void BM_Save10k(benchmark::State& state) {
  const auto path = bench_dir() / "save.json";
  for (auto _ : state)
    if (!ten_thousand().save(path)) state.SkipWithError("save failed");
}
BENCHMARK(BM_Save10k)->Unit(benchmark::kMillisecond);

void BM_Load10k(benchmark::State& state) {
  const auto path = bench_dir() / "load.json";
  // Saved once, outside the timed loop, so only the load is measured.
  if (!ten_thousand().save(path)) state.SkipWithError("save failed");
  for (auto _ : state) {
    StatsStore s = StatsStore::load(path);
    if (s.sessions.size() != kEntries) state.SkipWithError("load lost entries");
  }
}
BENCHMARK(BM_Load10k)->Unit(benchmark::kMillisecond);

// One more dictation on a 10,000-entry history, saved the way the controller saves it.
void BM_AppendOneAndSaveAt10k(benchmark::State& state) {
  const auto path = bench_dir() / "append.json";
  // A copy, so the shared history stays at 10,000 entries; this one grows by one entry each
  // iteration, so later saves write slightly more.
  StatsStore s = ten_thousand();
  std::uint64_t seed = 7;
  for (auto _ : state) {
    std::string text = entry_text(seed);
    s.record(20, 8000, static_cast<std::uint32_t>(text.size()), 1'800'000'000, std::move(text),
             std::nullopt, std::nullopt);
    if (!s.save(path)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_AppendOneAndSaveAt10k)->Unit(benchmark::kMillisecond);

void BM_SaveAgainstSealWriteSync(benchmark::State& state) {
  using tavlo::bench::Side;
  namespace storage = tavlo::core::storage;
  const StatsStore& s = ten_thousand();
  // The store's text is made once here, so the seal side times only sealing, writing and syncing
  // identical bytes.
  const std::string text = s.stored_text();
  const auto save_path = bench_dir() / "ratio-save.json";
  const auto seal_path = bench_dir() / "ratio-seal.json";
  const auto tree_path = bench_dir() / "ratio-tree.json";
  constexpr int kRounds = 21;
  std::vector<Side> sides = {
      {"save", [&] { return tavlo::bench::timed([&] { return bool(s.save(save_path)); }); }, {}},
      {"seal + write + fsync",
       [&] {
         return tavlo::bench::timed([&] {
           return bool(storage::write_private_encrypted(seal_path, tavlo::core::stats::kStatsLabel,
                                                        std::string_view(text)));
         });
       },
       {}},
      {"tree serializer + seal + write + fsync",
       [&] {
         return tavlo::bench::timed([&] {
           // This side builds the JSON tree and its pretty text inside the timing, each round.
           const std::string tree = tavlo::core::json::pretty(s.to_json());
           return bool(storage::write_private_encrypted(tree_path, tavlo::core::stats::kStatsLabel,
                                                        std::string_view(tree)));
         });
       },
       {}},
  };
  for (auto _ : state) {
    // interleave runs each side once per round, 21 rounds, and reports false if any side fails;
    // the benchmark stops there with no counters.
    if (!tavlo::bench::interleave(sides, kRounds)) {
      state.SkipWithError("a write failed");
      return;
    }
  }
  const double save = tavlo::bench::median(sides[0].times);
  const double seal = tavlo::bench::median(sides[1].times);
  const double tree = tavlo::bench::median(sides[2].times);
  state.counters["save_ms"] = save;
  state.counters["seal_write_fsync_ms"] = seal;
  state.counters["tree_save_ms"] = tree;
  // For example, a 12 ms save against a 5 ms seal, write and fsync gives 2.4, within the target of
  // 3.
  state.counters["ratio"] = save / seal;
  std::printf(
      "history: median of %d interleaved rounds, %d records (%zu bytes): save %.2f ms; seal + write + fsync of "
      "the same bytes %.2f ms; ratio %.3f (target <= 3); with the JSON-tree serializer %.2f ms (ratio %.3f)\n",
      kRounds, kEntries, text.size(), save, seal, save / seal, tree, tree / seal);
}
// One iteration already holds 21 rounds of every side; real time is used because fsync waits off
// the CPU.
BENCHMARK(BM_SaveAgainstSealWriteSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SearchPage10k(benchmark::State& state, const char* query) {
  const StatsStore& s = ten_thousand();
  std::size_t total = 0;
  for (auto _ : state) {
    auto page = s.history_search_page(query, 0, 6);
    // Only the total is kept, the count of matches over the whole history, reported as the matches
    // counter.
    total = page.total;
    benchmark::DoNotOptimize(page.entries.data());
  }
  state.counters["matches"] = static_cast<double>(total);
}
// "Meetings" differs in case and form from the word "meeting" and the tag "meetings"; "CAFÉ" is
// the upper-case form of the listed "café".
BENCHMARK_CAPTURE(BM_SearchPage10k, common_word, "Meetings")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage10k, accented_word, "CAFÉ")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage10k, no_match, "kubernetes")->Unit(benchmark::kMillisecond);

void BM_TagPage10k(benchmark::State& state) {
  const StatsStore& s = ten_thousand();
  for (auto _ : state) {
    auto page = s.history_page("meeting", 6, 6);
    benchmark::DoNotOptimize(page.entries.data());
  }
}
BENCHMARK(BM_TagPage10k)->Unit(benchmark::kMillisecond);

void BM_Summary10k(benchmark::State& state) {
  const StatsStore& s = ten_thousand();
  for (auto _ : state) {
    // 1,706,000,000 is just after the last entry's timestamp, 1,705,999,400.
    auto sum = s.summary(-60, 1'706'000'000, {});
    benchmark::DoNotOptimize(sum.total_words);
  }
}
BENCHMARK(BM_Summary10k)->Unit(benchmark::kMillisecond);

}  // namespace
