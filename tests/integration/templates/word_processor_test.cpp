// Filled DOCX files opened by a real word processor (headless, converted to plain text): the
// values appear where their placeholders were, everything else reads as before, and a value
// holding characters XML forbids still gives a document the word processor accepts.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/templates/discovery.h"
#include "core/templates/fill.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/core/templates/docx_fixture.h"

namespace tavlo::core::templates {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> find_soffice() {
  for (const char* p : {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"})
    if (fs::exists(p)) return fs::path(p);
  return std::nullopt;
}

// Runs the converter by argv with a private HOME and profile, so the user's own profile is
// never touched; false when it fails or takes longer than two minutes.
bool convert_to_text(const fs::path& soffice, const fs::path& docx, const fs::path& out_dir, const fs::path& home) {
  const std::string profile = "-env:UserInstallation=file://" + (home / "profile").string();
  std::vector<std::string> args{soffice.string(), profile, "--headless", "--norestore", "--convert-to",
                                "txt:Text",       "--outdir", out_dir.string(), docx.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                       "SAL_USE_VCLPLUGIN=svp"};
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (home / "convert.log").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The converter's text: without a byte-order mark, with LF line ends.
std::string normalised(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class WordProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    soffice_ = find_soffice();
    if (!soffice_) GTEST_SKIP() << "no word processor installed (scripts/bootstrap installs one)";
  }

  // Fills `docx` with `values`, converts the result and returns its text.
  std::string filled_text(const std::string& docx, const Values& values) {
    const auto filled = fill_template(docx, TemplateKind::Docx, values);
    EXPECT_TRUE(filled);
    if (!filled) return {};
    const fs::path file = tmp_ / "filled.docx";
    std::ofstream(file, std::ios::binary) << *filled;
    const fs::path out = tmp_ / "out";
    fs::create_directories(out);
    EXPECT_TRUE(convert_to_text(*soffice_, file, out, tmp_.path())) << read_all(tmp_ / "convert.log");
    const fs::path txt = out / "filled.txt";
    EXPECT_TRUE(fs::exists(txt)) << read_all(tmp_ / "convert.log");
    return normalised(read_all(txt));
  }

  std::optional<fs::path> soffice_;
  test::TempDir tmp_;
};

// Runs with formatting, split where a word processor splits them: mid-placeholder.
const std::string kBody =
    "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Dear {{cli</w:t></w:r>"
    "<w:r><w:rPr><w:i/></w:rPr><w:t>ent}},</w:t></w:r></w:p>"
    "<w:p><w:r><w:t xml:space=\"preserve\">Your order </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>{{</w:t></w:r>"
    "<w:r><w:t>order</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:rPr><w:b/></w:rPr><w:t>}}</w:t></w:r>"
    "<w:r><w:t xml:space=\"preserve\"> ships on {{ date }}.</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>Untouched: Ünïcödé &amp; &lt;tags&gt; 100% {{unknown}} {{first</w:t><w:tab/><w:t>name}}</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>Note: {{note}}</w:t></w:r></w:p>";

TEST_F(WordProcessor, ValuesInPlaceAndTheRestUnchanged) {
  const std::string docx = test::docx::make_docx(kBody);
  ASSERT_EQ(discover_variables(docx, TemplateKind::Docx),
            (std::vector<std::string>{"client", "order", "date", "unknown", "first name", "note"}));
  const std::string text = filled_text(docx, {{"client", "Acme & Sons <EU>"},
                                              {"order", "#42"},
                                              {"date", "1 May"},
                                              {"first name", "never"},
                                              {"note", "fragile"}});
  EXPECT_EQ(text,
            "Dear Acme & Sons <EU>,\n"
            "Your order #42 ships on 1 May.\n"
            "Untouched: Ünïcödé & <tags> 100% {{unknown}} {{first\tname}}\n"
            "Note: fragile");
}

TEST_F(WordProcessor, ValuesWithCharactersXmlForbidsStillOpen) {
  const std::string docx = test::docx::make_docx(kBody);
  const std::string text = filled_text(docx, {{"client", std::string("Ann\x01\x0b") + '\0' + "e"},
                                              {"order", "\xEF\xBF\xBF#7\x1f"},
                                              {"date", "today"},
                                              {"note", "bell\x07!"}});
  EXPECT_EQ(text,
            "Dear Anne,\n"
            "Your order #7 ships on today.\n"
            "Untouched: Ünïcödé & <tags> 100% {{unknown}} {{first\tname}}\n"
            "Note: bell!");
}

}  // namespace
}  // namespace tavlo::core::templates
