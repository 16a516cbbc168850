// The real `tavlo --headless` process: the voice actions' commands are wired into its bridge
// and reach the overlay's event stream. The process runs without a session bus, so the data
// key cannot be had: a legacy plain documents.json is still read, and the opening it counts
// cannot be saved, which must not keep the document from the viewer.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/documents/document_store.h"
#include "core/json/json.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;
using tavlo::test::eventually;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeadlessActions : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = root_ / "home/Library/Application Support/Tavlo";
    fs::create_directories(data);
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    tavlo::core::documents::DocumentStore documents;
    documents.items.push_back({4, "Lease agreement", "4.pdf", tavlo::core::documents::DocumentKind::Pdf, 1});
    std::ofstream(data / "documents.json") << tavlo::core::json::compact(documents.to_json());

    std::vector<std::string> env = {"HOME=" + (root_ / "home").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string(),
                                    "PATH=/usr/bin:/bin", "TAVLO_LANGUAGE_OVERRIDE=en"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = TAVLO_EXE, flag = "--headless";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    const fs::path bridge_file = root_ / "run" / "tavlo" / "bridge.json";
    ASSERT_TRUE(eventually([&] {
      auto parsed = tavlo::core::json::parse(read_file(bridge_file));
      if (!parsed || !parsed->contains("token")) return false;
      port_ = (*parsed)["port"];
      token_ = (*parsed)["token"];
      return true;
    }));
  }
  void TearDown() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string invoke(const std::string& name, const Json& args = Json::object()) const {
    httplib::Client c("127.0.0.1", port_);
    auto res = c.Post(("/invoke/" + name).c_str(), {{"X-Tavlo-Token", token_}, {"X-Tavlo-Window", "kobu_bar"}},
                      tavlo::core::json::compact(args), "application/json");
    if (!res) return "no answer";
    auto body = tavlo::core::json::parse(res->body);
    if (!body) return "unreadable " + res->body;
    const bool ok = (*body)["status"] == "ok";
    return std::string(ok ? "ok " : "error ") + tavlo::core::json::compact(ok ? (*body)["value"] : (*body)["error"]);
  }

  const tavlo::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

TEST_F(HeadlessActions, CardCommandsAnswerAndTheViewerHearsThePreview) {
  // Nothing was staged in this process: every card command finds its slot empty.
  EXPECT_EQ(invoke("confirm_pending_reminder", Json{{"text", "call mom"}, {"dueTs", 1'700'000'000}}), "ok false");
  EXPECT_EQ(invoke("confirm_pending_snippet", Json{{"trigger", "sig"}, {"expansion", "Best"}}), "ok false");
  EXPECT_EQ(invoke("confirm_pending_dictionary_entry", Json{{"mishear", "jon"}, {"correct", "John"}}), "ok false");
  EXPECT_EQ(invoke("discard_pending_snippet"), "ok false");
  EXPECT_EQ(invoke("discard_pending_dictionary_entry"), "ok false");
  EXPECT_EQ(invoke("discard_pending_reminder"), "ok false");
  EXPECT_EQ(invoke("confirm_pending_reminder", Json{{"text", "call mom"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(invoke("focus_document_preview"), "ok null");

  std::mutex mu;
  std::string stream;
  httplib::Client events("127.0.0.1", port_);
  std::thread reader([&] {
    events.Get("/events?window=kobu_bar", {{"X-Tavlo-Token", token_}}, [&](const char* data, size_t len) {
      std::lock_guard lock(mu);
      stream.append(data, len);
      return stream.find("document_preview") == std::string::npos;
    });
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !stream.empty();
  }));
  EXPECT_EQ(invoke("preview_document", Json{{"id", 9}}), "ok null");
  EXPECT_EQ(invoke("preview_document", Json{{"id", 4}}), "ok null");
  reader.join();
  EXPECT_NE(stream.find(R"(data: {"event":"kobu://flowbar/document_preview","payload":{"id":4,"name":"Lease agreement","kind":"pdf"}})"),
            std::string::npos)
      << stream;
  EXPECT_EQ(stream.find(R"("id":9)"), std::string::npos) << stream;
}

}  // namespace
