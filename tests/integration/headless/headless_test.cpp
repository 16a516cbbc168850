// The real `tavlo` process in headless mode: it publishes its bridge, answers commands over
// loopback with its token, and ends with status 0 on a termination signal.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "core/json/json.h"
#include "tests/support/tavlo_process.h"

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

}  // namespace
