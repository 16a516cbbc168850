// Writes the encrypted-file target's seed inputs into the folder given: for every reader a
// file sealed as the writer seals it, the same plaintext for the target to seal (so mutations
// start behind the seal) and a legacy plain file; then the damaged containers the readers must
// refuse. Nonces are fixed, so running it again gives the same bytes.
//   cmake --build build/test --target fuzz_make_encrypted_file_corpus
//   build/test/tests/fuzz/fuzz_make_encrypted_file_corpus fuzz/corpus/encrypted_file
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/encrypted_file_readers.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::crypto::Bytes;
using tavlo::fuzz::FileReader;

// A small, filled-in stored form of each store, and a payload's first bytes.
const std::map<std::string_view, std::string_view> kSamples = {
    {"settings",
     R"({"cleanup_mode":"local","cleanup_level":"medium","asr_model":"small","display_name":"Ana",)"
     R"("language":"spanish","hotkey":"right_shift","overlay_corner":{"top_right":null}})"},
    {"tasks",
     R"({"items":[{"id":1,"text":"buy milk","done":false,"created_ts":1700000000,)"
     R"("due_ts":1700003600,"recurrence":"daily"}],"lifetime_completed":2,"completion_log":[1699990000]})"},
    {"notes",
     R"({"notes":[{"id":3,"title":"ideas","text":"\u00f1and\u00fa","tag":null,"created_ts":1,)"
     R"("updated_ts":2}],"lifetime_created":1,"creation_log":[1]})"},
    {"contacts", R"({"entries":[{"name":"Ana","email":"ana@example.com","phone":null}]})"},
    {"stats",
     R"({"sessions":[{"ts_unix":1700000000,"words":3,"duration_ms":1200,"chars":15,)"
     R"("text":"hello there you","app":"org.gnome.gedit","tag":"work",)"
     R"("transform":{"kind":"shorten","text":"Hi."},"clip":false}],"lifetime_emails_sent":1})"},
    {"dictionary", R"({"entries":[{"correct":"Tavlo","mishears":["tablo","tavla"],"source":"auto"}]})"},
    {"snippets", R"({"entries":[{"trigger":"sig","expansion":"Best,\nAna"}]})"},
    {"documents",
     R"({"items":[{"id":1,"name":"Offer","file_name":"1.pdf","kind":"pdf","added_ts":1700000000,)"
     R"("storage_format":"EncryptedV1"}],"lifetime_opened":2,"open_log":[1700000100]})"},
    {"recordings",
     R"({"items":[{"id":4,"created_ts":1700000000,"duration_secs":65,"file_name":"rec-4.wav",)"
     R"("storage_format":"Legacy","transcript":"hi"}],"lifetime_created":4,"creation_log":[]})"},
    {"cloud_history",
     R"({"items":[{"id":1,"ts_unix":1700000000,"provider":"gemini","instruction":"summarise",)"
     R"("text":"Done.","model":"m","input_tokens":10,"output_tokens":3,"truncated":false,)"
     R"("app":null,"tag":"x"}],"lifetime_actions":1,"actions_by_month":{"2024-01":1}})"},
    {"usage_insights", R"({"last_sent_month":"2024-05"})"},
};
// The length 16 is given explicitly because the literal holds NUL bytes: built from the bare
// pointer, the view would stop at the first \0, after five bytes.
constexpr std::string_view kPayload{"RIFF\x24\0\0\0WAVEfmt ", 16};

// Store readers get their own sample by label; every other kind gets kPayload. at throws
// std::out_of_range for a store label missing from kSamples, which ends the run, so each store
// reader needs an entry there.
std::string_view sample_for(const FileReader& reader) {
  if (reader.kind != FileReader::Kind::Store) return kPayload;
  return kSamples.at(reader.label);
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Every corpus input is one selector byte, the reader's index with kSealFlag possibly set,
// followed by the content. trunc makes a rerun overwrite the old file; a failed open or write
// leaves the stream bad, and the tool then exits with status 1.
void write_input(const fs::path& path, std::uint8_t selector, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Turns '/' and '.' into '-' so a label can serve as a plain file name with no folder or
// extension; for example "a/b.c" becomes "a-b-c".
std::string file_label(const FileReader& reader) {
  std::string out = reader.label;
  for (char& c : out)
    if (c == '/' || c == '.') c = '-';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  // create_directories also makes missing parents and does nothing when the folder already exists.
  fs::create_directories(folder);
  const auto& readers = tavlo::fuzz::file_readers();
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const auto& reader = readers[i];
    // The selector is the reader's position in file_readers(), so reordering that list changes
    // what each seed file tests.
    const auto selector = static_cast<std::uint8_t>(i);
    const Bytes plain = bytes_of(sample_for(reader));
    // The index is padded to two digits so names sort in reader order: 3 gives "03-" and 12 gives
    // "12-".
    const std::string stem = (i < 10 ? "0" : "") + std::to_string(i) + "-" + file_label(reader);
    write_input(folder / (stem + "-sealed"), selector,
                tavlo::fuzz::sealed_file(reader, plain.data(), plain.size(), selector));
    // The same plaintext, flagged with kSealFlag, for the target to seal itself before reading.
    write_input(folder / (stem + "-to-seal"), selector | tavlo::fuzz::kSealFlag, plain);
    // Readers of kind EncryptedPayload get no legacy-plain input; every other kind does.
    if (reader.kind != FileReader::Kind::EncryptedPayload)
      write_input(folder / (stem + "-legacy-plain"), selector, plain);
  }

  // Damaged settings containers: each must be refused, locking the store with a reason.
  const auto& settings = readers[0];
  const Bytes plain = bytes_of(sample_for(settings));
  // The damaged set is built from one settings container sealed with the fixed value 0x5a instead
  // of the selector.
  const Bytes sealed = tavlo::fuzz::sealed_file(settings, plain.data(), plain.size(), 0x5a);
  Bytes tampered = sealed;
  // Flips the lowest bit of the final byte and leaves the rest of the container as sealed.
  tampered.back() ^= 0x01;
  Bytes next_version = sealed;
  // Overwrites byte 3 with 0x02 and leaves every other byte as sealed.
  next_version[3] = 0x02;
  const auto& tasks = readers[1];
  // The settings plaintext sealed by the tasks reader: well formed, but made under the tasks
  // label.
  const Bytes other_label = tavlo::fuzz::sealed_file(tasks, plain.data(), plain.size(), 0x5a);
  // Every damaged input has selector 0, so each goes to readers[0], the settings reader.
  write_input(folder / "damaged-tag", 0, tampered);
  // Keeps the first 20 bytes; this assumes the sealed container is at least that long.
  write_input(folder / "damaged-truncated", 0, Bytes(sealed.begin(), sealed.begin() + 20));
  write_input(folder / "damaged-header-only", 0, bytes_of("TVE\x01"));
  write_input(folder / "damaged-next-version", 0, next_version);
  write_input(folder / "damaged-sealed-for-tasks", 0, other_label);
  // An empty content still gives a one-byte file, holding just the selector.
  write_input(folder / "empty-file", 0, {});
  return 0;
}
