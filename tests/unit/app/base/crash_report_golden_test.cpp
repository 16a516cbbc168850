// The crash report as it lands on disk: a golden report for a fixed panic (every key, the
// masked message, the checkout-relative location, our own frames, the fingerprint, the file
// name), the pending folder's limit of 50 entries, and the system facts from os-release.
#include "app/base/crash_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/diagnostics/stage.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/app/base/golden_panic.h"

namespace tavlo::app::base {
namespace {

namespace fs = std::filesystem;
namespace cr = crash_report;

// Reads the whole file as raw bytes, so the comparison with the golden file is exact. A file that
// cannot be opened gives an empty string, and the golden check below relies on that.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists every entry of any kind, files and folders alike. The error_code overload turns a missing
// folder into an empty list instead of an exception.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// HOME points at a private temporary folder, so diagnostics_dir() and pending_dir() resolve inside
// it. Panics are routed to write_panic_report. TearDown clears both the writer and the fixed
// facts, so neither carries over into the next test.
class CrashReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    set_report_writer(cr::write_panic_report);
  }
  void TearDown() override {
    set_report_writer({});
    cr::fix_facts_for_tests(std::nullopt);
  }
  test::TempDir home_;
  core::diagnostics::ScopedDiagnosticsState diagnostics_;
};

TEST_F(CrashReportFiles, AFixedPanicGivesTheGoldenReport) {
  fs::create_directories(cr::diagnostics_dir());
  // A fixed install id already on disk, so the report carries this id and not a freshly made
  // random one.
  std::ofstream(cr::diagnostics_dir() / "install_id") << "00c0ffee12345678\n";
  // The fixed timestamp 1767225600 also opens the report's file name, as checked below.
  cr::fix_facts_for_tests(cr::FixedFacts{1767225600, "Debian GNU/Linux 12 (bookworm)", "x86_64", 15});
  {
    // Both stage guards are held while the thread panics, and the closing brace leaves them. What
    // the report records for them is fixed by the golden file.
    auto dictating = core::diagnostics::StageGuard::enter(core::diagnostics::Stage::Transcribing, "dictation");
    auto cleaning = core::diagnostics::StageGuard::enter(core::diagnostics::Stage::Cleaning, "cleanup");
    golden_panic::panic_on_a_thread();
  }

  const auto files = entries(cr::pending_dir());
  ASSERT_EQ(files.size(), 1u);
  const std::string golden = read_text(TAVLO_GOLDEN_DIR "/panic_report.json");
  // An empty golden means the file was not read. The message prints the report as written so it
  // can be compared by hand.
  ASSERT_FALSE(golden.empty()) << "report as written:\n" << read_text(files[0]);
  // The golden file ends with a line break for editors; the report has none.
  EXPECT_EQ(read_text(files[0]) + "\n", golden) << "report as written:\n" << read_text(files[0]);
  // The key text "fingerprint":" is 15 characters long, so +15 lands on the value, and its 16
  // characters are the fingerprint. The name must be "1767225600-<fingerprint>.json".
  EXPECT_EQ(files[0].filename(), "1767225600-" + golden.substr(golden.find("\"fingerprint\":\"") + 15, 16) + ".json");
  // No folder of this machine, and no checkout path, is in it.
  EXPECT_EQ(golden.find(TAVLO_SOURCE_DIR), std::string::npos);
  // The temporary home path must not leak into the report, for example through a data folder path.
  EXPECT_EQ(read_text(files[0]).find(home_.path().string()), std::string::npos);
}

// Each case starts with exactly `before` entries: one folder, one leftover temp file, and files 2
// to before-1. For 48 that is 1 + 1 + 46. A report is written while fewer than 50 entries exist,
// so 48 becomes 49 and 49 becomes 50. At 50 or 51 nothing is added.
TEST_F(CrashReportFiles, ThePendingFolderTakesReportsUpToFiftyEntriesOfAnyKind) {
  struct Case {
    int before;
    bool written;
  };
  for (const Case c : {Case{48, true}, Case{49, true}, Case{50, false}, Case{51, false}}) {
    SCOPED_TRACE(c.before);
    // Emptied for each case, so entries from the previous case do not change the count.
    fs::remove_all(cr::pending_dir());
    fs::create_directories(cr::pending_dir() / "a-folder");
    std::ofstream(cr::pending_dir() / ".1-x.json.tmp-1-1") << "left by a crash";
    for (int i = 2; i < c.before; ++i) std::ofstream(cr::pending_dir() / (std::to_string(i) + "-x.json")) << "{}";
    ASSERT_EQ(entries(cr::pending_dir()).size(), static_cast<std::size_t>(c.before));

    auto report = cr::capture(core::diagnostics::CrashKind::WorkerExit, "cleanup", std::nullopt, std::nullopt);
    // A fixed fingerprint makes the expected file name known from the report's own timestamp.
    report.fingerprint = "ffffffffffffffff";
    cr::write_pending(report);
    const bool written = fs::exists(cr::pending_dir() / (std::to_string(report.timestamp) + "-ffffffffffffffff.json"));
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(entries(cr::pending_dir()).size(), static_cast<std::size_t>(c.before + (c.written ? 1 : 0)));
  }
}

// Double or single quotes are stripped and surrounding spaces trimmed. An empty or blank value, a
// file without PRETTY_NAME, and a missing file all give nullopt.
TEST_F(CrashReportFiles, TheOperatingSystemIsThePrettyNameOfOsRelease) {
  struct Case {
    const char* content;  // null: no file
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
      {"PRETTY_NAME=  Arch Linux  \n", "Arch Linux"},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
      {"PRETTY_NAME=\"   \"\n", std::nullopt},
      {"NAME=Debian\nVERSION_ID=12\n", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path file = home_.path() / "os-release";
    // Removed first, so the nullptr case really has no file left over from the case before it.
    fs::remove(file);
    if (c.content) std::ofstream(file) << c.content;
    EXPECT_EQ(cr::os_version(file), c.version) << (c.content ? c.content : "(no file)");
  }
}

}  // namespace
}  // namespace tavlo::app::base
