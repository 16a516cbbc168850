// The real `tavlo` executable on its desktop, as a user meets it: a private Xvfb, the test
// window (tools/x11_test_window) as the application dictated into, and the process started
// without --headless in a fresh HOME, driven only from outside: X requests, XTEST keys through
// xdotool, and its loopback bridge.
//
// What stands in for the machine: the simulated microphone (TAVLO_AUDIO_INPUT), a generated
// speech model that always writes one transcript, installed as ggml-medium.bin (a name the
// model table pins no digest for, so it loads unchecked), and a session bus that is not there
// (the key store is unreachable and the stores run without the data key, as they do on a
// machine without a keyring). Downloads go to a proxy on a closed loopback port, so the
// missing models are never fetched; xdg-open is a stub that only notes what it was asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_models/scripted_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo::core::json::Json;
using tavlo::test::eventually;
using tavlo::test::x11::WindowState;
using tavlo::test::x11::XQuery;
using tavlo::test::x11::TestWindow;
using tavlo::test::x11::Xvfb;

// What the scripted speech model hears, whatever the microphone brings.
constexpr const char* kSpoken = "the quarterly numbers look better than last spring";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}


// The application in a process group of its own (its cleanup worker, should one start, goes
// with it), standard output and error in files. Whatever is still running when the test ends
// is killed.
class AppProcess {
 public:
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
             const fs::path& err) {
    std::vector<char*> args, envp;
    std::vector<std::string> a = argv, e = env;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    const int rc = posix_spawn(&pid_, args[0], &files, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  ~AppProcess() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    if (!ended_) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
    }
    return !ended_;
  }
  // The wait status once the process ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (!eventually([&] { return !running(); }, timeout)) return std::nullopt;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

class Bridge {
 public:
  Bridge(int port, std::string token) : client_("127.0.0.1", port), token_(std::move(token)) {
    client_.set_connection_timeout(10s);
    client_.set_read_timeout(30s);
  }
  // The command's reply envelope, or nothing when the bridge did not answer.
  std::optional<Json> invoke(const std::string& command, const Json& args) {
    const httplib::Headers headers{{"X-Tavlo-Token", token_}, {"X-Tavlo-Window", "main"}};
    auto reply = client_.Post("/invoke/" + command, headers, args.dump(), "application/json");
    if (!reply) return std::nullopt;
    auto body = tavlo::core::json::parse(reply->body);
    if (!body) return std::nullopt;
    return *body;
  }

 private:
  httplib::Client client_;
  std::string token_;
};

TEST(TavloOnX11, WindowsDictationIntoTheFocusedWindowAndEndOnTerm) {
  ::signal(SIGPIPE, SIG_IGN);
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const tavlo::test::TempDir tmp;
  const fs::path home = tmp / "home", run = tmp / "run", bin = tmp / "bin";
  for (const auto& dir : {home / ".config", run, bin}) fs::create_directories(dir);
  fs::permissions(run, fs::perms::owner_all);
  {
    std::ofstream stub(bin / "xdg-open");
    stub << "#!/bin/sh\necho \"$@\" >> '" << (tmp / "xdg-open.log").string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);

  const fs::path models = home / "Library/Application Support/Tavlo/models";
  fs::create_directories(models);
  auto written = tavlo::tools::write_scripted_model({{kSpoken, -1}}, models / "ggml-medium.bin");
  ASSERT_TRUE(written) << written.error();

  TestWindow window(x, TAVLO_X11_TEST_WINDOW);
  ASSERT_TRUE(window.ready()) << "the test window did not come up";

  std::vector<std::string> env;
  for (const auto& e : x.env())
    if (e.rfind("PATH=", 0) != 0 && e.rfind("HOME=", 0) != 0) env.push_back(e);
  const char* path = std::getenv("PATH");
  const std::string closed_port = "http://127.0.0.1:9";
  for (const std::string& e :
       {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + home.string(),
        "XDG_RUNTIME_DIR=" + run.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp / "no-bus").string(),
        std::string("TAVLO_AUDIO_INPUT=simulated:tone=220,rate=16000"), std::string("TAVLO_LANGUAGE_OVERRIDE=en"),
        "https_proxy=" + closed_port, "HTTPS_PROXY=" + closed_port, "http_proxy=" + closed_port,
        "ALL_PROXY=" + closed_port, std::string("NO_PROXY="), std::string("no_proxy=")})
    env.push_back(e);

  const fs::path out_file = tmp / "tavlo.out", err_file = tmp / "tavlo.err";
  AppProcess app;
  ASSERT_TRUE(app.start({TAVLO_EXE}, env, out_file, err_file));
  const std::function<std::string()> output = [&] { return read_file(out_file) + read_file(err_file); };
  struct DumpOnFailure {
    const std::function<std::string()>& output;
    ~DumpOnFailure() {
      if (::testing::Test::HasFailure() || std::getenv("TAVLO_X11_TEST_VERBOSE")) std::fprintf(stderr, "--- tavlo's output ---\n%s\n", output().c_str());
    }
  } dump{output};

  const fs::path artefacts = TAVLO_APP_ARTEFACTS;
  fs::create_directories(artefacts);
  const auto screenshot = [&](const std::string& name) {
    EXPECT_EQ(x.run({"import", "-window", "root", (artefacts / (name + ".png")).string()}), 0) << name;
  };

  // The bridge is published, and both windows are up: the 44 x 44 overlay and the hub.
  const fs::path bridge_file = run / "tavlo" / "bridge.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(bridge_file) && fs::file_size(bridge_file) > 0; }, 60s))
      << "no bridge.json";
  auto info = tavlo::core::json::parse(read_file(bridge_file));
  ASSERT_TRUE(info);
  Bridge bridge((*info)["port"].get<int>(), (*info)["token"].get<std::string>());

  XQuery xq(x.display());
  ASSERT_TRUE(xq.ok());
  std::vector<xcb_window_t> overlays, hubs;
  ASSERT_TRUE(eventually([&] {
    overlays = xq.titled("KobuBar");
    hubs = xq.titled("Tavlo");
    return overlays.size() == 1 && hubs.size() == 1;
  }, 60s)) << "the windows did not come up";
  const xcb_window_t overlay = overlays[0], hub = hubs[0];
  EXPECT_TRUE(eventually([&] {
    const auto s = xq.state(overlay);
    return s.viewable && s.width == 44 && s.height == 44;
  }));
  EXPECT_TRUE(eventually([&] { return xq.state(hub).viewable; }));
  screenshot("1-overlay-and-hub");

  // Closing the hub hides it; the process goes on.
  xq.close(hub);
  EXPECT_TRUE(eventually([&] { return !xq.state(hub).viewable; }));
  EXPECT_EQ(xq.titled("Tavlo"), std::vector<xcb_window_t>{hub});
  ASSERT_TRUE(app.running()) << "closing the hub ended the process";

  // The transcript goes in as spoken: no cleanup model is installed here.
  auto settings = bridge.invoke("get_settings", Json::object());
  ASSERT_TRUE(settings && (*settings)["status"] == "ok") << (settings ? settings->dump() : "no answer");
  Json raw = (*settings)["value"];
  raw["cleanup_mode"] = "raw";
  ASSERT_TRUE(bridge.invoke("set_settings", Json{{"settings", raw}}));
  auto reread = bridge.invoke("get_settings", Json::object());
  ASSERT_TRUE(reread);
  ASSERT_EQ((*reread)["value"]["cleanup_mode"], "raw");

  // Speech is ready and the key tap is being set up before the key goes down.
  ASSERT_TRUE(eventually([&] { return output().find("[kobu] ASR model loaded") != std::string::npos; }, 60s))
      << "the speech model did not load";
  ASSERT_TRUE(eventually([&] { return output().find("creating global Fn tap") != std::string::npos; }, 30s));

  // Hold Right Control (Fn on this keyboard) over the focused test window. The tap subscribes
  // to key events a moment after it says so; a press it did not see is let go and made again.
  ASSERT_TRUE(window.command("focus", "focused"));
  const size_t window_from = window.line_count();
  bool held = false;
  for (int attempt = 0; attempt < 10 && !held; ++attempt) {
    const size_t downs = count_of(output(), "[kobu] PTT key DOWN");
    ASSERT_EQ(x.run({"xdotool", "keydown", "Control_R"}), 0);
    held = eventually([&] { return count_of(output(), "[kobu] PTT key DOWN") > downs; }, 3s);
    if (!held) {
      ASSERT_EQ(x.run({"xdotool", "keyup", "Control_R"}), 0);
    }
  }
  ASSERT_TRUE(held) << "the push-to-talk key was never seen";
  // The simulated microphone speaks in real time: a second and a half of it.
  std::this_thread::sleep_for(1500ms);
  screenshot("2-recording");
  ASSERT_EQ(x.run({"xdotool", "keyup", "Control_R"}), 0);

  // The paste arrives as Control+V in the window, which takes the text from the clipboard.
  ASSERT_TRUE(window.wait_prefix("pasted ", 120s, window_from)) << "nothing was pasted";
  EXPECT_TRUE(eventually([&] { return window.field() == std::string(kSpoken); }));
  EXPECT_TRUE(window.wait_prefix(std::string("pasted \"") + kSpoken + "\"", 1s, window_from));

  // The session is in the statistics the hub reads.
  std::optional<Json> stats;
  EXPECT_TRUE(eventually([&] {
    stats = bridge.invoke("get_stats", Json{{"tzOffsetMinutes", 0}});
    return stats && (*stats)["status"] == "ok" && (*stats)["value"]["total_sessions"] == 1;
  })) << (stats ? stats->dump() : "no answer");
  if (stats) {
    EXPECT_EQ((*stats)["value"]["total_words"], 8) << stats->dump();
  }
  screenshot("3-after-dictation");

  // A termination signal ends the process with status 0.
  ASSERT_TRUE(app.running());
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  const auto status = app.wait(30s);
  ASSERT_TRUE(status) << "tavlo did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
