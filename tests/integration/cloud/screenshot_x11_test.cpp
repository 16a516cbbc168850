// The screenshot of a cloud instruction with the real capture tool on a private Xvfb: the
// system's program runner finds the tool, the pointer draws a region through XTEST (xdotool)
// once the tool holds the pointer, and the picture reaches the loopback provider as a PNG of
// that size. Escape ends the tool with a failing status, and then nothing is sent, even with a
// picture planted where every capture of the process once went.
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/base/events.h"
#include "app/dispatch/actions/cloud_instructions.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "core/crypto/base64.h"
#include "core/storage/key_resolution.h"
#include "platform/fake/memory_key_store.h"
#include "platform/linux/program_runner.h"
#include "platform/linux/screen_capture_tool.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/support/cloud_provider_server.h"
#include "tests/support/eventually.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using Reply = CloudProviderServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kOk =
    R"({"choices":[{"finish_reason":"stop","message":{"content":"A grey square."}}],"model":"gpt-5.4-mini-2026","usage":{"prompt_tokens":900,"completion_tokens":4}})";

// Whether another client holds the pointer (or the keyboard) grabbed: our own grab is refused
// while the capture tool waits for the user, and taken (then given back) before.
bool grabbed_by_another(const std::string& display, bool keyboard) {
  xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  std::uint8_t status = XCB_GRAB_STATUS_SUCCESS;
  if (keyboard) {
    auto* r = xcb_grab_keyboard_reply(
        conn, xcb_grab_keyboard(conn, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    if (r) status = r->status;
    free(r);
    if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
  } else {
    auto* r = xcb_grab_pointer_reply(conn,
                                     xcb_grab_pointer(conn, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr);
    if (r) status = r->status;
    free(r);
    if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
  }
  xcb_flush(conn);
  xcb_disconnect(conn);
  return status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

class ScreenshotOnX11 : public ::testing::Test {
 protected:
  ScreenshotOnX11() {
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
    server.point_here();
    server.reply_with(Reply::json(200, kOk));
    if (x.ok()) ::setenv("DISPLAY", x.display().c_str(), 1);
    keys->put(core::storage::kKeyService, "openai", "sk-test-1234");
    auto s = app::hotkey::imp::settings_snapshot();
    s.cloud_provider = core::settings::CloudProviderKind::OpenAi;
    app::hotkey::imp::replace_settings_for_tests(s);
    app::hotkey::imp::store_language(core::settings::Language::English);
  }
  ~ScreenshotOnX11() override {
    if (HasFailure())
      for (const auto& line : *log) std::fprintf(stderr, "log: %s\n", line.c_str());
  }

  // Runs the instruction on a thread of its own, as the dictation's finalisation would.
  std::thread instruct() {
    return std::thread([this] {
      app::dispatch::run_cloud_instruction(*sink, "what is in this region", app::dispatch::CloudIntent::Screenshot,
                                           std::nullopt);
    });
  }

  fs::path shots_dir() const { return runtime_dir.path() / "tavlo" / "screenshots"; }

  x11::Xvfb x;
  TempDir runtime_dir;
  CloudProviderServer server;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<platform::fake::MemoryKeyStore> keys = std::make_shared<platform::fake::MemoryKeyStore>();
  std::shared_ptr<platform::SystemProgramRunner> programs = std::make_shared<platform::SystemProgramRunner>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> log_mu = std::make_shared<std::mutex>();
  app::runtime::ScopedRuntime runtime{[this] {
    app::runtime::Services s;
    s.events = sink;
    s.key_store = keys;
    s.programs = programs;
    s.screen_capture = std::make_shared<platform::ToolScreenCapture>(programs);
    s.log = [log = log, mu = log_mu](const std::string& line) {
      std::lock_guard lock(*mu);
      log->push_back(line);
    };
    return s;
  }()};
};

TEST_F(ScreenshotOnX11, ADrawnRegionReachesTheRequestAsAPng) {
  ASSERT_TRUE(x.ok()) << x.error();
  // The tool the build's bootstrap installs comes first.
  const auto run = platform::ToolScreenCapture(programs).capture_run("/x.png");
  ASSERT_TRUE(run) << "no capture tool installed";
  EXPECT_EQ(fs::path(run->program).filename(), "maim");

  std::thread worker = instruct();
  ASSERT_TRUE(eventually([&] { return grabbed_by_another(x.display(), false); }, 60s)) << "the tool never took the pointer";
  // The tool reads the pointer's state frame by frame, so each step is left in place a moment
  // for it to see.
  EXPECT_EQ(x.run({"xdotool", "mousemove", "100", "120", "sleep", "0.3", "mousedown", "1", "sleep", "0.3", "mousemove",
                   "180", "170", "sleep", "0.3", "mousemove", "260", "220", "sleep", "0.3", "mouseup", "1"}),
            0);
  worker.join();

  ASSERT_EQ(server.requests().size(), 1u);
  auto body = core::json::parse(server.requests()[0].body);
  ASSERT_TRUE(body);
  const Json& content = (*body)["messages"][1]["content"];
  ASSERT_TRUE(content.is_array()) << server.requests()[0].body.substr(0, 400);
  const std::string url = content[0]["image_url"]["url"].get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 60);
  const auto png = core::crypto::base64_decode(url.substr(prefix.size()));
  ASSERT_TRUE(png);
  const std::string bytes(png->begin(), png->end());
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  // The region drawn, 160 by 100 pixels, give or take the tool's edge.
  EXPECT_NEAR(big_endian(bytes, 16), 160u, 4u);
  EXPECT_NEAR(big_endian(bytes, 20), 100u, 4u);
  EXPECT_EQ(content[1]["text"], "what is in this region");

  EXPECT_EQ(sink->named(app::event::kStatus).front().payload["sticky"], true);
  EXPECT_EQ(sink->named(app::event::kSummary).size(), 1u);
  // Nothing is left of the picture. The provider's threads are joined first: the folder's
  // listing may take the number of a socket one of them has just closed, a hand-over the thread
  // sanitizer cannot see and would report as a race.
  server.stop();
  EXPECT_TRUE(fs::is_empty(shots_dir()));
}

TEST_F(ScreenshotOnX11, EscapeSendsNothingEvenWithAPlantedPicture) {
  ASSERT_TRUE(x.ok()) << x.error();
  const fs::path planted = fs::temp_directory_path() / ("kobu-cloud-screenshot-" + std::to_string(::getpid()) + ".png");
  const std::string stale = std::string("\x89PNG\r\n\x1a\n", 8) + "stale picture of someone else's";
  std::ofstream(planted, std::ios::binary) << stale;

  std::atomic<bool> ended{false};
  std::thread worker([&] {
    app::dispatch::run_cloud_instruction(*sink, "what is in this region", app::dispatch::CloudIntent::Screenshot,
                                         std::nullopt);
    ended = true;
  });
  ASSERT_TRUE(eventually([&] { return grabbed_by_another(x.display(), true); }, 60s)) << "the tool never took the keys";
  // The tool holds the keyboard a moment before it reads it: an Escape it has not seen yet is
  // pressed again, as a user would.
  bool seen = false;
  for (int attempt = 0; attempt < 30 && !seen; ++attempt) {
    EXPECT_EQ(x.run({"xdotool", "key", "Escape"}), 0);
    seen = eventually([&] { return ended.load(); }, 2s);
  }
  EXPECT_TRUE(seen) << "Escape never ended the capture";
  worker.join();

  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(sink->named(app::event::kStatusClear).size(), 1u);
  EXPECT_TRUE(sink->named(app::event::kSummary).empty());
  EXPECT_TRUE(fs::is_empty(shots_dir()));
  std::ifstream in(planted, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stale);
  fs::remove(planted);
}

}  // namespace
}  // namespace tavlo::test
