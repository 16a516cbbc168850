// The shell's own commands as the front end reaches them: through a dispatcher whose main
// loop runs on a thread of its own, in a runtime of fakes (a recording opener, window shell,
// event sink and launch-at-login service, the simulated desktop, a log that keeps its lines)
// and a process launcher that records what it would start.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/dispatcher.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/app_commands.h"
#include "app/shell/commands/permission_commands.h"
#include "app/shell/commands/process_launch.h"
#include "platform/fake/recording_opener.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/support/fake_autostart.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/recording_window_shell.h"

namespace tavlo::app::shell::test_support {

using core::json::Json;

// What the process launcher was asked to start, and what it answers.
class RecordingLauncher {
 public:
  std::vector<platform::Launch> launches() const {
    std::lock_guard lock(mu_);
    return launches_;
  }
  // Programs (by their name as given) that fail to start, with the error to give.
  void fail(const std::string& program, const std::string& error) {
    std::lock_guard lock(mu_);
    failures_.emplace_back(program, error);
  }
  void fail_locating(std::string error) {
    std::lock_guard lock(mu_);
    locate_error_ = std::move(error);
  }

  // `relaunch_arguments`: the mode the process would run in, as the shell installs it.
  ProcessLauncher launcher(std::vector<std::string> relaunch_arguments = {}) {
    return {[this](const platform::Launch& launch) -> core::Status {
              std::lock_guard lock(mu_);
              launches_.push_back(launch);
              for (const auto& [program, error] : failures_)
                if (program == launch.program) return core::Err(error);
              return {};
            },
            [this]() -> core::Result<std::filesystem::path> {
              std::lock_guard lock(mu_);
              if (locate_error_) return core::Err(*locate_error_);
              return std::filesystem::path("/opt/tavlo/bin/tavlo");
            },
            std::move(relaunch_arguments)};
  }

 private:
  mutable std::mutex mu_;
  std::vector<platform::Launch> launches_;
  std::vector<std::pair<std::string, std::string>> failures_;
  std::optional<std::string> locate_error_;
};

class ShellCommandTest : public ::testing::Test {
 protected:
  ShellCommandTest() { install_process_launcher(launcher_.launcher()); }
  ~ShellCommandTest() override {
    main_.stop();
    loop_.join();
  }

  // The fixture's services; a test takes some away and runs a runtime of its own over the rest.
  runtime::Services services() {
    runtime::Services s;
    s.opener = opener_;
    s.windows = windows_;
    s.autostart = autostart_;
    s.events = events_;
    s.desktop.trust = desktop_;
    s.desktop.pasteboard = desktop_;
    s.log = [this](const std::string& line) {
      std::lock_guard lock(log_mu_);
      log_.push_back(line);
    };
    return s;
  }

  bridge::Reply call(std::string_view name, Json args = Json::object()) {
    std::promise<bridge::Reply> p;
    EXPECT_TRUE(dispatcher_.invoke(name, std::move(args), "main", [&p](bridge::Reply r) { p.set_value(std::move(r)); }));
    return p.get_future().get();
  }
  // The compact JSON of a successful reply, or "rejected: <payload>".
  std::string answer(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    return r ? core::json::compact(*r) : "rejected: " + core::json::compact(r.error());
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  std::shared_ptr<platform::fake::RecordingOpener> opener_ = std::make_shared<platform::fake::RecordingOpener>();
  std::shared_ptr<test::RecordingWindowShell> windows_ = std::make_shared<test::RecordingWindowShell>();
  std::shared_ptr<test::FakeAutostart> autostart_ = std::make_shared<test::FakeAutostart>();
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  std::shared_ptr<platform::SimulatedDesktop> desktop_ = std::make_shared<platform::SimulatedDesktop>();
  RecordingLauncher launcher_;
  mutable std::mutex log_mu_;
  std::vector<std::string> log_;
  runtime::ScopedRuntime runtime_{services()};

 private:
  bridge::SerialExecutor main_;
  bridge::TaskPool pool_{1};
  bridge::Dispatcher dispatcher_{main_, pool_};
  std::thread loop_{[this] { main_.run(); }};
  // Registered once the loop exists; a registry takes handlers at any time.
  bool registered_ = [this] {
    register_permission_commands(dispatcher_);
    register_app_commands(dispatcher_);
    return true;
  }();
};

}  // namespace tavlo::app::shell::test_support
