// The voice actions in a runtime of their own: a private data folder with a data key, the
// simulated desktop with one editor in front, an opener and a window shell that only write
// down what they were asked, a wall clock the test sets, and a chosen language. The stores'
// slots stay empty until the test fills them, as before start-up.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/events.h"
#include "app/settings/settings_hooks.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/crypto/data_key.h"
#include "platform/fake/recording_opener.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/recording_window_shell.h"
#include "tests/support/simulated_runtime.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {

// Unix time 1,700,000,000 (2023-11-14 22:13:20 UTC) until the test moves it.
class SetWallClock final : public platform::WallClock {
 public:
  std::chrono::system_clock::time_point now() override {
    std::lock_guard lock(mu_);
    return std::chrono::system_clock::time_point(std::chrono::seconds(unix_));
  }
  void set(std::uint64_t unix_seconds) {
    std::lock_guard lock(mu_);
    unix_ = unix_seconds;
  }

 private:
  std::mutex mu_;
  std::uint64_t unix_ = 1'700'000'000;
};

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(core::settings::Language::English); }

  // A fresh runtime in `language` (a test that wants Spanish calls it again).
  void start(core::settings::Language language) {
    runtime_.reset();
    ::setenv("HOME", home_.path().c_str(), 1);
    sink = std::make_shared<RecordingEventSink>();
    windows = std::make_shared<RecordingWindowShell>();
    opener = std::make_shared<platform::fake::RecordingOpener>();
    desktop = std::make_shared<platform::SimulatedDesktop>();
    editor = desktop->add_app("com.example.editor", "Editor");
    app::runtime::Services sv;
    sv.wall_clock = wall;
    sv.desktop = desktop_services ? *desktop_services : simulated_desktop_services(desktop);
    if (clock) sv.clock = clock;
    if (sleeper) sv.sleeper = sleeper;
    sv.events = sink;
    sv.windows = windows;
    sv.opener = opener_service ? opener_service : opener;
    sv.programs = program_runner;
    sv.log = [this](const std::string& line) {
      std::lock_guard lock(log_mu_);
      log_.push_back(line);
    };
    runtime_.emplace(std::move(sv));
    core::crypto::set_data_key(core::crypto::random_key());
    app::hotkey::imp::store_language(language);
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // Every status line as "text|ok|sticky".
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(app::event::kStatus))
      out.push_back(e.payload["text"].get<std::string>() + "|" + (e.payload["ok"].get<bool>() ? "ok" : "failed") +
                    "|" + (e.payload.value("sticky", false) ? "sticky" : "brief"));
    return out;
  }
  std::filesystem::path data_dir() const { return home_.path() / "Library/Application Support/Tavlo"; }

  TempDir home_;
  std::shared_ptr<SetWallClock> wall = std::make_shared<SetWallClock>();
  std::shared_ptr<RecordingEventSink> sink;
  std::shared_ptr<RecordingWindowShell> windows;
  std::shared_ptr<platform::fake::RecordingOpener> opener;
  std::shared_ptr<platform::SimulatedDesktop> desktop;
  platform::ProcessId editor = 0;
  // The runner of programs the next start() hands to the runtime; none by default.
  std::shared_ptr<platform::ProgramRunner> program_runner;
  // What the next start() gives the runtime instead of the simulated desktop and the real
  // clock and sleeper, when set.
  std::optional<app::runtime::Desktop> desktop_services;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::Sleeper> sleeper;
  std::shared_ptr<platform::Opener> opener_service;

 private:
  mutable std::mutex log_mu_;
  std::vector<std::string> log_;
  std::optional<app::runtime::ScopedRuntime> runtime_;
};

}  // namespace tavlo::test
