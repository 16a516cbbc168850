// The language, restart, launch-at-login, provider-page, hub-navigation and overlay-size
// commands over fakes: what each hands to the opener, the window shell, the event sink, the
// launch-at-login service and the process launcher, and what it answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/events.h"
#include "app/settings/settings_hooks.h"
#include "tests/unit/app/shell/commands/shell_command_harness.h"

namespace tavlo::app::shell {
namespace {

using core::json::Json;
using core::settings::Language;
using platform::OpenError;
using platform::fake::RecordingOpener;
using Target = RecordingOpener::Call;
using test_support::ShellCommandTest;

// Builds the recorded opener call for opening an address, the form every page command is expected
// to produce.
Target target(std::string url) { return {Target::Kind::Target, std::move(url)}; }

// ---- provider pages

struct PageCase {
  const char* name;
  const char* command;
  const char* provider;  // null: the command takes no provider
  Language language;
  // The exact address the opener must receive.
  const char* url;
};

// Lets gtest print a case as command and provider instead of raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.command << " " << (c.provider ? c.provider : ""); }

class ProviderPages : public ShellCommandTest, public testing::WithParamInterface<PageCase> {};

// The language is stored first, because some documentation addresses depend on it. The provider
// key is added only when the case names one.
TEST_P(ProviderPages, OpenTheirAddressAndAnswerNull) {
  const auto& c = GetParam();
  hotkey::imp::store_language(c.language);
  Json args = Json::object();
  if (c.provider) args["provider"] = c.provider;
  EXPECT_EQ(answer(c.command, args), "null");
  EXPECT_EQ(opener_->calls(), std::vector<Target>{target(c.url)});
  // A successful open writes nothing to the log.
  EXPECT_TRUE(log().empty());
}

// Short aliases that keep the table rows readable.
constexpr auto En = Language::English;
constexpr auto Es = Language::Spanish;

// Only the documentation rows vary by language, and one provider's documentation gives the same
// address for both. The other rows pass either language and expect one fixed address. Each row's
// name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, ProviderPages,
    testing::Values(
        PageCase{"KeyAnthropic", "open_cloud_provider_key_page", "anthropic", En, "https://console.anthropic.com/settings/keys"},
        PageCase{"KeyOpenAi", "open_cloud_provider_key_page", "open_ai", En, "https://platform.openai.com/api-keys"},
        PageCase{"KeyGemini", "open_cloud_provider_key_page", "gemini", Es, "https://aistudio.google.com/apikey"},
        PageCase{"AccountAnthropic", "open_cloud_provider_account_page", "anthropic", En, "https://platform.claude.com/"},
        PageCase{"AccountOpenAi", "open_cloud_provider_account_page", "open_ai", Es, "https://platform.openai.com/"},
        PageCase{"AccountGemini", "open_cloud_provider_account_page", "gemini", En, "https://aistudio.google.com/"},
        PageCase{"DocsAnthropicEnglish", "open_cloud_provider_docs", "anthropic", En, "https://platform.claude.com/docs/en/get-started"},
        PageCase{"DocsAnthropicSpanish", "open_cloud_provider_docs", "anthropic", Es, "https://platform.claude.com/docs/es/get-started"},
        PageCase{"DocsOpenAiEnglish", "open_cloud_provider_docs", "open_ai", En, "https://platform.openai.com/docs/quickstart"},
        PageCase{"DocsOpenAiSpanish", "open_cloud_provider_docs", "open_ai", Es, "https://platform.openai.com/docs/quickstart"},
        PageCase{"DocsGeminiEnglish", "open_cloud_provider_docs", "gemini", En, "https://ai.google.dev/gemini-api/docs/api-key"},
        PageCase{"DocsGeminiSpanish", "open_cloud_provider_docs", "gemini", Es, "https://ai.google.dev/gemini-api/docs/api-key?hl=es"},
        PageCase{"GeminiRateLimits", "open_gemini_rate_limits", nullptr, Es, "https://aistudio.google.com/rate-limit"},
        PageCase{"OpenAiUsage", "open_openai_usage", nullptr, En, "https://platform.openai.com/usage"},
        PageCase{"AnthropicUsage", "open_anthropic_usage", nullptr, Es, "https://platform.claude.com/usage"}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// "openai" is not an accepted provider name and a missing provider is rejected. Only the one-key
// object form opens a page, so three commands give three opener calls.
TEST_F(ShellCommandTest, ProviderPagesTakeOnlyProviderNames) {
  for (const char* command : {"open_cloud_provider_key_page", "open_cloud_provider_account_page", "open_cloud_provider_docs"}) {
    EXPECT_FALSE(call(command, Json{{"provider", "openai"}})) << command;
    EXPECT_FALSE(call(command, Json::object())) << command;
    // The one-key object form of a provider name is a provider name.
    EXPECT_EQ(answer(command, Json{{"provider", Json{{"open_ai", nullptr}}}}), "null") << command;
  }
  EXPECT_EQ(opener_->calls().size(), 3u);
}

// ---- failures of the page openers: a line on the log, null to the caller

struct FailureCase {
  const char* name;
  const char* command;
  const char* provider;
  Language language;
  OpenError error;
  // The single log line expected after the failure.
  const char* line;
};

// Lets gtest print a failing case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PageFailures : public ShellCommandTest, public testing::WithParamInterface<FailureCase> {};

// The page command still answers null when the opener fails. Exactly one line, built from the
// address or label and the error, goes to the log.
TEST_P(PageFailures, AreLoggedAndStillAnswerNull) {
  const auto& c = GetParam();
  hotkey::imp::store_language(c.language);
  // Every address open from now on fails with the case's error.
  opener_->fail_targets(c.error);
  Json args = Json::object();
  if (c.provider) args["provider"] = c.provider;
  EXPECT_EQ(answer(c.command, args), "null");
  EXPECT_EQ(log(), std::vector<std::string>{c.line});
}

// A Failed error is logged as a localised "open failed" prefix plus its text. A NotStarted error
// is logged as its text alone, as the table below shows.
const OpenError kRefused{OpenError::Kind::Failed, "no handler for https", 4};
const OpenError kMissing{OpenError::Kind::NotStarted, "No such file or directory", 0};

// Address commands name the address in the log line. Commands without a provider name a label
// instead, and the Spanish row shows the prefix follows the stored language.
INSTANTIATE_TEST_SUITE_P(
    Table, PageFailures,
    testing::Values(
        FailureCase{"KeyPageEnglish", "open_cloud_provider_key_page", "gemini", En, kRefused,
                    "[kobu] couldn't open https://aistudio.google.com/apikey: open failed: no handler for https"},
        FailureCase{"DocsSpanish", "open_cloud_provider_docs", "anthropic", Es, kRefused,
                    "[kobu] couldn't open https://platform.claude.com/docs/es/get-started: no se pudo abrir: no handler for https"},
        FailureCase{"AccountNotStarted", "open_cloud_provider_account_page", "open_ai", En, kMissing,
                    "[kobu] couldn't open https://platform.openai.com/: No such file or directory"},
        FailureCase{"GeminiRateLimits", "open_gemini_rate_limits", nullptr, En, kRefused,
                    "[kobu] couldn't open Gemini rate limits: open failed: no handler for https"},
        FailureCase{"OpenAiUsage", "open_openai_usage", nullptr, Es, kMissing,
                    "[kobu] couldn't open OpenAI usage: No such file or directory"},
        FailureCase{"AnthropicUsage", "open_anthropic_usage", nullptr, En, kRefused,
                    "[kobu] couldn't open Anthropic usage: open failed: no handler for https"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// With no opener in the runtime, the command still answers null and logs one failure line whose
// tail is not checked.
TEST_F(ShellCommandTest, PagesWithoutAnOpenerAreLoggedFailures) {
  auto s = services();
  s.opener = nullptr;
  // The scoped runtime replaces the fixture's services until the end of the test.
  runtime::ScopedRuntime bare(std::move(s));
  EXPECT_EQ(answer("open_openai_usage"), "null");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].rfind("[kobu] couldn't open OpenAI usage: ", 0), 0u) << log()[0];
}

// ---- the language

TEST_F(ShellCommandTest, LanguageIsSpanishUntilChosen) {
  // Before any choice the answer is Spanish. English stored inside the inner runtime does not
  // outlive its scope, so storing Spanish afterwards takes effect.
  EXPECT_EQ(answer("get_language"), "\"spanish\"");
  {
    runtime::ScopedRuntime english(services());
    hotkey::imp::store_language(Language::English);
    EXPECT_EQ(answer("get_language"), "\"english\"");
  }
  hotkey::imp::store_language(Language::Spanish);
  EXPECT_EQ(answer("get_language"), "\"spanish\"");
}

// ---- restart

// The entries of `env` that set `name`.
std::vector<std::string> entries_of(const std::vector<std::string>& env, const std::string& name) {
  std::vector<std::string> out;
  std::copy_if(env.begin(), env.end(), std::back_inserter(out),
               [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  return out;
}

struct RestartCase {
  const char* name;
  Json override_value;  // discarded: the key is left out
  // The override entries expected in the child's environment. Empty means none at all.
  std::vector<std::string> expected_override;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class Restart : public ShellCommandTest, public testing::WithParamInterface<RestartCase> {
 protected:
  void SetUp() override {
    // The current process was itself started with an override, which must not leak through.
    ::setenv("TAVLO_LANGUAGE_OVERRIDE", "es", 1);
    ::setenv("TAVLO_RESTART_MARKER", "kept", 1);
    // Nor may the process this one replaced in its own turn.
    ::setenv("TAVLO_REPLACES_PID", "1", 1);
  }
  // Unset so the variables do not reach later tests in this process.
  void TearDown() override {
    ::unsetenv("TAVLO_LANGUAGE_OVERRIDE");
    ::unsetenv("TAVLO_RESTART_MARKER");
    ::unsetenv("TAVLO_REPLACES_PID");
  }
};

// The child is the executable at the fixed path with no arguments and shared output. The inherited
// override is replaced by the requested one, other variables pass through, and the replaced-pid
// variable becomes this process's id. The window shell is then asked to exit with code 0.
TEST_P(Restart, StartsOurExecutableWithTheOverrideThenAsksToExit) {
  const auto& c = GetParam();
  Json args = Json::object();
  // A discarded value marks the case that omits the key entirely.
  if (!c.override_value.is_discarded()) args["languageOverride"] = c.override_value;
  EXPECT_EQ(answer("restart_app", args), "null");

  const auto launches = launcher_.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].program, "/opt/tavlo/bin/tavlo");
  EXPECT_TRUE(launches[0].args.empty());
  EXPECT_TRUE(launches[0].share_output);
  EXPECT_EQ(entries_of(launches[0].env, "TAVLO_LANGUAGE_OVERRIDE"), c.expected_override);
  EXPECT_EQ(entries_of(launches[0].env, "TAVLO_RESTART_MARKER"), std::vector<std::string>{"TAVLO_RESTART_MARKER=kept"});
  // The new instance waits for this one to end before it reads a store.
  EXPECT_EQ(entries_of(launches[0].env, "TAVLO_REPLACES_PID"),
            std::vector<std::string>{"TAVLO_REPLACES_PID=" + std::to_string(::getpid())});
  EXPECT_EQ(windows_->calls(), std::vector<std::string>{"request_exit 0"});
}

// "english" becomes "en" and "spanish" becomes "es". The one-key object form counts as the name,
// and null or an absent key drops the override.
INSTANTIATE_TEST_SUITE_P(
    Table, Restart,
    testing::Values(RestartCase{"English", "english", {"TAVLO_LANGUAGE_OVERRIDE=en"}},
                    RestartCase{"Spanish", "spanish", {"TAVLO_LANGUAGE_OVERRIDE=es"}},
                    RestartCase{"SpanishAsAnObject", Json{{"spanish", nullptr}}, {"TAVLO_LANGUAGE_OVERRIDE=es"}},
                    RestartCase{"Null", nullptr, {}},
                    RestartCase{"Absent", Json(Json::value_t::discarded), {}}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// An unknown language is rejected before any launch. A failed launch is still recorded once, a
// failure to locate the executable records none, and no failure asks the window shell to exit.
TEST_F(ShellCommandTest, RestartFailuresAreRejectedAndTheApplicationStays) {
  EXPECT_EQ(answer("restart_app", Json{{"languageOverride", "french"}}).rfind("rejected: ", 0), 0u);
  EXPECT_TRUE(launcher_.launches().empty());

  launcher_.fail("/opt/tavlo/bin/tavlo", "fork: Resource temporarily unavailable");
  EXPECT_EQ(answer("restart_app"), "rejected: \"failed to restart Tavlo: fork: Resource temporarily unavailable\"");
  EXPECT_EQ(launcher_.launches().size(), 1u);

  launcher_.fail_locating("/proc/self/exe: No such file or directory");
  EXPECT_EQ(answer("restart_app", Json{{"languageOverride", "english"}}),
            "rejected: \"failed to locate executable: /proc/self/exe: No such file or directory\"");
  EXPECT_EQ(launcher_.launches().size(), 1u);
  EXPECT_TRUE(windows_->calls().empty());
}

// A process started headless comes back headless, whatever display the environment names.
TEST_F(ShellCommandTest, ARelaunchComesBackInTheModeItRanIn) {
  // The launcher is built with the mode's arguments, and the relaunch must pass them back
  // unchanged: "--headless" or nothing.
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
    test_support::RecordingLauncher launcher;
    install_process_launcher(launcher.launcher(mode));
    EXPECT_EQ(answer("restart_app"), "null");
    ASSERT_EQ(launcher.launches().size(), 1u);
    EXPECT_EQ(launcher.launches()[0].args, mode);
  }
}

// Without a window shell the new process is still started and nothing is asked to exit.
TEST_F(ShellCommandTest, RestartWithoutAWindowShellOnlyStartsTheNewProcess) {
  auto s = services();
  s.windows = nullptr;
  runtime::ScopedRuntime headless(std::move(s));
  install_process_launcher(launcher_.launcher());
  EXPECT_EQ(answer("restart_app"), "null");
  EXPECT_EQ(launcher_.launches().size(), 1u);

  // And a runtime without a launcher starts nothing at all.
  runtime::ScopedRuntime bare(services());
  // The bare runtime has no launcher installed, so the command is rejected as unable to locate the
  // executable and the launch count stays at one.
  EXPECT_EQ(answer("restart_app").rfind("rejected: \"failed to locate executable: ", 0), 0u);
  EXPECT_EQ(launcher_.launches().size(), 1u);
  EXPECT_TRUE(windows_->calls().empty());
}

// ---- launch at login

TEST_F(ShellCommandTest, AutostartToggleAndQuery) {
  // The service starts off. Each accepted toggle is recorded in order, and a non-boolean "enabled"
  // is rejected before reaching it.
  EXPECT_EQ(answer("get_autostart_enabled"), "false");
  EXPECT_EQ(answer("set_autostart_enabled", Json{{"enabled", true}}), "null");
  EXPECT_EQ(answer("get_autostart_enabled"), "true");
  EXPECT_EQ(answer("set_autostart_enabled", Json{{"enabled", false}}), "null");
  EXPECT_EQ(answer("get_autostart_enabled"), "false");
  EXPECT_EQ(autostart_->toggles(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(call("set_autostart_enabled", Json{{"enabled", "yes"}}));
  EXPECT_EQ(autostart_->toggles().size(), 2u);
  EXPECT_TRUE(log().empty());

  // A failing toggle still answers null, and its message is logged with the autostart prefix.
  autostart_->fail_toggles("cannot write /x/autostart/com.tavlo.tavlo.desktop: Permission denied");
  EXPECT_EQ(answer("set_autostart_enabled", Json{{"enabled", true}}), "null");
  EXPECT_EQ(log(), std::vector<std::string>{
                       "[kobu] autostart toggle failed: cannot write /x/autostart/com.tavlo.tavlo.desktop: Permission denied"});

  autostart_->fail_queries("unreadable");
  // A failing query reads as off.
  EXPECT_EQ(answer("get_autostart_enabled"), "false");
}

// With no autostart service, queries read false and a toggle answers null but logs a failure.
TEST_F(ShellCommandTest, AutostartWithoutTheServiceIsOffAndCannotBeToggled) {
  auto s = services();
  s.autostart = nullptr;
  runtime::ScopedRuntime bare(std::move(s));
  EXPECT_EQ(answer("get_autostart_enabled"), "false");
  EXPECT_EQ(answer("set_autostart_enabled", Json{{"enabled", true}}), "null");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].rfind("[kobu] autostart toggle failed: ", 0), 0u);
}

// ---- the hub and the overlay

struct HubCase {
  const char* name;
  const char* command;
  Json args;
  const char* event;  // null: none
  // The expected payload as compact JSON text, compared with the sent payload.
  const char* payload;
};

void PrintTo(const HubCase& c, std::ostream* os) { *os << c.name; }

class HubNavigation : public ShellCommandTest, public testing::WithParamInterface<HubCase> {};

// events_when_shown starts at 99, so a show callback that never runs fails the zero check. Zero
// proves the hub was shown before any event was sent.
TEST_P(HubNavigation, ShowsTheHubThenSendsItWhereToGo) {
  const auto& c = GetParam();
  std::size_t events_when_shown = 99;
  windows_->on_show([&] { events_when_shown = events_->events().size(); });
  EXPECT_EQ(answer(c.command, c.args), "null");
  EXPECT_EQ(windows_->calls(), std::vector<std::string>{"show_main_window"});
  EXPECT_EQ(events_when_shown, 0u);
  const auto events = events_->events();
  if (!c.event) {
    EXPECT_TRUE(events.empty());
    return;
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].event, c.event);
  EXPECT_EQ(core::json::compact(events[0].payload), c.payload);
}

// Missing keys and explicit nulls both give null tag and query. The payload lists tag before query
// whatever order the arguments used, and open_hub sends no event.
INSTANTIATE_TEST_SUITE_P(
    Table, HubNavigation,
    testing::Values(
        HubCase{"OpenHub", "open_hub", Json::object(), nullptr, ""},
        HubCase{"HistoryWithoutKeys", "open_hub_at_history", Json::object(), "kobu://hub/open-history",
                R"({"tag":null,"query":null})"},
        HubCase{"HistoryWithNulls", "open_hub_at_history", Json{{"tag", nullptr}, {"query", nullptr}},
                "kobu://hub/open-history", R"({"tag":null,"query":null})"},
        HubCase{"HistoryWithBoth", "open_hub_at_history", Json{{"query", "budget"}, {"tag", "work"}},
                "kobu://hub/open-history", R"({"tag":"work","query":"budget"})"},
        HubCase{"Page", "open_hub_at_page", Json{{"page", "reminders"}}, "kobu://hub/open-page",
                R"({"page":"reminders"})"}),
    [](const testing::TestParamInfo<HubCase>& info) { return std::string(info.param.name); });

// Bad keys are rejected before the window is shown. With delivery off, the hub is still shown and
// the answer is null.
TEST_F(ShellCommandTest, HubNavigationSurvivesAMissingWindowOrEventAndRejectsBadKeys) {
  EXPECT_FALSE(call("open_hub_at_page", Json::object()));
  EXPECT_FALSE(call("open_hub_at_history", Json{{"tag", 5}}));
  EXPECT_TRUE(windows_->calls().empty());

  events_->set_delivering(false);
  EXPECT_EQ(answer("open_hub_at_page", Json{{"page", "cloud"}}), "null");
  EXPECT_EQ(windows_->calls(), std::vector<std::string>{"show_main_window"});

  auto s = services();
  s.windows = nullptr;
  runtime::ScopedRuntime headless(std::move(s));
  EXPECT_EQ(answer("open_hub_at_page", Json{{"page", "tasks"}}), "null");
  EXPECT_EQ(answer("open_hub"), "null");
  // open_hub sends no event, so the two counted are the page requests, including the one made
  // while delivery was off.
  EXPECT_EQ(events_->named(event::kOpenPage).size(), 2u);
}

// A fractional width is passed through as 320.5. A missing height or a non-numeric width is
// rejected without reaching the window shell, and without a shell both commands still answer null.
TEST_F(ShellCommandTest, ResizeAndReleaseReachTheOverlayWhenThereIsOne) {
  EXPECT_EQ(answer("resize_overlay", Json{{"width", 320.5}, {"height", 48}}), "null");
  EXPECT_FALSE(call("resize_overlay", Json{{"width", 320}}));
  EXPECT_FALSE(call("resize_overlay", Json{{"width", "wide"}, {"height", 48}}));
  EXPECT_EQ(answer("release_overlay_keyboard"), "null");
  EXPECT_EQ(windows_->calls(), (std::vector<std::string>{"position_overlay 320.5x48", "release_overlay_keyboard"}));

  auto s = services();
  s.windows = nullptr;
  runtime::ScopedRuntime headless(std::move(s));
  EXPECT_EQ(answer("resize_overlay", Json{{"width", 100}, {"height", 100}}), "null");
  EXPECT_EQ(answer("release_overlay_keyboard"), "null");
}

}  // namespace
}  // namespace tavlo::app::shell
