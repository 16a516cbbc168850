// The hub's operations in a runtime of their own: a private HOME with a fresh data key, a
// manual clock that is also the sleeper, a wall clock that moves with it, a recording event
// sink and a log that keeps its lines. Slots start empty, as before start-up; fill_stores()
// plays start-up's loading of an empty data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/crypto/data_key.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/scripted_file_dialogs.h"
#include "tests/support/manual_wall_clock.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::hub::test_support {

// 2023-11-14 22:13:20 UTC.
inline constexpr std::uint64_t kNow = 1'700'000'000;

class HubTest : public ::testing::Test {
 protected:
  HubTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    core::crypto::set_data_key(core::crypto::random_key());
  }
  ~HubTest() override {
    // Loops sleeping on the manual clock end once stopped and woken.
    runtime_->threads().request_stop();
    clock_->release_all();
  }

  static void fill_stores() {
    tasks_slot().fill({});
    notes_slot().fill({});
    contacts_slot().fill({});
    dictionary_slot().fill({});
    snippets_slot().fill({});
    stats_slot().fill({});
    recordings_slot().fill({});
    documents_slot().fill({});
    templates_slot().fill({});
    cloud_history_slot().fill({});
  }

  void set_now(std::uint64_t unix_now) { wall_->set_unix(unix_now); }

  std::vector<std::string> log() const {
    std::lock_guard lock(*log_mu_);
    return *log_;
  }

  std::filesystem::path data_file(std::string_view name) const {
    return home_.path() / "Library/Application Support/Tavlo" / name;
  }

  test::TempDir home_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<test::ManualWallClock> wall_ = std::make_shared<test::ManualWallClock>(clock_, kNow);
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  // Every dialog answers as scripted (cancelled when nothing is).
  std::shared_ptr<platform::fake::ScriptedFileDialogs> dialogs_ = std::make_shared<platform::fake::ScriptedFileDialogs>();
  std::shared_ptr<std::mutex> log_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  runtime::ScopedRuntime runtime_{[this] {
    runtime::Services s;
    s.clock = clock_;
    s.sleeper = clock_;
    s.wall_clock = wall_;
    s.events = events_;
    s.dialogs = dialogs_;
    s.log = [mu = log_mu_, lines = log_](const std::string& line) {
      std::lock_guard lock(*mu);
      lines->push_back(line);
    };
    return s;
  }()};
};

}  // namespace tavlo::app::hub::test_support
