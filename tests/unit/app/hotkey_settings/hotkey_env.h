// A fresh process state for the settings, model and worker services: a private HOME, a data
// key, empty settings, lock and issue sets, an Idle worker slot, no speech engine, and a new
// controller whose "[kobu] " lines are kept for the test to read. Fake workers are started
// from tests/support/fake_worker with a "model" file that holds their behaviour.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/hotkey/asr_loading.h"
#include "app/hotkey/background.h"
#include "app/hotkey/controller.h"
#include "app/hotkey/local_worker.h"
#include "app/hotkey/settings_hooks.h"
#include "app/hotkey/settings_store.h"
#include "app/models/downloader.h"
#include "app/models/local_llm.h"
#include "core/crypto/data_key.h"
#include "core/crypto/test_hooks.h"
#include "core/diagnostics/stage.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {

namespace fs = std::filesystem;
namespace imp = app::hotkey::imp;

class HotkeyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("TAVLO_WORKER_THREADS", "2", 1);
    core::crypto::reset_process_state_for_tests();
    core::crypto::set_data_key(core::crypto::random_key());
    core::diagnostics::reset_for_tests();
    imp::reset_settings_store_for_tests();
    imp::reset_worker_state_for_tests();
    imp::reset_asr_state_for_tests();
    imp::reset_settings_hooks_for_tests();
    app::models::downloader::configure({});
    app::models::downloader::reset_states();

    app::hotkey::Services services;
    services.clock = clock_;
    services.sleeper = clock_;
    services.log = [this](const std::string& line) {
      std::lock_guard lock(log_mu_);
      log_.push_back(line);
    };
    controller_ = imp::install(std::move(services));
    imp::store_app_handle(events_);
    imp::set_start_instant();
  }

  void TearDown() override {
    EXPECT_TRUE(imp::wait_for_detached_threads());
    imp::reset_worker_state_for_tests();  // kills any worker still running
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
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<imp::Controller> controller_;
  std::atomic<int> spawns_{0};
  mutable std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace tavlo::test
