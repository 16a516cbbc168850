// Time from letting go of the push-to-talk key to the paste, for a 5 s and a 30 s dictation,
// on a random whisper model with the base model's dimensions (generated on first use into the
// build tree), raw cleanup (no worker), the simulated desktop and microphone.
//
// The controller's clock is manual: while the key is held it is stepped 100 ms at a time with a
// tick each step, the way the tick thread would, and every incremental pass a tick starts is
// let finish before the next step, as on a machine that keeps up while the user talks. From the
// release on nothing is stepped: the finalisation has no clock waits before its paste, so the
// figure is real time from the release to the Command+V the paste layer posts.
//
// The long dictation confirms most of its text during the hold, so its final pass decodes only
// the tail: its figure should stay within 1.3 times the short one's. After every dictation the
// very samples and prompt its final pass decoded are decoded once more by bench/upstream's
// bare_whisper, every build of it: release-to-paste over that one bare
// decode of the tail by the fastest of the bare builds make bench made for this machine should
// stay within 1.1. The rounds alternate and the medians are compared, so a change in machine
// load hits every side alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/dispatch/voice_actions.h"
#include "app/engines/asr_loading.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/finalisation/dictation_stores.h"
#include "app/hotkey/session/events.h"
#include "app/hotkey/session/executor.h"
#include "app/hotkey/finalisation/finalize.h"
#include "app/hotkey/session/hooks.h"
#include "app/hotkey/passes/incremental.h"
#include "app/hotkey/tap/key_tap.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/hotkey/tap/typed_command.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "asr/engine_log.h"
#include "asr/whisper_engine.h"
#include "bench/support/anchors.h"
#include "bench/support/rounds.h"
#include "audio/simulated_input.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/recording_event_sink.h"
#include "platform/fake/simulated_desktop.h"
#include "tools/whisper_models/scripted_model.h"
#include "tests/support/simulated_runtime.h"

namespace {

namespace fs = std::filesystem;
namespace imp = tavlo::app::hotkey::imp;
namespace platform = tavlo::platform;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const fs::path kModel = fs::path(TAVLO_BENCH_MODEL_DIR) / "base-random.bin";
// One round differs from the next by up to a tenth, as much as the targets allow; eleven
// rounds keep the medians steadier than seven did.
constexpr int kRounds = 11;
constexpr std::uint32_t kRate = 16000;

// Speech-like input: a tone whose loudness rises and falls.
std::vector<float> speech_like(int seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds) * kRate);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / kRate)) *
           float(0.5 + 0.5 * std::sin(double(i) / 4000.0));
  return s;
}

// The microphone of the next session: each dictation gets a device that delivers exactly its
// length of audio, as fast as it is taken.
class SwitchableInput final : public tavlo::audio::InputHost {
 public:
  std::shared_ptr<tavlo::audio::SimulatedInputHost> use(int seconds) {
    tavlo::audio::SimulatedInputOptions o;
    o.signal = tavlo::audio::SimulatedInputOptions::Signal::Samples;
    o.samples = speech_like(seconds);
    o.sample_rate = kRate;
    o.speed = 0;
    o.total_frames = o.samples.size();
    auto host = std::make_shared<tavlo::audio::SimulatedInputHost>(o);
    std::lock_guard lock(mu_);
    host_ = host;
    return host;
  }
  std::unique_ptr<tavlo::audio::InputDevice> default_input_device() override {
    std::lock_guard lock(mu_);
    return host_ ? host_->default_input_device() : nullptr;
  }
  bool default_input_is_bluetooth() override { return false; }

 private:
  std::mutex mu_;
  std::shared_ptr<tavlo::audio::SimulatedInputHost> host_;
};

// The desktop's keys, noting when the paste's V goes down.
class PasteClock final : public platform::KeySynth {
 public:
  explicit PasteClock(std::shared_ptr<platform::SimulatedDesktop> d) : d_(std::move(d)) {}
  tavlo::core::Status post_key(platform::KeyCode key, bool down, platform::KeyFlags flags) override {
    auto posted = d_->post_key(key, down, flags);
    if (key == platform::key::kV && down && (flags & platform::flag::kCommand)) note();
    return posted;
  }
  tavlo::core::Status post_key_to_pid(platform::ProcessId pid, platform::KeyCode key, bool down,
                                      platform::KeyFlags flags) override {
    return d_->post_key_to_pid(pid, key, down, flags);
  }
  void reset() {
    std::lock_guard lock(mu_);
    pasted_.reset();
  }
  std::optional<Steady::time_point> pasted() {
    std::lock_guard lock(mu_);
    return pasted_;
  }

 private:
  void note() {
    std::lock_guard lock(mu_);
    if (!pasted_) pasted_ = Steady::now();
  }
  std::shared_ptr<platform::SimulatedDesktop> d_;
  std::mutex mu_;
  std::optional<Steady::time_point> pasted_;
};

// The real finalisation, counting the incremental passes it runs.
class CountingFinalizer final : public tavlo::app::hotkey::SessionFinalizer {
 public:
  using SessionId = tavlo::app::hotkey::SessionId;
  void finalize_dictation(tavlo::app::base::EventSink& app, SessionId session, std::uint64_t release_ms) override {
    inner_.finalize_dictation(app, session, release_ms);
  }
  void incremental_pass(SessionId session) override {
    ++started;
    inner_.incremental_pass(session);
    ++finished;
  }
  std::atomic<int> started{0};
  std::atomic<int> finished{0};

 private:
  tavlo::app::hotkey::DictationFinalizer inner_;
};

// The engine, noting how much audio the final pass was given.
class TailEngine final : public tavlo::asr::AsrEngine {
 public:
  explicit TailEngine(std::shared_ptr<tavlo::asr::AsrEngine> inner) : inner_(std::move(inner)) {}
  tavlo::core::Result<std::string> transcribe(std::span<const float> s, bool spanish) override {
    return inner_->transcribe(s, spanish);
  }
  tavlo::core::Status warmup() override { return inner_->warmup(); }
  tavlo::core::Result<std::string> transcribe_final(std::span<const float> s, bool spanish,
                                                    const std::string& prompt, int64_t cutoff) override {
    {
      std::lock_guard lock(mu_);
      final_audio.assign(s.begin(), s.end());
      final_prompt = prompt;
    }
    final_samples = s.size();
    return inner_->transcribe_final(s, spanish, prompt, cutoff);
  }
  // The samples and prompt of the last final pass.
  std::pair<std::vector<float>, std::string> last_final() {
    std::lock_guard lock(mu_);
    return {final_audio, final_prompt};
  }
  tavlo::core::Result<std::optional<std::vector<tavlo::asr::Segment>>> transcribe_incremental_abortable(
      std::span<const float> s, bool spanish, const std::string& prompt,
      const tavlo::asr::AbortFlag& abort) override {
    return inner_->transcribe_incremental_abortable(s, spanish, prompt, abort);
  }
  std::atomic<std::size_t> final_samples{0};

 private:
  std::shared_ptr<tavlo::asr::AsrEngine> inner_;
  std::mutex mu_;
  std::vector<float> final_audio;
  std::string final_prompt;
};

bool wait_real(const std::function<bool()>& done, std::chrono::seconds limit = 600s) {
  const auto deadline = Steady::now() + limit;
  while (!done()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Dictation {
  double release_to_paste_ms = 0;
  int passes = 0;
  double final_tail_s = 0;
  std::vector<float> tail;  // what the final pass decoded
  std::string prompt;
};

// One controller on the simulated desktop for the whole run.
class Road {
 public:
  Road() {
    std::string tmpl = (fs::temp_directory_path() / "tavlo-bench-dictation-XXXXXX").string();
    home_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", home_.c_str(), 1);
    desktop->add_app("com.example.editor", "Editor");

    // The application's own build, on the simulated desktop and a manual clock.
    tavlo::app::runtime::Services sv;
    sv.clock = clock;
    sv.sleeper = clock;
    sv.desktop = tavlo::test::simulated_desktop_services(desktop);
    sv.desktop.key_synth = keys;
    sv.desktop.audio_input = mic;
    sv.events = sink;
    sv.key_store = std::make_shared<platform::fake::MemoryKeyStore>();
    sv.log = [](const std::string&) {};
    runtime_.emplace(std::move(sv));

    tavlo::app::shell::ApplicationOptions o;
    tavlo::core::settings::Settings s;
    s.cleanup_mode = tavlo::core::settings::CleanupMode::Raw;
    o.settings = s;
    o.language = tavlo::core::settings::Language::English;
    o.finalizer = finalizer;
    tavlo::app::hotkey::DictationStores stores;
    stores.apply_dictionary = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    stores.expand_snippets = [](std::string_view) -> std::optional<tavlo::core::phrase_match::Replaced> {
      return std::nullopt;
    };
    stores.update_stats = [](const std::function<void(tavlo::core::stats::StatsStore&)>&) { return true; };
    o.dictation_stores = std::move(stores);
    // The benchmark loads its own engine and ticks the controller itself.
    o.start_model_threads = false;
    o.start_tick_thread = false;
    o.check_models = false;
    tavlo::app::shell::build_application(o);
    c_ = imp::controller();
    ok_ = desktop->wait_for_tap();
    clock->advance(10s);
  }

  ~Road() {
    (*runtime_)->threads().request_stop();
    desktop->close_tap();
    clock->release_all();
    runtime_->wait_for_threads(120s);
    c_.reset();
    runtime_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  bool ok() const { return ok_; }

  std::string load(const fs::path& model) {
    auto loaded = tavlo::asr::WhisperEngine::load(model);
    if (!loaded) return loaded.error();
    engine = std::make_shared<TailEngine>(*loaded);
    if (auto warm = engine->warmup(); !warm) return warm.error();
    imp::install_asr_engine(engine);
    imp::mark_asr_ready();
    return "";
  }

  std::optional<Dictation> dictate(int seconds, std::string& error) {
    auto host = mic->use(seconds);
    keys->reset();
    const int passes_before = finalizer->finished.load();
    const auto pills_before = count_pills("recording");
    const auto done_before = count_pills("done");
    desktop->press(platform::key::kFn);
    if (!wait_real([&] { return count_pills("recording") > pills_before; }, 30s)) {
      error = "the key did not start a recording";
      return std::nullopt;
    }
    if (!host->wait_for_frames(std::uint64_t(seconds) * kRate, 60s)) {
      error = "the microphone did not deliver its audio";
      return std::nullopt;
    }
    // The hold, tick by tick; every pass is let finish before time moves on.
    for (int step = 0; step < seconds * 10; ++step) {
      clock->advance(100ms);
      imp::tick_once(c_);
      std::this_thread::sleep_for(1ms);
      wait_real([&] { return !imp::pass_running().load() && finalizer->started == finalizer->finished; });
    }
    const auto released = Steady::now();
    desktop->release(platform::key::kFn);
    if (!wait_real([&] { return keys->pasted().has_value() || count_pills("done") > done_before; })) {
      error = "the dictation did not finish";
      return std::nullopt;
    }
    const auto pasted = keys->pasted();
    if (!pasted) {
      error = "the dictation ended without a paste";
      return std::nullopt;
    }
    Dictation d;
    d.release_to_paste_ms = std::chrono::duration<double, std::milli>(*pasted - released).count();
    d.passes = finalizer->finished.load() - passes_before;
    d.final_tail_s = double(engine->final_samples.load()) / kRate;
    std::tie(d.tail, d.prompt) = engine->last_final();
    // Back to idle (the pill holds "done" on the clock), and the clipboard restored, before
    // the next session.
    const auto deadline = Steady::now() + 120s;
    while (Steady::now() < deadline && !(count_pills("done") > done_before && last_pill() == "idle")) {
      clock->advance(50ms);
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(1600ms);
    return d;
  }

 private:
  long count_pills(const std::string& state) const {
    long n = 0;
    for (const auto& e : sink->named(tavlo::app::event::kPillState))
      if (e.payload["state"] == state) ++n;
    return n;
  }
  std::string last_pill() const {
    auto pills = sink->named(tavlo::app::event::kPillState);
    return pills.empty() ? "" : std::string(pills.back().payload["state"]);
  }

 public:
  std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<tavlo::test::RecordingEventSink> sink = std::make_shared<tavlo::test::RecordingEventSink>();
  std::shared_ptr<SwitchableInput> mic = std::make_shared<SwitchableInput>();
  std::shared_ptr<PasteClock> keys = std::make_shared<PasteClock>(desktop);
  std::shared_ptr<CountingFinalizer> finalizer = std::make_shared<CountingFinalizer>();
  std::shared_ptr<TailEngine> engine;

 private:
  fs::path home_;
  std::optional<tavlo::app::runtime::ScopedRuntime> runtime_;
  std::shared_ptr<imp::Controller> c_;
  bool ok_ = false;
};

// One decode of a final pass's tail by the bare program, in milliseconds.
std::optional<double> bare_tail_ms(tavlo::bench::BareProgram& bare, const Dictation& d) {
  const fs::path dir = fs::path(TAVLO_BENCH_MODEL_DIR);
  const fs::path samples = dir / "tail.f32";
  const fs::path prompt = dir / "tail-prompt.txt";
  if (!tavlo::bench::write_file(samples, d.tail.data(), d.tail.size() * sizeof(float))) return std::nullopt;
  if (!d.prompt.empty() && !tavlo::bench::write_file(prompt, d.prompt.data(), d.prompt.size())) return std::nullopt;
  return bare.time_ms(samples.string() + "\t" + (d.prompt.empty() ? std::string("-") : prompt.string()) + "\tfresh");
}

void BM_ReleaseToPaste(benchmark::State& state) {
  using tavlo::bench::median;
  using tavlo::bench::Side;
  Road road;
  if (!road.ok()) {
    state.SkipWithError("the key tap did not start");
    return;
  }
  if (auto loaded = road.load(kModel); !loaded.empty()) {
    state.SkipWithError(loaded.c_str());
    return;
  }
  tavlo::bench::BarePrograms bare("bare_whisper", {kModel.string()});
  if (!bare.error.empty()) {
    state.SkipWithError(bare.error.c_str());
    return;
  }
  // Per length: ours, then every bare build on the tail our final pass decoded.
  auto sides = [&](const char* length) {
    std::vector<Side> out{{std::string("ours, ") + length, {}, {}}};
    for (const auto& name : bare.names) out.push_back({"bare " + name, {}, {}});
    return out;
  };
  std::vector<Side> short_sides = sides("5 s"), long_sides = sides("30 s");
  Dictation last_short, last_long;
  std::string error;
  for (auto _ : state) {
    for (int round = 0; round < kRounds && error.empty(); ++round) {
      // Alternate which length goes first.
      for (int k = 0; k < 2 && error.empty(); ++k) {
        const bool is_long = (round + k) % 2 == 1;
        auto d = road.dictate(is_long ? 30 : 5, error);
        if (!d) break;
        auto& out = is_long ? long_sides : short_sides;
        out[0].times.push_back(d->release_to_paste_ms);
        for (std::size_t i = 0; i < bare.programs.size() && error.empty(); ++i) {
          auto bare_ms = bare_tail_ms(*bare.programs[i], *d);
          if (!bare_ms) error = bare.programs[i]->error().empty() ? "the bare decode failed" : bare.programs[i]->error();
          else out[1 + i].times.push_back(*bare_ms);
        }
        (is_long ? last_long : last_short) = std::move(*d);
      }
    }
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto bare_of = [](const std::vector<Side>& s) {
    std::vector<const Side*> out;
    for (std::size_t i = 1; i < s.size(); ++i) out.push_back(&s[i]);
    return out;
  };
  std::printf(
      "dictation: cleanup off, release to paste: 5 s dictation %s (%d passes, final pass on %.1f s); "
      "30 s dictation %s (%d passes, final pass on %.1f s)\n",
      tavlo::bench::describe(short_sides[0].times).c_str(), last_short.passes, last_short.final_tail_s,
      tavlo::bench::describe(long_sides[0].times).c_str(), last_long.passes, last_long.final_tail_s);
  tavlo::bench::print_builds("dictation: bare decode of the 5 s tail", bare_of(short_sides));
  tavlo::bench::print_builds("dictation: bare decode of the 30 s tail", bare_of(long_sides));
  const Side& a5 = tavlo::bench::fastest(bare_of(short_sides));
  const Side& a30 = tavlo::bench::fastest(bare_of(long_sides));
  tavlo::bench::report_ratio("release to paste, 5 s / one fastest-bare decode of its tail", short_sides[0], a5,
                             1.1, a5.name);
  tavlo::bench::report_ratio("release to paste, 30 s / one fastest-bare decode of its tail", long_sides[0], a30,
                             1.1, a30.name);
  tavlo::bench::report_ratio("release to paste, 30 s / 5 s", long_sides[0], short_sides[0], 1.3, "5 s");
  const double m5 = median(short_sides[0].times), m30 = median(long_sides[0].times);
  state.counters["release_to_paste_5s_ms"] = m5;
  state.counters["release_to_paste_30s_ms"] = m30;
  state.counters["ratio_5s_to_bare"] = m5 / median(a5.times);
  state.counters["ratio_30s_to_bare"] = m30 / median(a30.times);
  state.counters["ratio"] = m30 / m5;
}

BENCHMARK(BM_ReleaseToPaste)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (auto done = tavlo::tools::ensure_base_random_model(kModel); !done) {
    std::fprintf(stderr, "cannot generate the benchmark model: %s\n", done.error().c_str());
    return 1;
  }
  tavlo::asr::install_engine_log();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
