// The ZIP reader and writer behind DOCX templates. Byte 0 picks the way in:
//   - even: the rest is an archive as a user's file brings it. The reader must open it or refuse
//     it without a fault, with distinct names and within its size caps; every entry it can read
//     is written out again and must read back with the same names, order and content;
//   - odd: the rest is entries, each "<name>\n<content>" and split at each "\n--entry--\n"
//     line (the dictionary holds it). The writer must refuse repeated names and otherwise
//     write an archive that reads back exactly, in order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates/zip_archive.h"
#include "fuzz/expect.h"

namespace {

namespace zip = tavlo::core::templates::zip;

constexpr std::string_view kSeparator = "\n--entry--\n";
// More entries add nothing but time.
constexpr std::size_t kMaxEntries = 16;

void expect_reads_back(const std::string& archive, const std::vector<zip::NewEntry>& entries) {
  auto reader = zip::Reader::open(archive);
  TAVLO_FUZZ_EXPECT(reader.has_value());
  TAVLO_FUZZ_EXPECT(reader->size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TAVLO_FUZZ_EXPECT(reader->names()[i] == entries[i].name);
    const auto content = reader->read(i);
    TAVLO_FUZZ_EXPECT(content.has_value());
    TAVLO_FUZZ_EXPECT(*content == entries[i].data);
  }
}

void read_given_archive(std::string_view bytes) {
  auto reader = zip::Reader::open(bytes);
  if (!reader) return;
  const std::set<std::string> distinct(reader->names().begin(), reader->names().end());
  TAVLO_FUZZ_EXPECT(distinct.size() == reader->size());

  std::vector<std::string> contents;
  std::vector<std::size_t> readable;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < reader->size() && readable.size() < kMaxEntries; ++i) {
    auto content = reader->read(i);
    if (!content) continue;
    TAVLO_FUZZ_EXPECT(content->size() <= zip::kEntryCap);
    total += content->size();
    TAVLO_FUZZ_EXPECT(total <= zip::kArchiveCap);
    contents.push_back(std::move(*content));
    readable.push_back(i);
  }
  // An archive of no entries is never written: a filled DOCX always has its body.
  if (readable.empty()) return;
  std::vector<zip::NewEntry> entries;
  for (std::size_t k = 0; k < readable.size(); ++k) entries.push_back({reader->names()[readable[k]], contents[k]});
  const auto written = zip::write(entries);
  TAVLO_FUZZ_EXPECT(written.has_value());
  expect_reads_back(*written, entries);
}

void write_given_entries(std::string_view rest) {
  std::vector<zip::NewEntry> entries;
  std::set<std::string_view> names;
  bool repeated = false;
  while (entries.size() < kMaxEntries) {
    const std::size_t end = rest.find(kSeparator);
    const std::string_view entry = rest.substr(0, end);
    const std::size_t line = entry.find('\n');
    const std::string_view name = entry.substr(0, line);
    const std::string_view content = line == std::string_view::npos ? std::string_view() : entry.substr(line + 1);
    entries.push_back({name, content});
    repeated = !names.insert(name).second || repeated;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kSeparator.size());
  }
  const auto written = zip::write(entries);
  if (repeated) {
    TAVLO_FUZZ_EXPECT(!written.has_value());
    return;
  }
  if (!written) return;
  expect_reads_back(*written, entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) read_given_archive(rest);
  else write_given_entries(rest);
  return 0;
}
