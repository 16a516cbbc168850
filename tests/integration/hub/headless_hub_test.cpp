// The real `tavlo --headless` process: the hub's commands are wired into its bridge, and the
// reminder pass reaches the overlay's event stream. The process runs without a session bus, so
// the data key cannot be had: a legacy plain todos.json is still read, changes live in memory
// only, and adding a task (which needs its save) answers null.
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

#include "core/json/json.h"
#include "core/tasks/task_store.h"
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

class HeadlessHub : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = root_ / "home/Library/Application Support/Tavlo";
    fs::create_directories(data);
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // Two reminders already due, written before the files were encrypted.
    tavlo::core::tasks::TaskStore tasks;
    tasks.add("renew passport", 1'600'000'000).due_ts = 1'600'000'100;
    tasks.add("book dentist", 1'600'000'000).due_ts = 1'600'000'200;
    std::ofstream(data / "todos.json") << tavlo::core::json::compact(tasks.to_json());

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
    auto res = c.Post(("/invoke/" + name).c_str(), {{"X-Tavlo-Token", token_}, {"X-Tavlo-Window", "main"}},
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

TEST_F(HeadlessHub, CommandsAnswerAndTheOverlayHearsTheNextDueReminder) {
  EXPECT_NE(invoke("get_tasks").find(R"("text":"renew passport")"), std::string::npos);
  // Without a data key nothing can be saved: a new task is not reported as added.
  EXPECT_EQ(invoke("add_task", Json{{"text", "lost"}}), "ok null");
  EXPECT_EQ(invoke("add_note", Json{{"text", "kept in memory"}}).rfind(R"(ok {"id":0,"title":"","text":"kept in memory")", 0), 0u);
  EXPECT_NE(invoke("get_notes").find("kept in memory"), std::string::npos);
  EXPECT_EQ(invoke("load_more_history", Json{{"offset", 0}}), R"(ok {"kind":"history","tag":null,"query":null,"items":[],"more":0})");
  EXPECT_EQ(invoke("set_task_recurrence", Json{{"id", 0}, {"recurrence", "hourly"}}).rfind("error ", 0), 0u);

  std::mutex mu;
  std::string stream;
  httplib::Client events("127.0.0.1", port_);
  std::thread reader([&] {
    events.Get("/events?window=kobu_bar", {{"X-Tavlo-Token", token_}}, [&](const char* data, size_t len) {
      std::lock_guard lock(mu);
      stream.append(data, len);
      return stream.find("book dentist") == std::string::npos;
    });
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !stream.empty();
  }));
  // Completing the first reminder runs the pass at once: the second is next.
  EXPECT_EQ(invoke("set_task_done", Json{{"id", 0}, {"done", true}}), "ok true");
  reader.join();
  EXPECT_NE(stream.find(R"(data: {"event":"kobu://flowbar/reminder","payload":{"id":1,"text":"book dentist"}})"),
            std::string::npos)
      << stream;
}

}  // namespace
