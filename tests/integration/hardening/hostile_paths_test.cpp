// The real `tavlo --headless` on a private keyring, against paths, names and keys that a NUL
// byte would cut short at the system call, and against what kills leave behind: temporary files
// in the user's output folder and stored files no entry names in the data folder. Its dialogs
// answer from a file the test writes (the test build's headless dialogs), so a picked path can
// hold any byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/json/json.h"
#include "core/storage/atomic_write.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/integration/documents/documents_support.h"
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using tavlo::core::json::Json;
using tavlo::test::documents::files_in;
using tavlo::test::documents::read_file;
using tavlo::test::documents::write_file;

// `head`, a NUL byte, then `tail`: one path to the page, a shorter one to open().
std::string cut(const fs::path& head, std::string_view tail) { return head.string() + '\0' + std::string(tail); }

// A process id that no process has: a child that has ended and been waited for.
pid_t a_gone_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string temp_name(const std::string& target, pid_t owner, int counter) {
  return "." + target + ".tmp-" + std::to_string(owner) + "-" + std::to_string(counter);
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount));
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, "gemini"));
    // The desktop's opener, as a stub that notes its arguments.
    fs::create_directories(tmp_ / "bin");
    std::ofstream(tmp_ / "bin/xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << (tmp_ / "opened").string() << "'\n";
    fs::permissions(tmp_ / "bin/xdg-open", fs::perms::owner_all);
    fs::create_directories(tmp_ / "dialogs");
    // The process works in a folder of the test's, so that what a relative path would reach
    // is seen there: "" is work/inner, ".." is work.
    fs::create_directories(tmp_ / "work/inner");
    old_cwd_ = fs::current_path();
    fs::current_path(tmp_ / "work/inner");
  }
  void TearDown() override {
    if (app_ && app_->process().running()) {
      EXPECT_EQ(app_->end(), 0) << app_->standard_error();
    }
    fs::current_path(old_cwd_);
  }

  void start() {
    app_.reset();
    tavlo::test::HeadlessTavlo::Options options;
    options.root = tmp_.path();
    options.session_bus = true;
    options.extra_env = {"PATH=" + (tmp_ / "bin").string() + ":/usr/bin:/bin",
                         "TAVLO_TEST_DIALOG_FOLDER=" + (tmp_ / "dialogs").string()};
    app_.emplace(options);
    ASSERT_TRUE(app_->started()) << app_->standard_error();
  }
  std::string invoke(const std::string& name, const Json& args = Json::object()) const {
    return app_->bridge().invoke_text(name, args, "main");
  }
  // The next dialog answers `path`, whatever bytes it holds.
  void answer(const std::string& path) const {
    std::ofstream(tmp_ / "dialogs/answers", std::ios::binary | std::ios::trunc) << path << "\n";
  }
  std::string bulk(const Json& rows, const std::string& pattern, const std::string& folder) const {
    return invoke("bulk_generate_from_template",
                  {{"id", 0}, {"rows", rows}, {"filenamePattern", pattern}, {"destDir", folder}});
  }
  fs::path data() const { return tmp_ / "home/Library/Application Support/Tavlo"; }

  const tavlo::test::TempDir tmp_;
  fs::path old_cwd_;
  std::optional<tavlo::test::HeadlessTavlo> app_;
};

TEST_F(HostileInput, APathANulByteWouldCutShortReachesNoFile) {
  start();
  ASSERT_NE(invoke("add_template_from_text", {{"name", "Letter"}, {"content", "Dear {{name}}"}}).find("Success"),
            std::string::npos);
  const fs::path victims = tmp_ / "victims";
  write_file(victims / "victim.conf", "keep me");
  const Json row = Json::array({{{"name", "Ana"}}});

  // The bulk folder: cut at the NUL, the first would have replaced victim.conf and the second
  // made a file named "new"; a relative folder is the process's working folder or its parent.
  for (const std::string& folder : {cut(victims / "victim.conf", "/any/folder"), cut(victims / "new", ""),
                                    ""s, ".."s, "inner"s}) {
    EXPECT_EQ(bulk(row, "probe", folder), R"(error "destDir must be an absolute path without NUL bytes")")
        << tavlo::core::json::compact(Json(folder));
  }
  EXPECT_EQ(read_file(victims / "victim.conf"), "keep me");
  EXPECT_EQ(files_in(victims), std::vector<std::string>{"victim.conf"});
  EXPECT_EQ(files_in(tmp_ / "work/inner"), std::vector<std::string>{});
  EXPECT_EQ(files_in(tmp_ / "work"), std::vector<std::string>{"inner"});
  // Nothing of a refused run is remembered.
  EXPECT_NE(invoke("get_templates").find(R"("last_bulk_rows":[])"), std::string::npos);

  // The opener is given no folder a NUL byte shortened.
  EXPECT_EQ(invoke("open_bulk_output_folder", {{"destDir", cut(victims, "/elsewhere")}}), "ok false");
  EXPECT_FALSE(fs::exists(tmp_ / "opened"));

  // A save dialog's answer: the single document is not written over victim.conf.
  answer(cut(victims / "victim.conf", "/letter.txt"));
  EXPECT_EQ(invoke("generate_from_template", {{"id", 0}, {"values", {{"name", "Bo"}}}}),
            R"(ok {"outcome":"Failed","value":"Unknown"})");
  EXPECT_EQ(read_file(victims / "victim.conf"), "keep me");

  // Picked files: a document, a template, a CSV file, a quick-entry file and a cloud action's
  // attachment are never read from the shorter path.
  write_file(tmp_ / "picks/a.pdf", "%PDF-1.4 a");
  write_file(tmp_ / "picks/t.txt", "Hi {{x}}");
  write_file(tmp_ / "picks/r.csv", "name\nAna\n");
  write_file(tmp_ / "picks/note.txt", "a note");
  answer(cut(tmp_ / "picks/a.pdf", "/b.pdf"));
  EXPECT_EQ(invoke("add_document"), R"(ok {"outcome":"Failed","value":"SourceUnreadable"})");
  answer(cut(tmp_ / "picks/t.txt", "/u.txt"));
  EXPECT_EQ(invoke("add_template"), R"(ok {"outcome":"Failed","value":"SourceUnreadable"})");
  answer(cut(tmp_ / "picks/r.csv", "/s.csv"));
  EXPECT_EQ(invoke("import_bulk_csv", {{"id", 0}}), "ok null");
  answer(cut(tmp_ / "picks/note.txt", "/other.txt"));
  EXPECT_EQ(invoke("pick_cloud_quick_entry_file"), R"(error "unsupported_attachment")");
  EXPECT_EQ(invoke("run_cloud_action", {{"prompt", "Summarise"}, {"attachmentPath", cut(tmp_ / "picks/note.txt", "/x")}}),
            R"(ok {"status":"failed","code":"unsupported_attachment","retry_id":null,"needs_settings":false})");
  EXPECT_EQ(invoke("get_documents"), "ok []");
  EXPECT_EQ(app_->end(), 0);
  EXPECT_NE(app_->standard_error().find("[kobu] cloud attachment refused: the path holds a NUL byte"), std::string::npos)
      << app_->standard_error();
}

TEST_F(HostileInput, ACloudKeyHoldingANulIsRefusedAndTheSavedKeyStays) {
  start();
  tavlo::platform::SecretServiceKeyStore keyring;
  ASSERT_EQ(invoke("set_cloud_key", {{"provider", "gemini"}, {"key", "saved-key-7Hq2"}}),
            "ok {\"has_key\":true,\"hint\":\"\u20267Hq2\"}");
  // Stored cut at the NUL, this key would be "abcd" while the answer showed the hint of the
  // whole key.
  EXPECT_EQ(invoke("set_cloud_key", {{"provider", "gemini"}, {"key", "abcd\0efgh-1234"s}}), R"(error {"code":"malformed"})");
  const auto stored = keyring.read_secret(tavlo::core::storage::kKeyService, "gemini");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::optional<std::string>("saved-key-7Hq2"));
  EXPECT_EQ(invoke("cloud_key_status", {{"provider", "gemini"}}), "ok {\"has_key\":true,\"hint\":\"\u20267Hq2\"}");
  ASSERT_TRUE(keyring.delete_secret(tavlo::core::storage::kKeyService, "gemini"));
}

TEST_F(HostileInput, WhatABulkRunKilledMidWriteLeftGoesWithTheNextRunIntoThatFolder) {
  start();
  // Each document some tens of megabytes, so that the kill finds one half written.
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "{{v}}";
  ASSERT_NE(invoke("add_template_from_text", {{"name", "Big"}, {"content", content}}).find("Success"), std::string::npos);
  const fs::path out = tmp_ / "out";
  fs::create_directories(out);
  write_file(out / "Ana.txt", "the user's own file");
  const Json rows = Json::array({{{"v", std::string(2000, 'a')}}, {{"v", std::string(2000, 'b')}}, {{"v", std::string(2000, 'c')}}});

  const pid_t killed = app_->process().pid();
  ASSERT_GT(killed, 0);
  std::thread run([&] { (void)bulk(rows, "part", out.string()); });
  std::optional<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : files_in(out))
      if (tavlo::core::storage::temporary_owner(name) == killed) seen = name;
    if (!seen) std::this_thread::sleep_for(1ms);
  }
  ::kill(-killed, SIGKILL);
  run.join();
  ASSERT_TRUE(seen) << "no temporary file was seen before the run ended";
  ASSERT_TRUE(app_->process().wait(10s));
  std::vector<std::string> left;
  for (const auto& name : files_in(out))
    if (tavlo::core::storage::temporary_owner(name) == killed) left.push_back(name);
  ASSERT_FALSE(left.empty()) << "the kill left nothing behind";

  // Beside it: another run's file (this test process is alive), a file of another program
  // named like ours but for no document, and one of a gone process that is a link.
  const pid_t gone = a_gone_process();
  const std::string live = temp_name("Live.txt", ::getpid(), 0);
  const std::string foreign = temp_name("notes.md", gone, 0);
  const std::string linked = temp_name("Link.txt", gone, 0);
  write_file(out / live, "being written");
  write_file(out / foreign, "not ours");
  fs::create_symlink(out / "Ana.txt", out / linked);

  // A restart leaves the folder alone; the next run into it takes the leftovers away and
  // nothing else (the documents the killed run finished stay too).
  start();
  std::vector<std::string> expected = files_in(out);
  for (const auto& name : left) {
    const auto at = std::find(expected.begin(), expected.end(), name);
    ASSERT_NE(at, expected.end()) << name << " was gone after the restart";
    expected.erase(at);
  }
  EXPECT_NE(bulk(Json::array({{{"v", "x"}}}), "small", out.string()).find(R"("succeeded":1)"), std::string::npos);
  expected.push_back("small.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_in(out), expected);
  for (const auto& kept : {live, foreign, linked, "Ana.txt"s})
    EXPECT_NE(std::find(expected.begin(), expected.end(), kept), expected.end()) << kept;
  EXPECT_EQ(read_file(out / "Ana.txt"), "the user's own file");
}

TEST_F(HostileInput, StartUpRemovesStoredFilesNoEntryNamesOnlyWhenItsStoreReadWhole) {
  start();
  write_file(tmp_ / "picks/a.pdf", "%PDF-1.4 a");
  answer((tmp_ / "picks/a.pdf").string());
  ASSERT_NE(invoke("add_document").find("Success"), std::string::npos);
  ASSERT_NE(invoke("add_template_from_text", {{"name", "Letter"}, {"content", "Dear {{name}}"}}).find("Success"),
            std::string::npos);
  EXPECT_EQ(app_->end(), 0);

  // What kills between a payload's write and its store's save leave, and what a kill during
  // a payload's own write leaves.
  const pid_t gone = a_gone_process();
  const auto templates = data() / "templates", documents = data() / "documents";
  const auto templates_saved = fs::last_write_time(data() / "templates.json");
  const auto documents_saved = fs::last_write_time(data() / "documents.json");
  auto plant = [](const fs::path& file, fs::file_time_type when) {
    write_file(file, "payload");
    fs::last_write_time(file, when);
  };
  plant(templates / "5.txt", templates_saved - 1h);
  plant(templates / "+7.txt", templates_saved - 1h);
  plant(templates / "6.txt", templates_saved + 1h);  // written after the store: perhaps still being added
  plant(templates / "notes.md", templates_saved - 1h);
  plant(templates / temp_name("1.txt", gone, 3), templates_saved + 1h);
  plant(documents / "4.pdf", documents_saved - 1h);
  plant(documents / temp_name("1.pdf", gone, 0), documents_saved - 1h);
  fs::create_symlink(documents / "0.pdf", documents / "9.pdf");

  start();
  EXPECT_EQ(files_in(templates), (std::vector<std::string>{"0.txt", "6.txt", "notes.md"}));
  EXPECT_EQ(files_in(documents), (std::vector<std::string>{"0.pdf", "9.pdf"}));
  EXPECT_NE(invoke("get_document_bytes", {{"id", 0}}), "ok null");
  EXPECT_EQ(invoke("fill_template_text", {{"id", 0}, {"values", {{"name", "Ana"}}}}),
            R"(ok {"outcome":"Success","value":"Dear Ana"})");
  EXPECT_EQ(app_->end(), 0);
  EXPECT_NE(app_->standard_error().find("[kobu] removed 2 temporary file(s) left by interrupted saves"), std::string::npos);
  EXPECT_NE(app_->standard_error().find("[kobu] removed 3 stored file(s) that no entry names"), std::string::npos)
      << app_->standard_error();

  // A store that does not read whole is put aside, and the file kept beside it may still name
  // any of the payloads: none goes.
  tavlo::platform::SecretServiceKeyStore keyring;
  const auto encoded = keyring.read_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount);
  ASSERT_TRUE(encoded && *encoded);
  const auto key_bytes = tavlo::core::crypto::base64_decode(**encoded);
  ASSERT_TRUE(key_bytes && key_bytes->size() == 32);
  tavlo::core::crypto::Key key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  write_file(data() / "templates.json", tavlo::test::documents::sealed(key, "templates", "{\"items\": [ no json"));
  plant(templates / "8.txt", fs::last_write_time(data() / "templates.json") - 1h);
  start();
  EXPECT_EQ(invoke("get_templates"), "ok []");
  EXPECT_EQ(files_in(templates), (std::vector<std::string>{"0.txt", "6.txt", "8.txt", "notes.md"}));
}

// A payload name may carry a plus sign before its id: a reset of a locked store deletes it
// with the others.
TEST_F(HostileInput, AResetOfALockedStoreDeletesStoredNamesWithAPlusSign) {
  const auto key = tavlo::core::crypto::random_key();
  tavlo::platform::SecretServiceKeyStore keyring;
  ASSERT_TRUE(keyring.store_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount,
                                   tavlo::core::crypto::base64_encode(key.data(), key.size())));
  tavlo::test::documents::write_foreign_store(data() / "templates.json", "templates", R"({"items":[]})");
  tavlo::test::documents::write_foreign_store(data() / "documents.json", "documents", R"({"items":[]})");
  for (const char* name : {"+7.txt", "+0.DOCX", "3.TXT", "notes.md", "+x.txt", "++2.txt"})
    write_file(data() / "templates" / name, "x");
  for (const char* name : {"+4.pdf", "5.png", "-6.pdf"}) write_file(data() / "documents" / name, "x");
  start();
  EXPECT_EQ(invoke("reset_storage_issue", {{"store", "templates"}}), "ok null");
  EXPECT_EQ(invoke("reset_storage_issue", {{"store", "documents"}}), "ok null");
  EXPECT_EQ(files_in(data() / "templates"), (std::vector<std::string>{"++2.txt", "+x.txt", "notes.md"}));
  EXPECT_EQ(files_in(data() / "documents"), (std::vector<std::string>{"-6.pdf"}));
  EXPECT_EQ(invoke("get_storage_issues"), "ok []");
}

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
