// The real `tavlo` process in headless mode: it publishes its bridge, answers commands over
// loopback with its token, ends with status 0 on a termination signal, and makes the data
// folder an earlier install left open the user's alone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/json/json.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;

TEST(Headless, ServesCommandsAndEndsCleanlyOnTerm) {
  tavlo::test::HeadlessTavlo app;
  ASSERT_TRUE(app.started()) << app.standard_error();
  const fs::path bridge_file = app.root() / "run" / "tavlo" / "bridge.json";
  EXPECT_EQ(fs::status(bridge_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const int port = app.bridge().port;
  const std::string token = app.bridge().token;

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

  EXPECT_EQ(app.end(), 0);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Earlier installs made the data folder with the creation mask's mode (0755): a start makes it
// 0700, and leaves the folders above it, which are the user's to arrange, as they are.
TEST(Headless, AStartMakesAnEarlierDataFolderPrivateAndNothingAboveIt) {
  const tavlo::test::TempDir root;
  const fs::path data = root.path() / "home" / "Library" / "Application Support" / "Tavlo";
  for (const auto& p : {root.path() / "home", root.path() / "home" / "Library", data.parent_path(), data}) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  }

  tavlo::test::HeadlessTavlo::Options options;
  options.root = root.path();
  tavlo::test::HeadlessTavlo app(options);
  ASSERT_TRUE(app.started()) << app.standard_error();
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data.parent_path()), 0755u);
  EXPECT_EQ(mode_of(root.path() / "home" / "Library"), 0755u);
  EXPECT_EQ(mode_of(root.path() / "home"), 0755u);
  EXPECT_EQ(app.end(), 0);
}

}  // namespace
