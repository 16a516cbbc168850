// The real `tavlo` process in headless mode: it publishes its bridge, answers commands over
// loopback with its token, and ends with status 0 on a termination signal.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json/json.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;

TEST(Headless, ServesCommandsAndEndsCleanlyOnTerm) {
  const tavlo::test::TempDir tmp;
  const fs::path& root = tmp.path();
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);

  // A private environment: no display, no session bus (the keyring is unreachable, which
  // must become a storage issue, never a stop).
  std::vector<std::string> env = {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
                                  "PATH=/usr/bin:/bin", "TAVLO_LANGUAGE_OVERRIDE=en"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = TAVLO_EXE, flag = "--headless";
  char* argv[] = {exe.data(), flag.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  const fs::path bridge_file = root / "run" / "tavlo" / "bridge.json";
  ASSERT_TRUE(tavlo::test::eventually([&] { return fs::exists(bridge_file); }, std::chrono::seconds(10)));
  EXPECT_EQ(fs::status(bridge_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::stringstream ss;
  ss << std::ifstream(bridge_file).rdbuf();
  auto info = tavlo::core::json::parse(ss.str());
  ASSERT_TRUE(info) << ss.str();
  const int port = (*info)["port"];
  const std::string token = (*info)["token"];

  httplib::Client c("127.0.0.1", port);
  const httplib::Headers headers{{"X-Tavlo-Token", token}, {"X-Tavlo-Window", "main"}};
  auto issues = c.Post("/invoke/get_storage_issues", headers, "{}", "application/json");
  ASSERT_TRUE(issues);
  auto body = tavlo::core::json::parse(issues->body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["status"], "ok");
  ASSERT_FALSE((*body)["value"].empty()) << issues->body;
  EXPECT_EQ((*body)["value"][0]["store"], "keychain");

  auto settings = c.Post("/invoke/get_settings", headers, "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_NE(settings->body.find("\"cleanup_mode\""), std::string::npos);

  // A key given twice names the key, as the settings reader words it.
  auto twice = c.Post("/invoke/set_settings", headers,
                      R"({"settings": {"cleanup_mode": "raw", "cleanup_level": "light", "cleanup_mode": "local"}})",
                      "application/json");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->body, R"({"status":"error","error":"duplicate field `cleanup_mode`"})");

  auto refused = c.Post("/invoke/get_settings", httplib::Headers{{"X-Tavlo-Window", "main"}}, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
