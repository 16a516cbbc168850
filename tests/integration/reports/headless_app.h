// The real `tavlo --headless` for the reports tests: started with a HOME of the test's choice,
// the session bus of the test's keyring, and the report service's address; commands go over
// its loopback bridge as the hub sends them; a termination signal ends it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "tests/support/eventually.h"

namespace tavlo::test {

class HeadlessApp {
 public:
  // `root` holds the process's HOME ("home"), runtime folder ("run") and standard error
  // ("stderr"); `extra_env` adds to the environment.
  HeadlessApp(const std::filesystem::path& root, const std::vector<std::string>& extra_env) : root_(root) {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    std::error_code ec;
    fs::remove(bridge_file(), ec);

    std::vector<std::string> env = {"HOME=" + (root_ / "home").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                                    "PATH=/usr/bin:/bin", "TAVLO_LANGUAGE_OVERRIDE=en"};
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = TAVLO_EXE, flag = "--headless";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int spawned = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << exe;
      pid_ = -1;
      return;
    }
    const bool ready = eventually([&] {
      auto parsed = core::json::parse(read(bridge_file()));
      if (!parsed || !parsed->contains("token")) return false;
      port_ = (*parsed)["port"];
      token_ = (*parsed)["token"];
      return true;
    });
    EXPECT_TRUE(ready) << "no bridge; standard error:\n" << stderr_text();
  }
  ~HeadlessApp() { stop(); }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // "ok <value>" or "error <payload>", both compact.
  std::string invoke(const std::string& name, const core::json::Json& args = core::json::Json::object()) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    auto res = c.Post(("/invoke/" + name).c_str(), {{"X-Tavlo-Token", token_}, {"X-Tavlo-Window", "main"}},
                      core::json::compact(args), "application/json");
    if (!res) return "no answer";
    auto body = core::json::parse(res->body);
    if (!body) return "unreadable " + res->body;
    return (*body)["status"].get<std::string>() + " " +
           core::json::compact((*body)["status"] == "ok" ? (*body)["value"] : (*body)["error"]);
  }

  // Ends the process with a termination signal; its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::filesystem::path data_dir() const { return root_ / "home" / "Library" / "Application Support" / "Tavlo"; }
  std::string stderr_text() const { return read(root_ / "stderr"); }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path bridge_file() const { return root_ / "run" / "tavlo" / "bridge.json"; }

  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

}  // namespace tavlo::test
