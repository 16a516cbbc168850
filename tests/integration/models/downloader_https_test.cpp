// Model downloads against a loopback HTTPS server with a certificate made at test time,
// trusted by the client through its test-only CA file (verification stays on).
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "app/models/asr_model_hook.h"
#include "app/models/downloader.h"
#include "tests/support/serving_thread.h"
#include "tests/support/test_tls.h"
#include "tests/support/sha256_hex.h"
#include "tests/unit/app/models/test_dir.h"
#include "app/runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
namespace dl = tavlo::app::models::downloader;
using tavlo::app::models::AppHandle;
using tavlo::core::json::Json;
using tavlo::core::model::ModelEntry;
using tavlo::core::model::ModelKind;
using tavlo::test::read_file;
using tavlo::test::sha256_hex;
using tavlo::test::TempDir;
using tavlo::test::write_file;
using namespace std::chrono_literals;

// What the download threads report; shared so that a thread still finishing after the
// final event never touches a finished test.
struct Sink final : tavlo::app::base::EventSink {
  // Each payload is stored under the lock and waiters are woken. The two expectations check that
  // every download event goes to the main window under the hub's progress name.
  bool emit(tavlo::app::base::Window window, std::string_view event, const Json& payload) override {
    EXPECT_EQ(event, "kobu://hub/download-progress");
    EXPECT_EQ(window, tavlo::app::base::Window::Main);
    std::lock_guard lock(m);
    events.push_back(payload);
    cv.notify_all();
    return true;
  }

  // `m` guards `events`, `waits` and `loads`. `cv` is notified on each event and on each model
  // load.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Json> events;
  // These are the delays the downloader asked its sleep hook for, so retry timing is checked
  // without real waiting.
  std::vector<std::chrono::milliseconds> waits;
  // Counts calls of the ASR-model load hook installed in SetUp.
  int loads = 0;

  // Also re-checks now and then, for conditions that change without a notification.
  template <class Pred>
  bool wait(Pred pred) {
    // `pred` runs with `m` held, so a predicate may read `events` or `loads` directly. It must not
    // call `of()` or anything else that locks `m`. Gives up with false after 60 s.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::unique_lock lock(m);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The 20 ms timeout re-evaluates predicates such as the server's hit counts, which no notify
      // on `cv` ever signals.
      cv.wait_for(lock, 20ms);
    }
    return true;
  }
  // Matches on the JSON form of `kind`, e.g. "asr_base". It takes `m` itself, so it cannot be used
  // inside a `wait` predicate.
  std::vector<Json> of(ModelKind kind) {
    std::lock_guard lock(m);
    std::vector<Json> out;
    for (const auto& e : events)
      if (e["kind"] == tavlo::core::json::to_json(kind)) out.push_back(e);
    return out;
  }
};

class DownloaderHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty string means success. `cert.pem` and `key.pem` now exist in `dir` for the server
    // below and for the client's CA file.
    ASSERT_EQ(tavlo::test::make_loopback_certificate(dir.path()), "");
    // 700,000 bytes, deliberately different from the table sizes (1,000,000 and up), so a test can
    // tell whether a total came from Content-Length or from the table.
    body.resize(700'000);
    // A fixed seed keeps the body, and therefore `digest`, the same on every run.
    std::mt19937 rng(7);
    for (auto& c : body) c = static_cast<char>(rng());
    digest = sha256_hex(body);

    server = std::make_unique<httplib::SSLServer>((dir.path() / "cert.pem").c_str(),
                                                  (dir.path() / "key.pem").c_str());
    ASSERT_TRUE(server->is_valid());
    server->Get("/model", [this](const httplib::Request&, httplib::Response& res) {
      hit("/model");
      res.set_content(body, "application/octet-stream");
    });
    server->Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      hit("/redirect");
      res.set_redirect("https://127.0.0.1:" + std::to_string(port) + "/model");
    });
    server->Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      hit("/chunked");
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         // Sends at most 100,000 bytes per call. The 700,000-byte
                                         // body goes out as seven chunks, and `done()` follows the
                                         // seventh, so no Content-Length is ever sent.
                                         const std::size_t n = std::min<std::size_t>(100'000, body.size() - offset);
                                         sink.write(body.data() + offset, n);
                                         if (offset + n == body.size()) sink.done();
                                         return true;
                                       });
    });
    server->Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
      // `hit` returns the new count, so only the first request gets the broken answer. The
      // `return` just leaves the void lambda.
      if (hit("/flaky") > 1) return res.set_content(body, "application/octet-stream");
      // The first answer promises the whole body, sends half and drops the connection.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call (offset 0) writes 350,000 bytes. The next call
                                 // starts at 350,000 and returns false, which aborts the response
                                 // short of its promised length.
                                 if (offset >= body.size() / 2) return false;
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    server->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      hit("/slow");
      // Holds the handler until `release_slow()`. The future is shared, so the wait works even
      // after the value is set.
      release.wait();
      res.set_content(body, "application/octet-stream");
    });
    server->Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      hit("/missing");
      res.status = 404;
    });
    // Binds before any `configure_rows` call, because the row URLs embed this port.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Serving starts only after every route is registered and the port is bound.
    serving.emplace(*server);

    app = std::make_shared<AppHandle>();
    // The load hook captures this shared copy, not `this`, so a late load call touches the Sink
    // rather than a destroyed fixture.
    auto s = sink;
    app->events = sink;
    const fs::path resources = dir.path() / "resources";
    // Every relative path resolves under `dir/resources`, where the bundled-copy test writes
    // `models/small.bin`.
    app->resolve_resource = [resources](const std::string& rel) -> tavlo::core::Result<fs::path> {
      return resources / rel;
    };
    tavlo::app::models::set_load_asr_model([s] {
      std::lock_guard lock(s->m);
      ++s->loads;
      s->cv.notify_all();
    });
    // By default all three rows fetch the good body from `/model` with the matching pin. Tests
    // reconfigure as needed.
    configure_rows("/model", digest, "/model", digest, "/model", digest);
  }

  void TearDown() override {
    // The order matters: first unblock any `/slow` handler, so the server can stop, then stop
    // serving, then wait for the download threads.
    release_slow();
    serving.reset();
    EXPECT_TRUE(runtime_.wait_for_threads()) << "a download is still running";
  }

  int hit(const std::string& path) {
    std::lock_guard lock(hits_m);
    return ++hits[path];
  }
  int hits_of(const std::string& path) {
    std::lock_guard lock(hits_m);
    return hits[path];
  }
  void release_slow() {
    // `exchange` makes this idempotent. A second `set_value` on the promise would throw
    // `std::future_error`.
    if (!released.exchange(true)) release_promise.set_value();
  }

  // Rows hold `string_view`s, so URLs and pins must outlive the config. A deque's `emplace_back`
  // never moves existing elements, unlike a vector's.
  std::string_view keep(std::string s) { return strings.emplace_back(std::move(s)); }

  void configure_rows(const std::string& base_path, const std::string& base_pin,
                      const std::string& small_path, const std::string& small_pin,
                      const std::string& llm_path, const std::string& llm_pin,
                      std::uint64_t base_size = 1'000'000, bool trust_test_ca = true) {
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    dl::Config cfg;
    cfg.models_dir = dir.path() / "models";
    auto s = sink;
    // Records each requested delay instead of sleeping.
    cfg.sleep = [s](std::chrono::milliseconds d) {
      std::lock_guard lock(s->m);
      s->waits.push_back(d);
    };
    cfg.table = {
        {keep(origin + base_path), "base.bin", keep(base_pin), base_size, ModelKind::asr_base, false},
        {keep(origin + small_path), "small.bin", keep(small_pin), 2'000'000, ModelKind::asr_small, true},
        {keep(origin + llm_path), "llm.gguf", keep(llm_pin), 3'000'000, ModelKind::cleanup_half, true},
    };
    // Without `ca_file` the client verifies against its default trust store, which lacks the test
    // certificate.
    if (trust_test_ca) cfg.ca_file = (dir.path() / "cert.pem").string();
    // Each call replaces the whole table, including the rows SetUp configured.
    dl::configure(cfg);
  }

  // The event that ends a download of `kind`.
  Json final_event(ModelKind kind) {
    // Returns the first event of `kind` whose `downloading` is false. The predicate scans
    // `sink->events` directly because `wait` already holds the lock.
    const Json name = tavlo::core::json::to_json(kind);
    Json found;
    const bool ok = sink->wait([&] {
      for (const auto& e : sink->events)
        if (e["kind"] == name && e["downloading"] == false) {
          found = e;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(ok) << "no final event for " << name;
    // On timeout the expectation fails and an empty Json is returned.
    return found;
  }
  void wait_loads(int n) {
    EXPECT_TRUE(sink->wait([&] { return sink->loads >= n; }));
  }
  fs::path models() const { return dir.path() / "models"; }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(sink->m);
    return sink->waits;
  }

  // Declared first, so it is destroyed after every other member. TearDown has already waited for
  // its threads.
  tavlo::app::runtime::ScopedRuntime runtime_;
  TempDir dir;
  std::string body;
  std::string digest;
  std::unique_ptr<httplib::SSLServer> server;
  std::optional<tavlo::test::ServingThread> serving;
  int port = 0;
  std::mutex hits_m;
  std::map<std::string, int> hits;
  std::promise<void> release_promise;
  std::shared_future<void> release{release_promise.get_future().share()};
  std::atomic<bool> released{false};
  std::deque<std::string> strings;
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<AppHandle> app;
};

TEST_F(DownloaderHttps, DownloadsThroughARedirectVerifiesAndRenames) {
  configure_rows("/redirect", digest, "/model", digest, "/model", digest);
  dl::ensure(app, {ModelKind::asr_base});
  const Json last = final_event(ModelKind::asr_base);
  // The final event reports 0 bytes and the table size, while `statuses()` below reports the real
  // byte count.
  EXPECT_EQ(last.dump(), R"({"kind":"asr_base","filename":"base.bin","exists":true,"downloading":false,)"
                         R"("bytes_downloaded":0,"total_bytes":1000000,"error":null,"corrupted":false})");
  EXPECT_EQ(read_file(models() / "base.bin"), body);
  EXPECT_FALSE(fs::exists(models() / "base.bin.part"));
  // The models folder the download made is the user's alone.
  EXPECT_EQ(fs::status(models()).permissions(), fs::perms::owner_all);
  wait_loads(1);

  // Progress: one event per whole percent of the server's Content-Length.
  const auto events = sink->of(ModelKind::asr_base);
  ASSERT_GE(events.size(), 3u);
  std::uint64_t last_bytes = 0;
  // The final event is excluded. Every earlier event is in progress, carries the server's total of
  // 700,000 and moves `bytes_downloaded` strictly forward.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["downloading"], true);
    EXPECT_EQ(events[i]["exists"], false);
    EXPECT_EQ(events[i]["total_bytes"], body.size());
    EXPECT_GT(events[i]["bytes_downloaded"].get<std::uint64_t>(), last_bytes);
    last_bytes = events[i]["bytes_downloaded"];
  }
  // One event per whole percent gives at most 100 progress events. The bound of 102 leaves room
  // for a start event and the final one.
  EXPECT_LE(events.size(), 102u);
  EXPECT_EQ(hits_of("/redirect"), 1);
  // No sleep was requested, so the first attempt succeeded.
  EXPECT_TRUE(waits().empty());

  const auto status = dl::statuses()[0];
  EXPECT_TRUE(status.exists);
  EXPECT_FALSE(status.downloading);
  EXPECT_FALSE(status.error);
  EXPECT_EQ(status.bytes_downloaded, body.size());
  EXPECT_TRUE(dl::verify_integrity(ModelKind::asr_base));
}

TEST_F(DownloaderHttps, ADigestMismatchFailsAllThreeAttemptsAndNamesBothDigests) {
  // A valid-looking hex pin of other content, so only the comparison can fail.
  const std::string pin = sha256_hex("some other file");
  configure_rows("/model", pin, "/model", digest, "/model", digest);
  dl::ensure(app, {ModelKind::asr_base});
  const Json last = final_event(ModelKind::asr_base);
  const std::string expected = "checksum mismatch for base.bin (expected " + pin + ", got " + digest + ")";
  EXPECT_EQ(last["error"], expected);
  EXPECT_EQ(last["exists"], false);
  EXPECT_EQ(dl::state_of(ModelKind::asr_base)->error, expected);
  // Three attempts reach the server, with waits of 2 s and then 5 s between them, and no wait
  // after the last.
  EXPECT_EQ(hits_of("/model"), 3);
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2s, 5s}));
  EXPECT_FALSE(fs::exists(models() / "base.bin"));
  EXPECT_FALSE(fs::exists(models() / "base.bin.part"));
  // A load after a failed download could arrive late, so the count is read only after this pause.
  std::this_thread::sleep_for(50ms);  // give a wrong load call the chance to show up
  EXPECT_EQ(sink->loads, 0);
}

TEST_F(DownloaderHttps, AnUnpinnedRowIsAMismatchNeverVerified) {
  // The pin is not a hex digest at all, yet it is compared the same way and reported as a
  // mismatch.
  configure_rows("/model", "TODO_PIN_BEFORE_SHIP", "/model", digest, "/model", digest);
  dl::ensure(app, {ModelKind::asr_base});
  const Json last = final_event(ModelKind::asr_base);
  EXPECT_EQ(last["error"], "checksum mismatch for base.bin (expected TODO_PIN_BEFORE_SHIP, got " + digest + ")");
  EXPECT_FALSE(fs::exists(models() / "base.bin"));
}

TEST_F(DownloaderHttps, WithoutContentLengthTheTableSizeIsTheTotal) {
  // The chunked response has no Content-Length, so the row's 1,234,567 must appear as the total
  // even though only 700,000 bytes arrive.
  configure_rows("/chunked", digest, "/model", digest, "/model", digest, 1'234'567);
  dl::ensure(app, {ModelKind::asr_base});
  EXPECT_EQ(final_event(ModelKind::asr_base)["exists"], true);
  const auto events = sink->of(ModelKind::asr_base);
  ASSERT_GE(events.size(), 2u);
  // The loop excludes the final event.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["total_bytes"], 1'234'567);
  EXPECT_EQ(read_file(models() / "base.bin"), body);
}

TEST_F(DownloaderHttps, ADroppedConnectionIsRetriedOnce) {
  configure_rows("/flaky", digest, "/model", digest, "/model", digest);
  testing::internal::CaptureStderr();
  dl::ensure(app, {ModelKind::asr_base});
  const Json last = final_event(ModelKind::asr_base);
  wait_loads(1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(last["exists"], true);
  EXPECT_TRUE(last["error"].is_null());
  EXPECT_FALSE(dl::state_of(ModelKind::asr_base)->error);
  EXPECT_EQ(hits_of("/flaky"), 2);
  // Exactly one wait, 2 s, between the failed first attempt and the successful second one.
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2s}));
  const std::string retry = "[kobu] downloader: retrying base.bin (attempt 2/3)\n";
  ASSERT_NE(log.find(retry), std::string::npos) << log;
  // Searching again from just past the first match must find nothing, so the retry is logged only
  // once.
  EXPECT_EQ(log.find(retry, log.find(retry) + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("attempt 3/3"), std::string::npos) << log;
  EXPECT_EQ(read_file(models() / "base.bin"), body);
}

TEST_F(DownloaderHttps, ASecondRequestWhileDownloadingIsIgnored) {
  configure_rows("/slow", digest, "/model", digest, "/model", digest);
  dl::ensure(app, {ModelKind::asr_base});
  // The handler has been reached, so the download is certainly in flight before the duplicate
  // requests below.
  ASSERT_TRUE(sink->wait([&] { return hits_of("/slow") == 1; }));
  // `begin_download` refuses a kind that is already downloading. The following `ensure` and
  // `force_redownload` calls must start nothing either.
  EXPECT_FALSE(dl::begin_download(ModelKind::asr_base, false));
  dl::ensure(app, {ModelKind::asr_base});
  dl::force_redownload(app, ModelKind::asr_base);
  EXPECT_TRUE(dl::statuses()[0].downloading);
  release_slow();
  EXPECT_EQ(final_event(ModelKind::asr_base)["exists"], true);
  wait_loads(1);
  // This pause gives any second download time to reach the server, so the hit count of 1 means
  // something.
  std::this_thread::sleep_for(100ms);  // a second download would have reached the server by now
  EXPECT_EQ(hits_of("/slow"), 1);
  EXPECT_EQ(sink->loads, 1);

  // Present now: nothing to do, nothing emitted.
  const auto before = sink->of(ModelKind::asr_base).size();
  // With the file present and intact, `ensure` emits no event at all.
  dl::ensure(app, {ModelKind::asr_base});
  EXPECT_EQ(sink->of(ModelKind::asr_base).size(), before);
}

TEST_F(DownloaderHttps, BundledCopiesAreUsedWhenIntactAndSkippedOtherwise) {
  // A bundled copy whose digest matches the pin. `ensure` copies it and never touches `/model`.
  write_file(dir.path() / "resources" / "models" / "small.bin", body);
  testing::internal::CaptureStderr();
  dl::ensure(app, {ModelKind::asr_small});
  const Json last = final_event(ModelKind::asr_small);
  wait_loads(1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(last["exists"], true);
  EXPECT_EQ(sink->of(ModelKind::asr_small).size(), 1u) << "a copy sends only its final event";
  EXPECT_EQ(read_file(models() / "small.bin"), body);
  EXPECT_NE(log.find("[kobu] downloader: small.bin copied from bundled resources\n"), std::string::npos) << log;
  EXPECT_EQ(hits_of("/model"), 0);
  // For a copy, `bytes_downloaded` is the file's size.
  EXPECT_EQ(dl::state_of(ModelKind::asr_small)->bytes_downloaded, body.size());

  // A damaged bundled copy and a missing one both fall back to the network, in list order.
  fs::remove(models() / "small.bin");
  // The installed copy is removed and the bundled one is damaged, so the next `ensure` finds
  // small.bin missing and its bundled copy bad.
  write_file(dir.path() / "resources" / "models" / "small.bin", "damaged");
  testing::internal::CaptureStderr();
  dl::ensure(app, {ModelKind::asr_small, ModelKind::cleanup_half});
  final_event(ModelKind::cleanup_half);
  // Three loads so far in total: one from the first copy and two from this pass.
  wait_loads(3);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[kobu] downloader: small.bin bundled copy failed (bundled small.bin failed its "
                     "integrity check), falling back to network\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[kobu] downloader: no bundled llm.gguf at " +
                     (dir.path() / "resources" / "models" / "llm.gguf").string() +
                     " — falling back to network\n"),
            std::string::npos)
      << log;
  // The kinds are handled in list order, so small.bin finishes before llm.gguf.
  EXPECT_LT(log.find("small.bin done"), log.find("llm.gguf done")) << log;
  // One network fetch for each of the two fallbacks.
  EXPECT_EQ(hits_of("/model"), 2);
  EXPECT_EQ(read_file(models() / "small.bin"), body);
  EXPECT_EQ(read_file(models() / "llm.gguf"), body);
}

TEST_F(DownloaderHttps, AnUntrustedCertificateOrAnErrorStatusFailsEveryAttempt) {
  // Without the test CA the loopback certificate is unknown: verification refuses it.
  configure_rows("/model", digest, "/missing", digest, "/model", digest, 1'000'000, false);
  dl::ensure(app, {ModelKind::asr_base});
  const Json untrusted = final_event(ModelKind::asr_base);
  EXPECT_NE(untrusted["error"].get<std::string>().find("certificate"), std::string::npos) << untrusted;
  EXPECT_EQ(hits_of("/model"), 0);
  EXPECT_FALSE(fs::exists(models() / "base.bin"));

  // The CA is trusted again. Only the small row now points at `/missing`.
  configure_rows("/model", digest, "/missing", digest, "/model", digest);
  dl::ensure(app, {ModelKind::asr_small});
  const Json missing = final_event(ModelKind::asr_small);
  EXPECT_NE(missing["error"].get<std::string>().find("404"), std::string::npos) << missing;
  // A 404 is retried like any other failure: three attempts.
  EXPECT_EQ(hits_of("/missing"), 3);
  // A failed download leaves no partial file behind.
  EXPECT_FALSE(fs::exists(models() / "small.bin.part"));
}

}  // namespace
