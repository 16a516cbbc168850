// The log names files of the data folder by their path inside it, never through the user's
// home.
#include <gtest/gtest.h>

#include "core/crypto/scoped_state.h"
#include "core/storage/data_dir.h"
#include "core/storage/store_file.h"
#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::storage {
namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;
using testing_support::entries;
using testing_support::ScopedEnv;
using testing_support::TestDir;
using testing_support::with_key;
using testing_support::write_bytes;

// Only a required name, so a sealed "not json" file makes the load fall back.
struct Shelf {
  std::string name;
  static Shelf from_json(const json::ObjectReader& r) { return {r.required<std::string>("name")}; }
  json::Json to_json() const { return json::Json{{"name", name}}; }
  bool operator==(const Shelf&) const = default;
};

TEST(StoreLogLine, AStoreThatDidNotParseNamesItsCopyInsideTheDataFolder) {
  TestDir home;
  // HOME ends in "ana", so the final check can show that the home path never reaches the log.
  ScopedEnv env("HOME", (home / "ana").c_str());
  crypto::ScopedCryptoState crypto_state;
  const auto key = with_key();
  const auto folder = data_dir();
  // write_bytes does not create parent folders, so the data folder is made first.
  fs::create_directories(folder);
  write_bytes(folder / "shelf.json", *crypto::encrypt(key, "shelf", bytes_of("not json")));

  ::testing::internal::CaptureStderr();
  // stderr is captured around the load alone, so the captured text is its log line.
  EXPECT_EQ(load_store(folder / "shelf.json", "shelf", Shelf{"empty"}), Shelf{"empty"});
  const std::string line = ::testing::internal::GetCapturedStderr();

  const auto names = entries(folder);
  // The folder holds only the store and the copy the load made.
  ASSERT_EQ(names.size(), 2u);
  // Names are sorted, so the copy is whichever one is not shelf.json.
  const std::string copy = names[0] == "shelf.json" ? names[1] : names[0];
  EXPECT_TRUE(copy.starts_with(".shelf.json.unparsed-")) << copy;
  // The copy sits directly in the data folder, so the log names it by its bare file name.
  EXPECT_EQ(line, "[kobu] shelf store did not parse; loaded defaults, its bytes are kept in " + copy + "\n");
  EXPECT_EQ(line.find("ana"), std::string::npos) << line;
}

TEST(StoreLogLine, PathsInsideTheDataFolderAreNamedFromItAndOthersByTheirFileName) {
  ScopedEnv env("HOME", "/home/ana");
  // The cases treat this path as the data folder for HOME set to /home/ana.
  const fs::path folder = "/home/ana/Library/Application Support/Tavlo";
  struct Case {
    fs::path path;
    fs::path logged;
  };
  // Inside the data folder, a path is logged relative to it, subfolders included. ".." is resolved
  // first, so models/../settings.json becomes settings.json. Tavlo2 shares only a name prefix and
  // counts as outside. Outside paths, an escape above the folder, and relative paths are all
  // logged by file name only.
  const Case cases[] = {
      {folder / ".todos.json.unparsed-17", ".todos.json.unparsed-17"},
      {folder / "diagnostics" / "pending" / "1-ab.json", "diagnostics/pending/1-ab.json"},
      {folder / "models" / ".." / "settings.json", "settings.json"},
      {"/home/ana/Library/Application Support/Tavlo2/x.json", "x.json"},
      {"/home/ana/secret/todos.json", "todos.json"},
      {"/home/ana/Library/Application Support/Tavlo/../../notes.json", "notes.json"},
      {"relative/todos.json", "todos.json"},
  };
  // Each logged form must equal the expected path exactly.
  for (const auto& c : cases) EXPECT_EQ(path_for_log(c.path), c.logged) << c.path;
}

}  // namespace
}  // namespace tavlo::core::storage
