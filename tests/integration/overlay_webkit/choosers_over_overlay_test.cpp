// The file choosers of the real `tavlo` on a 1440 x 900 screen under a window manager
// (openbox), with the quick entry open in the always-on-top overlay: the quick entry's own
// chooser and the hub's (documents, templates, CSV rows, the output folder, a generated
// document, a recording's export) each stand above the overlay, so its card covers none of
// their buttons, and take the focus. Escape in the quick entry's chooser closes the chooser
// only: the box keeps the typed question and its field has the focus again. A save dialog
// opens in the home folder, not in the folder the process was started from. Screenshots of
// each chooser over the card are kept in this folder's build folder, artefacts/.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/overlay_webkit/managed_run.h"
#include "tests/support/cloud_provider_server.h"
#include "tests/support/private_keyring.h"

namespace tavlo::test::x11 {
namespace {

using core::json::Json;

// The quick entry's window: the card and its margin.
constexpr int kCardWidth = 488;
// The strip at the bottom of a chooser where GTK puts its Cancel and Open (Save, Select).
constexpr int kButtonRow = 60;

struct Rect {
  int x, y, width, height;
};

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// What is wrong with the chooser as the window manager keeps it beside the overlay: the
// overlay stacked above it, the overlay over its button row, the focus elsewhere. Empty when
// nothing is.
std::string wrong_with(XQuery& xq, xcb_window_t chooser, xcb_window_t overlay) {
  const auto stacking = xq.cardinals(xq.root(), "_NET_CLIENT_LIST_STACKING");  // bottom to top
  const auto chooser_at = std::find(stacking.begin(), stacking.end(), chooser);
  const auto overlay_at = std::find(stacking.begin(), stacking.end(), overlay);
  if (chooser_at == stacking.end() || overlay_at == stacking.end()) return "not both in the stacking list";
  const WindowState c = xq.state(chooser), o = xq.state(overlay);
  const Rect row{c.x, c.y + c.height - kButtonRow, c.width, kButtonRow};
  std::ostringstream out;
  if (overlay_at > chooser_at) {
    out << "the overlay is stacked above the chooser";
    if (overlap(row, Rect{o.x, o.y, o.width, o.height}))
      out << " and covers its buttons (overlay " << o.x << "," << o.y << " " << o.width << "x" << o.height
          << ", buttons " << row.x << "," << row.y << " " << row.width << "x" << row.height << ")";
    out << "; ";
  }
  if (active_window(xq) != chooser) out << "the chooser does not have the focus (" << active_window(xq) << ")";
  return out.str();
}

// The application with the quick entry open in its overlay, on a window manager.
class ChooserRun : public ManagedRun {
 public:
  explicit ChooserRun(const std::string& prefix, std::vector<std::string> env = {})
      : ManagedRun({.spoken = "unused",
                    .session_bus = true,
                    .artefact_prefix = prefix,
                    .screen = "1440x900x24",
                    .env = std::move(env)}) {}

  void start() {
    ASSERT_NO_FATAL_FAILURE(ManagedRun::start());
    ASSERT_NO_FATAL_FAILURE(open_quick_entry(kCardWidth));
  }

  // Waits for the chooser titled `title`, checks it against the overlay and keeps a screenshot.
  xcb_window_t expect_chooser(const std::string& title, const std::string& screenshot) {
    xcb_window_t chooser = 0;
    EXPECT_TRUE(eventually([&] { return (chooser = shown_titled(xq(), title)) != 0; }, 60s)) << "no chooser titled " << title;
    if (chooser == 0) return 0;
    std::string wrong;
    EXPECT_TRUE(eventually([&] { return (wrong = wrong_with(xq(), chooser, overlay())).empty(); }, 10s))
        << title << ": " << wrong;
    run().screenshot(screenshot);
    return chooser;
  }
};

TEST(ChoosersOverOverlay, TheQuickEntrysChooserStandsAboveItAndItsEscapeLeavesTheQuestion) {
  CloudProviderServer provider;
  provider.reply_with(CloudProviderServer::Reply::json(
      200, R"({"candidates":[{"content":{"parts":[{"text":"A lease."}]},"finishReason":"STOP"}]})"));
  // The provider on loopback is reached directly, past the closed proxy every other host gets.
  std::vector<std::string> env = provider.env();
  env.insert(env.end(), {"NO_PROXY=127.0.0.1", "no_proxy=127.0.0.1"});
  ChooserRun r("quick-entry-chooser-", env);
  ASSERT_NO_FATAL_FAILURE(r.start());
  const auto key = r.run().bridge().invoke_text("set_cloud_key", Json{{"provider", "gemini"}, {"key", "gk-chooser-test"}});
  ASSERT_EQ(key.rfind("ok {\"has_key\":true", 0), 0u) << key;
  ASSERT_EQ(r.run().x().run({"xdotool", "type", "--delay", "30", "What does this say"}), 0);

  // From the field: back to the clip, open its menu, on to "Attach file" (after the field and
  // "Take screenshot"), and choose it.
  ASSERT_EQ(r.key({"shift+Tab", "space", "Tab", "Tab", "Tab", "Return"}), 0);
  const xcb_window_t chooser = r.expect_chooser("Open File", "1-chooser-over-the-card");
  ASSERT_NE(chooser, 0u);

  // Escape, the chooser's usual way out, reaches the overlay too.
  ASSERT_EQ(r.key({"Escape"}), 0);
  EXPECT_TRUE(eventually([&] { return shown_titled(r.xq(), "Open File") == 0; })) << "the chooser did not close";
  EXPECT_TRUE(eventually([&] { return r.active() == r.overlay(); })) << "the focus did not come back to the overlay";
  r.run().screenshot("2-chooser-closed");

  // The box is still open with the question in its field, the caret after it: the words typed
  // now go on from it, and Return sends the whole question.
  ASSERT_EQ(r.run().x().run({"xdotool", "type", "--delay", "30", " here?"}), 0);
  ASSERT_EQ(r.key({"Return"}), 0);
  EXPECT_TRUE(eventually([&] { return !provider.requests().empty(); }, 60s)) << "no question was sent";
  if (!provider.requests().empty())
    EXPECT_NE(provider.requests()[0].body.find("What does this say here?"), std::string::npos)
        << provider.requests()[0].body;
  // The card with the question and its answer, once it has stopped changing size.
  WindowState settled{};
  (void)eventually([&] {
    const WindowState a = r.xq().state(r.overlay());
    std::this_thread::sleep_for(700ms);
    settled = r.xq().state(r.overlay());
    return a.height == settled.height && settled.width == kCardWidth && settled.height > 200;
  }, 30s);
  r.run().screenshot("3-question-sent");
}

TEST(ChoosersOverOverlay, TheHubsChoosersStandAboveTheOverlayAndASaveOpensInTheHomeFolder) {
  ChooserRun r("hub-choosers-");
  ASSERT_NO_FATAL_FAILURE(r.start());
  DesktopRun& run = r.run();
  // The process runs in the test's folder, which is no home.
  ASSERT_NE(fs::current_path(), run.home());

  const auto made = run.bridge().invoke("add_template_from_text", Json{{"name", "Invoice"}, {"content", "{{client}}"}});
  ASSERT_TRUE(made && (*made)["value"]["outcome"] == "Success") << (made ? made->dump() : "no answer");
  const auto template_id = (*made)["value"]["value"]["id"];
  ASSERT_TRUE(template_id.is_number_integer()) << made->dump();
  ASSERT_TRUE(run.bridge().invoke("start_recording"));
  ASSERT_TRUE(eventually([&] {
    const auto status = run.bridge().invoke("get_recording_status");
    return status && (*status)["value"]["active"] == true;
  }));
  ASSERT_TRUE(run.bridge().invoke("stop_recording"));
  Json recordings;
  ASSERT_TRUE(eventually([&] {
    const auto listed = run.bridge().invoke("get_recordings");
    if (!listed || !(*listed)["value"].is_array() || (*listed)["value"].empty()) return false;
    recordings = (*listed)["value"];
    return true;
  }, 60s));
  const std::string recording_name = recordings[0]["file_name"].get<std::string>();

  struct Case {
    std::string command;
    Json args;
    std::string title;
    // Accepted as proposed (a save: the file lands in the home folder) or cancelled.
    std::string saved_as;
  };
  const std::vector<Case> cases = {
      {"add_document", Json::object(), "Open File", ""},
      {"add_template", Json::object(), "Open File", ""},
      {"import_bulk_csv", Json{{"id", template_id}}, "Open File", ""},
      {"pick_bulk_output_folder", Json::object(), "Choose Folder", ""},
      {"generate_from_template", Json{{"id", template_id}, {"values", Json{{"client", "Ana"}}}}, "Save File",
       "Invoice.txt"},
      {"export_recording", Json{{"id", recordings[0]["id"]}}, "Export Recording", recording_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = std::async(std::launch::async,
                            [&] { return run.bridge().invoke_text(c.command, c.args, "main", std::chrono::seconds(240)); });
    const xcb_window_t chooser = r.expect_chooser(c.title, c.command);
    if (chooser == 0) continue;
    if (c.saved_as.empty()) {
      // The Cancel button, by its mnemonic: an Escape would reach the overlay's card too.
      ASSERT_EQ(r.key({"alt+c"}), 0);
    } else {
      // The proposed name, where the chooser opened. Save is taken once the chooser has read
      // the folder, so Return is pressed again while it stays up.
      EXPECT_TRUE(eventually([&] {
        if (shown_titled(r.xq(), c.title) == 0) return true;
        (void)r.key({"Return"});
        return eventually([&] { return shown_titled(r.xq(), c.title) == 0; }, 1s);
      }, 60s));
    }
    ASSERT_EQ(reply.wait_for(120s), std::future_status::ready) << "no answer once the chooser closed";
    const std::string answer = reply.get();
    if (!c.saved_as.empty()) {
      EXPECT_TRUE(fs::exists(run.home() / c.saved_as)) << answer;
      EXPECT_FALSE(fs::exists(fs::current_path() / c.saved_as)) << "saved in the process's working folder";
    }
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
