// The application built by its own builder on a fresh data folder, with its commands served by
// the real bridge on loopback and called over HTTP as the hub calls them. Real encryption (a
// data key made on this first start and kept in an in-memory key store), a manual clock that
// is also the sleeper so the 15 s and daily loops are stepped, a wall clock moving with it, and
// a recording event sink for what goes to the windows.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "core/json/json.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/scripted_file_dialogs.h"
#include "platform/fake/memory_key_store.h"
#include "platform/fake/recording_opener.h"
#include "tests/support/loopback_bridge.h"
#include "tests/support/manual_wall_clock.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/switchable_microphone.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {

// 2023-11-14 22:13:20 UTC.
inline constexpr std::uint64_t kStartUnix = 1'700'000'000;

// The loops start-up leaves asleep on the stepped clock: the reminders' and the daily sweeps of
// recordings, cloud answers and history. A test that steps the clock for one of them first waits
// until all of them sleep: a loop whose thread starts after the step counts its period from then.
inline constexpr std::size_t kStoreLoops = 4;

class HubOverHttp : public ::testing::Test {
 protected:
  HubOverHttp() { ::setenv("HOME", home_.path().c_str(), 1); }
  ~HubOverHttp() override {
    runtime_->threads().request_stop();
    clock_->release_all();
  }

  // Start-up and the commands, as the application builds them (no model, tick or tap threads).
  void start(core::settings::Settings settings = core::settings::Settings::defaults()) {
    app::shell::ApplicationOptions o;
    o.settings = std::move(settings);
    o.language = core::settings::Language::English;
    o.start_model_threads = false;
    o.start_tick_thread = false;
    o.start_key_tap = false;
    o.check_models = false;
    app::shell::build_application(o, &bridge_.dispatcher);
  }

  // "ok <compact value>" or "error <compact payload>", as the front end would see it.
  std::string call(const std::string& name, const core::json::Json& args = core::json::Json::object()) {
    return bridge_.invoke(name, args);
  }

  // The value of a call that must succeed.
  core::json::Json value(const std::string& name, const core::json::Json& args = core::json::Json::object()) {
    const std::string reply = call(name, args);
    EXPECT_EQ(reply.rfind("ok ", 0), 0u) << name << ": " << reply;
    auto parsed = core::json::parse(reply.substr(reply.find(' ') + 1));
    return parsed ? *parsed : core::json::Json();
  }

  std::filesystem::path data_file(std::string_view name) const {
    return home_.path() / "Library/Application Support/Tavlo" / name;
  }

  TempDir home_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<ManualWallClock> wall_ = std::make_shared<ManualWallClock>(clock_, kStartUnix);
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  // Every dialog answers as scripted (cancelled when nothing is).
  std::shared_ptr<platform::fake::ScriptedFileDialogs> dialogs_ = std::make_shared<platform::fake::ScriptedFileDialogs>();
  // Empty: the first start makes the data key and keeps it here.
  std::shared_ptr<platform::fake::MemoryKeyStore> key_store_ = std::make_shared<platform::fake::MemoryKeyStore>();
  // Opens nothing; notes what it was asked to open.
  std::shared_ptr<platform::fake::RecordingOpener> opener_ = std::make_shared<platform::fake::RecordingOpener>();
  std::shared_ptr<SwitchableMicrophone> microphone_ = std::make_shared<SwitchableMicrophone>();
  app::runtime::ScopedRuntime runtime_{[this] {
    app::runtime::Services s;
    s.clock = clock_;
    s.sleeper = clock_;
    s.wall_clock = wall_;
    s.events = events_;
    s.dialogs = dialogs_;
    s.opener = opener_;
    s.key_store = key_store_;
    s.desktop.audio_input = microphone_;
    s.log = [](const std::string&) {};
    return s;
  }()};
  LoopbackBridge bridge_;
};

}  // namespace tavlo::test
