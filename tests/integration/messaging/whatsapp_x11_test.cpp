// WhatsApp end to end on a real X display: the application built by its own builder with the
// X11 desktop of a private Xvfb (workspace, XTEST keys, focused values over a private AT-SPI
// bus), its commands and the overlay's event stream on the real bridge over loopback HTTP, and
// a GTK stand-in for the messenger's client (tools/x11_test_window/gtk_messenger.cpp): a window
// of class "whatsapp" whose chat field takes a send link's text and clears on Return. The
// desktop's opener is the test's: it hands each link to that client, as the desktop would.
//
// main() re-executes this program inside a private D-Bus session (see x11_harness.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/event_hub_sink.h"
#include "app/dispatch/voice_actions.h"
#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "core/command/grammar.h"
#include "core/json/json.h"
#include "platform/fake/memory_key_store.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/opener.h"
#include "tests/integration/x11/window_manager.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_bridge.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {
namespace {

using namespace std::chrono_literals;
using core::json::Json;
using core::settings::Language;
using x11::TestWindow;
using x11::Xvfb;

constexpr const char* kSessionEnv = "TAVLO_WHATSAPP_TEST_SESSION";

// The desktop's opener as the messenger's client sees it: every link is written down and handed
// to the client when one runs.
class LinkOpener final : public platform::Opener {
 public:
  void hand_to(TestWindow* client) {
    std::lock_guard lock(mu_);
    client_ = client;
  }
  core::Result<void, platform::OpenError> open_target(std::string_view target) override {
    std::lock_guard lock(mu_);
    links_.emplace_back(target);
    if (client_) client_->send("open " + std::string(target));
    return {};
  }
  core::Result<void, platform::OpenError> open_app(std::string_view) override {
    return core::Err(platform::OpenError{platform::OpenError::Kind::NotStarted, "no applications here", 0});
  }
  std::vector<std::string> links() const {
    std::lock_guard lock(mu_);
    return links_;
  }

 private:
  mutable std::mutex mu_;
  TestWindow* client_ = nullptr;
  std::vector<std::string> links_;
};

class WhatsappOnX11 : public ::testing::Test {
 protected:
  WhatsappOnX11() { ::setenv("HOME", home_.path().c_str(), 1); }
  ~WhatsappOnX11() override {
    // The bridge's handlers reach the runtime: its threads end before the runtime goes.
    bridge_.stop();
    if (runtime_) (*runtime_)->threads().request_stop();
  }

  // The application in `language`, on the real clock or on one its sleeps move.
  void start(Language language, bool stepping = false) {
    ::signal(SIGPIPE, SIG_IGN);
    spanish_ = language == Language::Spanish;
    ASSERT_TRUE(x_.ok()) << x_.error();
    auto desktop = platform::x11::X11Desktop::open(x_.display());
    ASSERT_TRUE(desktop) << desktop.error();
    app::runtime::Services s;
    s.desktop.trust = desktop->trust;
    s.desktop.workspace = desktop->workspace;
    s.desktop.key_synth = desktop->key_synth;
    s.desktop.pasteboard = desktop->pasteboard;
    s.desktop.focused_value = desktop->focused_value;
    s.desktop.keyboard_layout = desktop->layouts;
    if (stepping) {
      s.clock = steps_;
      s.sleeper = steps_;
    }
    s.events = events_;
    s.opener = opener_;
    s.key_store = std::make_shared<platform::fake::MemoryKeyStore>();
    s.log = [this](const std::string& line) {
      std::lock_guard lock(log_mu_);
      log_.push_back(line);
    };
    runtime_.emplace(std::move(s));
    app::shell::ApplicationOptions o;
    o.settings = core::settings::Settings::defaults();
    o.language = language;
    o.start_model_threads = false;
    o.start_tick_thread = false;
    o.start_key_tap = false;
    o.start_store_loops = false;
    o.check_models = false;
    app::shell::build_application(o, &bridge_.dispatcher);
  }

  // A window manager on the display (openbox), once it has announced itself.
  void run_window_manager() {
    wm_.emplace(x_);
    ASSERT_TRUE(wm_->ready()) << "openbox did not start";
  }

  // The messenger's client, already running; its window is not in front.
  void run_client(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{TAVLO_TEST_MESSENGER};
    argv.insert(argv.end(), args.begin(), args.end());
    client_.emplace(x_, argv, x11::private_session_env(), "ready ");
    ASSERT_TRUE(client_->ready()) << "the messenger's window did not come up";
    opener_->hand_to(&*client_);
  }

  std::string call(const std::string& name, const Json& args = Json::object()) {
    return bridge_.invoke(name, args, "kobu_bar", 90);
  }


  void speak(const std::string& transcript) {
    const auto match = core::command::match_command(transcript, spanish_);
    ASSERT_TRUE(match) << transcript;
    auto actions = app::dispatch::voice_actions();
    ASSERT_TRUE(actions);
    actions->run_text_command(*events_, match->command, match->text, 1'700'000'000, 0);
  }

  std::uint64_t whatsapp_sent() {
    const std::string reply = call("get_stats", Json{{"tzOffsetMinutes", 0}});
    auto parsed = core::json::parse(reply.substr(reply.find(' ') + 1));
    return parsed ? (*parsed)["lifetime_whatsapp_sent"].get<std::uint64_t>() : 9999;
  }

  EventStreamReader overlay_events(const std::string& marker) {
    return {bridge_.server.port(), bridge_.server.token(), "kobu_bar", marker};
  }

  // What the client "sent", in order.
  std::vector<std::string> sent_by_client() {
    std::vector<std::string> out;
    for (const auto& line : client_->lines())
      if (line.rfind("sent ", 0) == 0) out.push_back(x11::unquote(line.substr(5)));
    return out;
  }

  std::vector<std::string> log() {
    std::lock_guard lock(log_mu_);
    std::vector<std::string> out;
    for (const auto& line : log_)
      if (line.rfind("[kobu] whatsapp", 0) == 0) out.push_back(line);
    return out;
  }

  TempDir home_;
  Xvfb x_;
  std::optional<x11::WindowManager> wm_;
  std::optional<TestWindow> client_;
  LoopbackBridge bridge_;
  std::shared_ptr<app::bridge::EventHubSink> events_ = std::make_shared<app::bridge::EventHubSink>(bridge_.events);
  std::shared_ptr<LinkOpener> opener_ = std::make_shared<LinkOpener>();
  std::shared_ptr<SteppingClock> steps_ = std::make_shared<SteppingClock>();
  std::mutex log_mu_;
  std::vector<std::string> log_;
  std::optional<app::runtime::ScopedRuntime> runtime_;
  bool spanish_ = false;
};

TEST_F(WhatsappOnX11, ASpokenMessageIsDeliveredThroughTheClientAndCounted) {
  start(Language::English);
  run_client();
  ASSERT_EQ(call("add_contact", Json{{"name", "Ana Lopez"}, {"email", nullptr}, {"phone", "+34 600-123 456"}}),
            "ok null");
  auto cards = overlay_events("whatsapp_confirm");
  ASSERT_TRUE(cards.opened());
  speak("kobu whatsapp to ana lopez see you at eight");
  const std::string stream = cards.text();
  EXPECT_NE(stream.find(R"("event":"kobu://flowbar/whatsapp_confirm","payload":{"to_name":"Ana Lopez","to_phone":"+34 600-123 456","body":"see you at eight","body_cursor":16})"),
            std::string::npos)
      << stream;

  // The user edits the number and the message in the card.
  auto statuses = overlay_events("\"Sent\"");
  ASSERT_TRUE(statuses.opened());
  const std::string body = "see you at eight — café ☕ ";
  EXPECT_EQ(call("confirm_pending_whatsapp", Json{{"toPhone", " +34 (600) 123-999 "}, {"body", body}}), "ok null");
  EXPECT_EQ(opener_->links(),
            std::vector<std::string>{
                "whatsapp://send?phone=34600123999&text=see%20you%20at%20eight%20%E2%80%94%20caf%C3%A9%20%E2%98%95%20"});
  // Return reached the chat field, which held the message as typed.
  EXPECT_EQ(sent_by_client(), std::vector<std::string>{body});
  EXPECT_NE(statuses.text().find(R"("payload":{"text":"Sent","ok":true,"sticky":false})"), std::string::npos);
  EXPECT_EQ(whatsapp_sent(), 1u);
  EXPECT_TRUE(log().empty()) << log().front();
  EXPECT_EQ(call("discard_pending_whatsapp"), "ok false");
}

TEST_F(WhatsappOnX11, InSpanishAMessageWithoutRecipientIsDeliveredToTheTypedNumber) {
  start(Language::Spanish);
  run_client();
  speak("kobu whatsapp nos vemos mañana");
  auto statuses = overlay_events("Enviado");
  ASSERT_TRUE(statuses.opened());
  EXPECT_EQ(call("confirm_pending_whatsapp", Json{{"toPhone", "600 123 456"}, {"body", "nos vemos mañana"}}),
            "ok null");
  EXPECT_EQ(sent_by_client(), std::vector<std::string>{"nos vemos mañana"});
  EXPECT_NE(statuses.text().find(R"("text":"Enviado","ok":true)"), std::string::npos);
  EXPECT_EQ(whatsapp_sent(), 1u);
}

// On a managed desktop the client sits minimised behind another window: it is still found, the
// window manager restores and activates it on request, and the message goes out.
TEST_F(WhatsappOnX11, UnderAWindowManagerAMinimisedClientIsRestoredAndGetsTheMessage) {
  start(Language::English);
  run_window_manager();
  run_client();
  TestWindow other(x_, TAVLO_X11_TEST_WINDOW);
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(client_->command("iconify", "iconified"));
  speak("kobu whatsapp see you soon");
  EXPECT_EQ(call("confirm_pending_whatsapp", Json{{"toPhone", "555 0100"}, {"body", "see you soon"}}), "ok null");
  EXPECT_EQ(sent_by_client(), std::vector<std::string>{"see you soon"});
  EXPECT_EQ(whatsapp_sent(), 1u);
}

TEST_F(WhatsappOnX11, ADraftAlreadyInTheChatIsNeverSent) {
  start(Language::English);
  run_client({"--draft", "half-written reply"});
  speak("kobu whatsapp see you soon");
  auto statuses = overlay_events("already has a draft");
  ASSERT_TRUE(statuses.opened());
  const std::string text = "WhatsApp already has a draft in this chat — send or clear it first";
  EXPECT_EQ(call("confirm_pending_whatsapp", Json{{"toPhone", "555 0100"}, {"body", "see you soon"}}),
            "error " + core::json::compact(Json(text)));
  EXPECT_NE(statuses.text().find("\"text\":\"Error: " + text + "\",\"ok\":false"), std::string::npos);
  EXPECT_TRUE(sent_by_client().empty());
  EXPECT_EQ(log(), std::vector<std::string>{"[kobu] whatsapp delivery failed: " + text});
  EXPECT_EQ(whatsapp_sent(), 0u);
  // The card is still there to confirm again.
  EXPECT_EQ(call("discard_pending_whatsapp"), "ok true");
}

TEST_F(WhatsappOnX11, AFieldThatKeepsTheMessageAfterReturnIsNotCountedAsSent) {
  start(Language::Spanish);
  run_client({"--keep"});
  speak("kobu whatsapp hola");
  const std::string text = "no se pudo confirmar que el mensaje se envió";
  EXPECT_EQ(call("confirm_pending_whatsapp", Json{{"toPhone", "555"}, {"body", "hola"}}),
            "error " + core::json::compact(Json(text)));
  // Return did reach the client; the field just never changed within the 2 s.
  EXPECT_EQ(sent_by_client(), std::vector<std::string>{"hola"});
  EXPECT_EQ(log(), std::vector<std::string>{"[kobu] whatsapp delivery failed: " + text});
  EXPECT_EQ(whatsapp_sent(), 0u);
  EXPECT_EQ(call("discard_pending_whatsapp"), "ok true");
}

TEST_F(WhatsappOnX11, WithoutAClientWindowTheBudgetRunsOutOnTheApplicationsClock) {
  start(Language::English, /*stepping=*/true);
  speak("kobu whatsapp see you soon");
  const std::string text = "WhatsApp doesn't appear to be running";
  EXPECT_EQ(call("confirm_pending_whatsapp", Json{{"toPhone", "555"}, {"body", "see you soon"}}),
            "error " + core::json::compact(Json(text)));
  // The link went out; then the display was searched every 120 ms for 25 s of the clock.
  EXPECT_EQ(opener_->links(), std::vector<std::string>{"whatsapp://send?phone=555&text=see%20you%20soon"});
  EXPECT_GE(steps_->slept(), 25s);
  EXPECT_LT(steps_->slept(), 25s + 120ms);
  for (const auto d : steps_->sleeps()) EXPECT_EQ(d, 120ms);
  EXPECT_EQ(log(), std::vector<std::string>{"[kobu] whatsapp delivery failed: " + text});
  EXPECT_EQ(call("discard_pending_whatsapp"), "ok true");
}

}  // namespace
}  // namespace tavlo::test

int main(int argc, char** argv) {
  if (auto rc = tavlo::test::x11::rerun_in_private_session(argc, argv, tavlo::test::kSessionEnv)) return *rc;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
