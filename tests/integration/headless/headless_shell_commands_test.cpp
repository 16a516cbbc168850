// The shell's own commands over real HTTP against the real `tavlo --headless`: a fresh HOME,
// XDG_CONFIG_HOME in a test folder (launch at login lands there), and a PATH holding only the
// test's scripts, so the desktop opener's xdg-open and the sound settings program are scripts
// that write down what they were given: no browser or settings window ever opens. A restart
// starts the real executable again, which the test adopts as its subreaper and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/support/bridge_traffic.h"
#include "tests/support/eventually.h"
#include "tests/support/sanitizer_env.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;
using tavlo::test::eventually;
using tavlo::test::write_script;
const auto& read_file = tavlo::test::read_text_file;

struct BridgeInfo {
  int port = 0;
  std::string token;
};

// The bridge file once it names a token other than `previous` (a restarted process writes its own).
BridgeInfo wait_for_bridge(const fs::path& file, const std::string& previous = {}) {
  BridgeInfo info;
  const bool ready = eventually([&] {
    auto parsed = tavlo::core::json::parse(read_file(file));
    if (!parsed || !parsed->contains("token") || (*parsed)["token"] == previous) return false;
    info.port = (*parsed)["port"];
    info.token = (*parsed)["token"];
    return true;
  });
  EXPECT_TRUE(ready) << file;
  return info;
}

// The reply of one command: "ok <value>" or "error <payload>", both compact.
std::string invoke(const BridgeInfo& bridge, const std::string& name, const Json& args = Json::object()) {
  return tavlo::test::BridgeAddress{bridge.port, bridge.token}.invoke_text(name, args);
}

std::vector<std::string> environment_of(pid_t pid) {
  std::vector<std::string> out;
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
  return out;
}

bool has_entry(const std::vector<std::string>& env, const std::string& prefix) {
  for (const auto& e : env)
    if (e.rfind(prefix, 0) == 0) return true;
  return false;
}

// The exit status of our child `pid` once it has ended; -1 when it does not end (a process
// that was asked to exit and keeps running fails the test instead of hanging it).
int wait_exit_status(pid_t pid) {
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HeadlessShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home", "run", "config", "bin"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // xdg-open notes every target; the Gemini rate-limit page plays a desktop without a browser.
    write_script(root_ / "bin" / "xdg-open",
                 "case \"$1\" in *rate-limit*) echo 'no method available for opening it' >&2; exit 3;; esac\n"
                 "printf '%s\\n' \"$1\" >> '" + (root_ / "opened").string() + "'");
    write_script(root_ / "bin" / "pavucontrol", "printf '%s\\n' \"$@\" >> '" + (root_ / "settings").string() + "'");

    std::vector<std::string> env = {"HOME=" + (root_ / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                                    "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string(),
                                    "PATH=" + (root_ / "bin").string(),
                                    "TAVLO_LANGUAGE_OVERRIDE=en",
                                    "TAVLO_AUDIO_INPUT=simulated:device=1,bluetooth=1"};
    for (const auto& e : tavlo::test::sanitizer_env()) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string flag = "--headless";
    char* argv[] = {exe_.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    const int spawned = posix_spawn(&pid_, exe_.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << exe_;
    bridge_ = wait_for_bridge(bridge_file_);
  }
  void TearDown() override {
    // The running instance, and any restarted one a failed check left behind.
    std::vector<pid_t> running = tavlo::test::adopted_instances(exe_);
    if (pid_ > 0 && std::find(running.begin(), running.end(), pid_) == running.end()) running.push_back(pid_);
    for (pid_t pid : running) {
      if (::kill(pid, SIGTERM) != 0) continue;
      const int status = wait_exit_status(pid);
      if (status < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      EXPECT_EQ(status, 0);
    }
  }

  std::vector<std::string> lines_of(const char* file) const {
    std::vector<std::string> out;
    std::istringstream in(read_file(root_ / file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  const tavlo::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  const fs::path bridge_file_ = root_ / "run" / "tavlo" / "bridge.json";
  std::string exe_ = TAVLO_EXE;
  pid_t pid_ = -1;
  BridgeInfo bridge_;
};

TEST_F(HeadlessShellCommands, PermissionsAndSettings) {
  // No desktop: no trust service and no pasteboard; the simulated microphone is a Bluetooth one.
  EXPECT_EQ(invoke(bridge_, "get_status"), R"(ok {"accessibility":false,"microphone":true})");
  EXPECT_EQ(invoke(bridge_, "is_bluetooth_mic"), "ok true");
  EXPECT_EQ(invoke(bridge_, "request_microphone"), "ok null");
  EXPECT_EQ(invoke(bridge_, "request_accessibility"), "ok null");
  EXPECT_EQ(invoke(bridge_, "platform"), R"(ok "macos")");
  EXPECT_EQ(invoke(bridge_, "copy_to_clipboard", Json{{"text", "hello"}}), "ok false");
  EXPECT_EQ(invoke(bridge_, "copy_to_clipboard").rfind("error ", 0), 0u);

  EXPECT_EQ(invoke(bridge_, "open_sound_settings"), "ok null");
  EXPECT_EQ(invoke(bridge_, "open_microphone_settings"), "ok null");
  EXPECT_TRUE(eventually([&] { return lines_of("settings").size() == 2; }));
  EXPECT_EQ(lines_of("settings"), (std::vector<std::string>{"--tab=4", "--tab=4"}));
}

TEST_F(HeadlessShellCommands, ProviderPagesGoThroughXdgOpen) {
  for (const char* provider : {"anthropic", "open_ai", "gemini"}) {
    for (const char* command : {"open_cloud_provider_key_page", "open_cloud_provider_account_page", "open_cloud_provider_docs"})
      EXPECT_EQ(invoke(bridge_, command, Json{{"provider", provider}}), "ok null") << command << " " << provider;
  }
  EXPECT_EQ(invoke(bridge_, "open_cloud_provider_docs", Json{{"provider", "openai"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(invoke(bridge_, "open_openai_usage"), "ok null");
  EXPECT_EQ(invoke(bridge_, "open_anthropic_usage"), "ok null");
  EXPECT_EQ(invoke(bridge_, "open_gemini_rate_limits"), "ok null");

  // xdg-open is waited for, so everything it noted is there by now.
  EXPECT_EQ(lines_of("opened"), (std::vector<std::string>{
                                    "https://console.anthropic.com/settings/keys",
                                    "https://platform.claude.com/",
                                    "https://platform.claude.com/docs/en/get-started",
                                    "https://platform.openai.com/api-keys",
                                    "https://platform.openai.com/",
                                    "https://platform.openai.com/docs/quickstart",
                                    "https://aistudio.google.com/apikey",
                                    "https://aistudio.google.com/",
                                    "https://ai.google.dev/gemini-api/docs/api-key",
                                    "https://platform.openai.com/usage",
                                    "https://platform.claude.com/usage",
                                }));
  EXPECT_NE(read_file(root_ / "stderr").find(
                "[kobu] couldn't open Gemini rate limits: open failed: no method available for opening it\n"),
            std::string::npos)
      << read_file(root_ / "stderr");
}

TEST_F(HeadlessShellCommands, LaunchAtLoginIsAnAutostartEntry) {
  const fs::path entry = root_ / "config" / "autostart" / "com.tavlo.tavlo.desktop";
  // A first start (no settings file yet) has turned launch at login on.
  EXPECT_EQ(invoke(bridge_, "get_autostart_enabled"), "ok true");
  EXPECT_EQ(invoke(bridge_, "set_autostart_enabled", Json{{"enabled", false}}), "ok null");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(invoke(bridge_, "get_autostart_enabled"), "ok false");
  EXPECT_EQ(invoke(bridge_, "set_autostart_enabled", Json{{"enabled", true}}), "ok null");
  EXPECT_NE(read_file(entry).find("\nExec=" + fs::canonical(exe_).string() + "\n"), std::string::npos)
      << read_file(entry);
  EXPECT_EQ(invoke(bridge_, "get_autostart_enabled"), "ok true");
  EXPECT_EQ(invoke(bridge_, "set_autostart_enabled", Json{{"enabled", false}}), "ok null");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(invoke(bridge_, "get_autostart_enabled"), "ok false");
}

TEST_F(HeadlessShellCommands, HubNavigationReachesTheHubsEventStream) {
  tavlo::test::EventStreamReader events(bridge_.port, bridge_.token, "main", "open-page");
  ASSERT_TRUE(events.opened());

  EXPECT_EQ(invoke(bridge_, "open_hub"), "ok null");
  EXPECT_EQ(invoke(bridge_, "resize_overlay", Json{{"width", 320}, {"height", 48}}), "ok null");
  EXPECT_EQ(invoke(bridge_, "release_overlay_keyboard"), "ok null");
  EXPECT_EQ(invoke(bridge_, "open_hub_at_history"), "ok null");
  EXPECT_EQ(invoke(bridge_, "open_hub_at_page", Json{{"page", "notes"}}), "ok null");
  const std::string stream = events.text();
  EXPECT_NE(stream.find(R"(data: {"event":"kobu://hub/open-history","payload":{"tag":null,"query":null}})"),
            std::string::npos)
      << stream;
  EXPECT_NE(stream.find(R"(data: {"event":"kobu://hub/open-page","payload":{"page":"notes"}})"), std::string::npos)
      << stream;
}

TEST_F(HeadlessShellCommands, RestartStartsTheExecutableAgainInTheChosenLanguage) {
  // The restarted processes are orphans once their starter is gone; they become ours to end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  EXPECT_EQ(invoke(bridge_, "get_language"), R"(ok "english")");
  EXPECT_EQ(invoke(bridge_, "restart_app", Json{{"languageOverride", "french"}}).rfind("error ", 0), 0u);

  EXPECT_EQ(invoke(bridge_, "restart_app", Json{{"languageOverride", "spanish"}}), "ok null");
  ASSERT_EQ(wait_exit_status(pid_), 0);
  pid_ = -1;
  auto second = tavlo::test::adopted_instances(exe_);
  ASSERT_EQ(second.size(), 1u);
  pid_ = second[0];
  const auto env = environment_of(pid_);
  EXPECT_TRUE(has_entry(env, "TAVLO_LANGUAGE_OVERRIDE=es")) << "its environment is its own";
  EXPECT_TRUE(has_entry(env, "HOME=" + (root_ / "home").string()));
  const BridgeInfo spanish = wait_for_bridge(bridge_file_, bridge_.token);
  EXPECT_EQ(invoke(spanish, "get_language"), R"(ok "spanish")");

  // Without an override the variable goes, although this process was started with one.
  EXPECT_EQ(invoke(spanish, "restart_app", Json{{"languageOverride", nullptr}}), "ok null");
  ASSERT_EQ(wait_exit_status(pid_), 0);
  pid_ = -1;
  auto third = tavlo::test::adopted_instances(exe_);
  ASSERT_EQ(third.size(), 1u);
  pid_ = third[0];
  EXPECT_FALSE(has_entry(environment_of(pid_), "TAVLO_LANGUAGE_OVERRIDE="));
  const BridgeInfo plain = wait_for_bridge(bridge_file_, spanish.token);
  EXPECT_EQ(invoke(plain, "platform"), R"(ok "macos")");
}

}  // namespace
