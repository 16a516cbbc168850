// The real `tavlo` executable as a child of the test: started by argv with an environment of
// the test's own making, in a process group of its own (a cleanup worker it starts goes with
// it), its standard output and error in files; the bridge it publishes is read from the
// runtime folder and called over loopback HTTP. Whatever is still running when the object
// goes is killed with its group.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/sanitizer_env.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {

// A child process in its own group with its output in files.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    if (!ended_) ::waitpid(pid_, nullptr, 0);
  }

  // argv[0] is a path (no PATH search). Standard input is /dev/null; SIGPIPE is back to its
  // default in the child whatever the test ignores.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> args, envp;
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

  pid_t pid() const { return pid_; }

  bool running() {
    if (pid_ <= 0 || ended_) return false;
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

  // Sends SIGTERM and gives the exit code of a clean end within `timeout`: 0 only when the
  // process ended by itself with status 0; 128 + the signal when one ended it; -1 when it did
  // not end in time.
  int terminate(std::chrono::milliseconds timeout) {
    if (!running()) return exit_code(status_);
    ::kill(pid_, SIGTERM);
    const auto status = wait(timeout);
    return status ? exit_code(*status) : -1;
  }

  static int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// The bridge a running `tavlo` publishes in $XDG_RUNTIME_DIR/tavlo/bridge.json.
struct BridgeAddress {
  int port = 0;
  std::string token;

  // Waits for the file to hold a whole address.
  static std::optional<BridgeAddress> wait_for(const std::filesystem::path& runtime_dir,
                                               std::chrono::milliseconds timeout) {
    const auto file = runtime_dir / "tavlo" / "bridge.json";
    std::optional<BridgeAddress> found;
    eventually(
        [&] {
          auto parsed = core::json::parse(read_text_file(file));
          if (!parsed || !(*parsed)["port"].is_number_integer() || !(*parsed)["token"].is_string()) return false;
          found = BridgeAddress{(*parsed)["port"].get<int>(), (*parsed)["token"].get<std::string>()};
          return true;
        },
        timeout);
    return found;
  }

  httplib::Headers headers(const std::string& window = "main") const {
    return {{"X-Tavlo-Token", token}, {"X-Tavlo-Window", window}};
  }
  // `patience`: how long a reply may take, longer for a command that waits on a person.
  httplib::Client client(std::chrono::seconds patience = std::chrono::seconds(30)) const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(std::chrono::seconds(10));
    c.set_read_timeout(patience);
    return c;
  }
  // The reply envelope of a command ({"status": "ok", "value": …} or the error form), or
  // nothing when the bridge did not answer with JSON.
  std::optional<core::json::Json> invoke(const std::string& command,
                                         const core::json::Json& args = core::json::Json::object(),
                                         const std::string& window = "main") const {
    auto c = client();
    auto reply = c.Post("/invoke/" + command, headers(window), args.dump(), "application/json");
    if (!reply) return std::nullopt;
    auto body = core::json::parse(reply->body);
    if (!body) return std::nullopt;
    return *body;
  }
  // The same reply as one line for comparisons: "ok <value>" or "error <payload>", compact.
  std::string invoke_text(const std::string& command, const core::json::Json& args = core::json::Json::object(),
                          const std::string& window = "main",
                          std::chrono::seconds patience = std::chrono::seconds(30)) const {
    auto c = client(patience);
    auto reply = c.Post("/invoke/" + command, headers(window), core::json::compact(args), "application/json");
    if (!reply) return "no answer";
    auto body = core::json::parse(reply->body);
    if (!body || !(*body)["status"].is_string()) return "unreadable " + reply->body;
    const bool ok = (*body)["status"] == "ok";
    return (*body)["status"].get<std::string>() + " " + core::json::compact(ok ? (*body)["value"] : (*body)["error"]);
  }
};

// One window's event stream of a running bridge, read on a thread of its own until `marker`
// shows in it. opened() waits for the stream's first bytes, so events caused after it are
// heard; text() waits for the marker and gives everything read. A quiet stretch is no end of
// the stream, however long the test's own steps take on a busy machine (the bridge's
// heartbeats keep it open); text() gives up `patience` after it is called, at the stream's
// next bytes.
class EventStreamReader {
 public:
  EventStreamReader(int port, const std::string& token, const std::string& window, std::string marker)
      : client_("127.0.0.1", port), marker_(std::move(marker)) {
    // Longer than the bridge's heartbeat interval.
    client_.set_read_timeout(std::chrono::seconds(60));
    thread_ = std::thread([this, token, window] {
      client_.Get("/events?window=" + window, {{"X-Tavlo-Token", token}}, [this](const char* data, size_t len) {
        std::lock_guard lock(mu_);
        stream_.append(data, len);
        return stream_.find(marker_) == std::string::npos && std::chrono::steady_clock::now() < give_up_;
      });
    });
  }
  // A test that stopped before text() ends the stream at its next bytes (a heartbeat at the
  // latest) rather than waiting on a marker that will not come while the bridge keeps it open.
  ~EventStreamReader() {
    {
      std::lock_guard lock(mu_);
      give_up_ = std::chrono::steady_clock::now();
    }
    if (thread_.joinable()) thread_.join();
  }
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  bool opened() {
    return eventually([&] {
      std::lock_guard lock(mu_);
      return !stream_.empty();
    });
  }
  std::string text(std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    {
      std::lock_guard lock(mu_);
      give_up_ = std::chrono::steady_clock::now() + patience;
    }
    if (thread_.joinable()) thread_.join();
    return stream_;
  }

 private:
  httplib::Client client_;
  std::string marker_;
  std::mutex mu_;
  std::string stream_;
  std::chrono::steady_clock::time_point give_up_ = std::chrono::steady_clock::time_point::max();
  std::thread thread_;
};

// `tavlo --headless` in a private folder: HOME and XDG_RUNTIME_DIR of its own, no display and
// no session bus (the keyring is unreachable, which must become a storage issue, never a
// stop), English, PATH of the system's programs; `extra_env` adds to that or overrides it.
// Construction waits for the bridge: started() says whether it came.
class HeadlessTavlo {
 public:
  struct Options {
    // A folder of the test's own to run in (kept, so a later run can start where this one
    // ended); none: a fresh temporary one.
    std::optional<std::filesystem::path> root;
    std::vector<std::string> extra_env;
    // Keep the test's session bus (a keyring of the test's on it) instead of none at all.
    bool session_bus = false;
    std::chrono::milliseconds bridge_timeout = std::chrono::seconds(30);
  };

  explicit HeadlessTavlo(const std::vector<std::string>& extra_env = {},
                         std::chrono::milliseconds bridge_timeout = std::chrono::seconds(30))
      : HeadlessTavlo(Options{std::nullopt, extra_env, false, bridge_timeout}) {}

  explicit HeadlessTavlo(const Options& options)
      : root_(options.root.value_or(tmp_.path())), env_(environment_for(root_, options)) {
    std::error_code ec;
    std::filesystem::remove(root() / "run" / "tavlo" / "bridge.json", ec);  // an earlier run's
    if (!process_.start({TAVLO_EXE, "--headless"}, env_, root() / "stdout.log", root() / "stderr.log")) return;
    if (auto address = BridgeAddress::wait_for(root() / "run", options.bridge_timeout)) bridge_ = *address;
  }

  // The environment of a run in `root` (its folders made), for starts of a test's own there.
  static std::vector<std::string> environment_for(const std::filesystem::path& root, const Options& options) {
    for (const char* dir : {"home", "run"}) std::filesystem::create_directories(root / dir);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> env = {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                    "PATH=/usr/bin:/bin", "TAVLO_LANGUAGE_OVERRIDE=en"};
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (options.session_bus && bus) env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    else env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string());
    for (const auto& e : sanitizer_env()) env.push_back(e);
    for (const auto& extra : options.extra_env) {
      const auto name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(extra);
    }
    return env;
  }

  bool started() const { return bridge_.port != 0; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root() / "home" / "Library" / "Application Support" / "Tavlo"; }
  ChildProcess& process() { return process_; }
  const BridgeAddress& bridge() const { return bridge_; }
  // The environment it was started with, for another start on the same folders.
  const std::vector<std::string>& environment() const { return env_; }
  std::string standard_output() const { return read_text_file(root() / "stdout.log"); }
  std::string standard_error() const { return read_text_file(root() / "stderr.log"); }

  // Ends the process with a termination signal: its exit code (0 when it ended cleanly, so
  // it was alive until then).
  int end(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { return process_.terminate(timeout); }

 private:
  TempDir tmp_;
  std::filesystem::path root_;
  std::vector<std::string> env_;
  ChildProcess process_;
  BridgeAddress bridge_;
};

}  // namespace tavlo::test
