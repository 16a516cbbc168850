// A fresh runtime for the settings, model and worker services: a private HOME, a data key,
// empty settings, lock and issue sets, an Idle worker slot, no speech engine, the effects of a
// settings change connected, and a controller whose "[kobu] " lines are kept for the test to
// read. Fake workers are started from tests/support/fake_worker with a "model" file that holds
// their behaviour.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engines/asr_loading.h"
#include "app/hotkey/session/controller.h"
#include "app/engines/local_worker.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/models/downloader.h"
#include "app/models/local_llm.h"
#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "core/crypto/data_key.h"
#include "platform/fake/manual_clock.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {

namespace fs = std::filesystem;
namespace imp = app::hotkey::imp;

class HotkeyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("TAVLO_WORKER_THREADS", "2", 1);
    app::runtime::Services services;
    services.clock = clock_;
    services.sleeper = clock_;
    services.events = events_;
    services.log = [this](const std::string& line) {
      std::lock_guard lock(log_mu_);
      log_.push_back(line);
    };
    runtime_.emplace(std::move(services));
    core::crypto::set_data_key(core::crypto::random_key());
    app::hotkey::imp::connect_settings_effects();
    app::hotkey::imp::connect_engines_to_controller();
    controller_ = imp::controller();
    imp::store_app_handle(events_);
    imp::set_start_instant();
  }

  void TearDown() override {
    EXPECT_TRUE(runtime_->wait_for_threads());
    controller_.reset();
    runtime_.reset();  // a worker still running goes with its runtime
  }

  fs::path data_dir() const { return home_ / "Library/Application Support/Tavlo"; }
  fs::path models_dir() const { return data_dir() / "models"; }

  std::vector<std::string> log() const {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  bool logged(const std::string& line) const {
    for (const auto& l : log())
      if (l == line) return true;
    return false;
  }
  std::size_t count_logged(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : log()) n += l == line;
    return n;
  }

  // The controller's clock moves only when told; now_ms follows it.
  void advance_ms(std::uint64_t ms) { clock_->advance(std::chrono::milliseconds(ms)); }

  // A fake worker "model" with this behaviour; requests land beside it.
  fs::path fake_model(const std::string& behaviour, const std::string& name = "fake.gguf") {
    const fs::path p = home_ / name;
    std::ofstream(p) << behaviour << "\n";
    return p;
  }
  static std::vector<std::string> purposes(const fs::path& model) {
    std::ifstream in(model.string() + ".requests");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Every spawn of the slot starts the fake worker on `model` and is counted.
  void use_fake_worker(const fs::path& model) {
    imp::set_worker_spawner_for_tests([this, model] {
      ++spawns_;
      return app::models::local_llm::start_worker(TAVLO_FAKE_LLM_WORKER, model);
    });
  }

  TempDir home_;
  std::optional<app::runtime::ScopedRuntime> runtime_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<tavlo::test::RecordingEventSink> events_ = std::make_shared<tavlo::test::RecordingEventSink>();
  std::shared_ptr<imp::Controller> controller_;
  std::atomic<int> spawns_{0};
  mutable std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace tavlo::test
