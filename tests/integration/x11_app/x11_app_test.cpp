// The real `tavlo` on a private X server without a keyring (the session bus is a path where
// nothing listens, so the stores run without the data key, as on a machine without one):
// its windows, closing the hub, one dictation with the push-to-talk key into the test
// window, the session in the statistics, and its end on a termination signal.
#include <gtest/gtest.h>

#include "tests/integration/x11_app/desktop_run.h"

namespace tavlo::test::x11 {
namespace {

using core::json::Json;

constexpr const char* kSpoken = "the quarterly numbers look better than last spring";

TEST(TavloOnX11, WindowsDictationIntoTheFocusedWindowAndEndOnTerm) {
  DesktopRun run({.spoken = kSpoken, .session_bus = false, .artefact_prefix = ""});
  ASSERT_NO_FATAL_FAILURE(run.start());

  xcb_window_t overlay = 0, hub = 0;
  ASSERT_NO_FATAL_FAILURE(run.expect_windows(overlay, hub));
  run.screenshot("1-overlay-and-hub");

  // Closing the hub hides it; the process goes on.
  XQuery xq(run.x().display());
  ASSERT_TRUE(xq.ok());
  xq.close(hub);
  EXPECT_TRUE(eventually([&] { return !xq.state(hub).viewable; }));
  EXPECT_EQ(xq.titled("Tavlo"), std::vector<xcb_window_t>{hub});
  ASSERT_TRUE(run.app().running()) << "closing the hub ended the process";

  // The transcript goes in as spoken: no cleanup model is installed here.
  auto settings = run.bridge().invoke("get_settings");
  ASSERT_TRUE(settings && (*settings)["status"] == "ok") << (settings ? settings->dump() : "no answer");
  Json raw = (*settings)["value"];
  raw["cleanup_mode"] = "raw";
  ASSERT_TRUE(run.bridge().invoke("set_settings", Json{{"settings", raw}}));
  auto reread = run.bridge().invoke("get_settings");
  ASSERT_TRUE(reread);
  ASSERT_EQ((*reread)["value"]["cleanup_mode"], "raw");

  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  const size_t window_from = run.window().line_count();
  ASSERT_NO_FATAL_FAILURE(run.dictate(1500ms, [&] { run.screenshot("2-recording"); }));

  // The paste arrives as Control+V in the window, which takes the text from the clipboard.
  ASSERT_TRUE(run.window().wait_prefix("pasted ", 120s, window_from)) << "nothing was pasted";
  EXPECT_TRUE(eventually([&] { return run.window().field() == std::string(kSpoken); }));
  EXPECT_TRUE(run.window().wait_prefix(std::string("pasted \"") + kSpoken + "\"", 1s, window_from));

  // The session is in the statistics the hub reads.
  const auto stats = run.stats_after(1);
  ASSERT_TRUE(stats) << "the dictation was not counted";
  const auto record = run.last_history_record();
  ASSERT_TRUE(record) << "the history has no record";
  EXPECT_EQ((*record)["text"], kSpoken) << record->dump();
  EXPECT_EQ((*record)["app"], "TavloTestWindow") << record->dump();
  EXPECT_EQ((*stats)["total_words"], 8) << stats->dump();
  run.screenshot("3-after-dictation");

  // A termination signal ends the process with status 0.
  ASSERT_TRUE(run.app().running());
  EXPECT_EQ(run.app().terminate(30s), 0) << "tavlo did not end cleanly on SIGTERM";
}

}  // namespace
}  // namespace tavlo::test::x11
