/*
 * Implements the shell's edge commands by looking up the optional runtime services (windows,
 * events, autostart) on each call and skipping any that are absent. The page openers build
 * provider addresses from fixed hosts and paths, and they log failures instead of returning them.
 * restart_app asks the installed process launcher for the executable and for a detached start with
 * an adjusted environment. Only after that start succeeds does it ask the window shell to exit
 * with code 0. It is the only handler here that rejects; the others answer null, a language name
 * or a boolean.
 */
#include "app/shell/commands/app_commands.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "app/base/events.h"
#include "app/dispatch/open.h"
#include "app/settings/settings_hooks.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/process_launch.h"
#include "platform/linux/process.h"

namespace tavlo::app::shell {

using bridge::Call;
using bridge::Reply;
using core::json::Json;
using core::settings::CloudProviderKind;
using core::settings::Language;

namespace {

constexpr std::string_view kAnthropicConsole = "https://console.anthropic.com";
constexpr std::string_view kAnthropicPlatform = "https://platform.claude.com";
constexpr std::string_view kOpenAiPlatform = "https://platform.openai.com";
constexpr std::string_view kAiStudio = "https://aistudio.google.com";
constexpr std::string_view kGeminiDocs = "https://ai.google.dev";

constexpr std::string_view kLanguageOverride = "TAVLO_LANGUAGE_OVERRIDE";

// Plain concatenation, so the path must carry its own leading slash, as in join(kOpenAiPlatform,
// "/api-keys").
std::string join(std::string_view host, std::string_view path) { return std::string(host) + std::string(path); }

// Page openers report a failure on the log only; the caller gets null either way.
void open_page(const std::string& url, std::string_view failure_prefix) {
  // The interface language is passed through to open_url, and a failed open only adds its error
  // text to the given prefix.
  if (auto opened = dispatch::open_url(url, hotkey::imp::is_spanish()); !opened)
    runtime::log_line(std::string(failure_prefix) + opened.error());
}

// The default prefix embeds the address itself, so the log line reads the prefix, the address, a
// colon and then the error text.
void open_page(const std::string& url) { open_page(url, "[kobu] couldn't open " + url + ": "); }

// Our environment with the language override set to `language`, or without it, naming this
// process as the one the new instance replaces.
std::vector<std::string> restart_environment(std::optional<Language> language) {
  std::vector<std::string> env;
  const std::string prefix = std::string(kLanguageOverride) + "=";
  const std::string replaces = std::string(kReplacedInstanceVariable) + "=";
  // Both variables are dropped from the inherited environment first, so each appears at most once
  // even when this process was itself started by a relaunch that set them.
  for (auto& entry : platform::current_environment())
    if (!entry.starts_with(prefix) && !entry.starts_with(replaces)) env.push_back(std::move(entry));
  // With no language the override is left out altogether. Spanish maps to "es" and any other
  // language to "en".
  if (language) env.push_back(prefix + (*language == Language::Spanish ? "es" : "en"));
  // This is our own pid, which the new instance reads back through take_replaced_instance.
  env.push_back(replaces + std::to_string(::getpid()));
  return env;
}

Reply restart_app(const Call& call) {
  const auto language = call.args.optional<Language>("languageOverride");
  const auto launcher = process_launcher();
  // A launcher without locate_executable is turned into the same failure as a lookup that fails,
  // so both cases reject with one message.
  auto executable = launcher.locate_executable
                        ? launcher.locate_executable()
                        : core::Result<std::filesystem::path>(core::Err("the executable cannot be located here"));
  if (!executable) return bridge::reject("failed to locate executable: " + executable.error());
  // A launcher without start rejects here, before any environment is built.
  if (!launcher.start) return bridge::reject("failed to restart Tavlo: no program can be started here");
  // The new instance starts with the launcher's relaunch arguments, so it runs in the same mode as
  // this one.
  const platform::Launch launch{executable->string(), launcher.relaunch_arguments, restart_environment(language), true};
  if (auto started = launcher.start(launch); !started)
    return bridge::reject("failed to restart Tavlo: " + started.error());
  // Exit is requested only after the new process has started. If the start failed, this instance
  // keeps running.
  if (const auto windows = runtime::current().services().windows) windows->request_exit(0);
  return Json(nullptr);
}

// Shows the hub, then tells it where to go: the window exists and is visible when the event
// arrives. A window that misses the event stays where it was.
void show_hub_and_send(std::string_view event, const Json& payload) {
  const auto& services = runtime::current().services();
  if (services.windows) services.windows->show_main_window();
  // Without an event sink the hub is still shown but not moved to the place. The result of emit is
  // ignored.
  if (services.events) (void)services.events->emit(base::Window::Main, event, payload);
}

// An absent tag or query becomes JSON null rather than an empty string, so absence stays
// distinguishable from an empty filter.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Each page and provider pair has a fixed host and path. Only the Docs pages vary with the
// language: Anthropic docs are kAnthropicPlatform plus /docs/es/get-started when spanish is true,
// and /docs/en/get-started otherwise.
std::string provider_page_url(ProviderPage page, CloudProviderKind provider, bool spanish) {
  switch (page) {
    case ProviderPage::Key:
      switch (provider) {
        case CloudProviderKind::Anthropic: return join(kAnthropicConsole, "/settings/keys");
        case CloudProviderKind::OpenAi: return join(kOpenAiPlatform, "/api-keys");
        case CloudProviderKind::Gemini: return join(kAiStudio, "/apikey");
      }
      break;
    case ProviderPage::Account:
      switch (provider) {
        case CloudProviderKind::Anthropic: return join(kAnthropicPlatform, "/");
        case CloudProviderKind::OpenAi: return join(kOpenAiPlatform, "/");
        case CloudProviderKind::Gemini: return join(kAiStudio, "/");
      }
      break;
    case ProviderPage::Docs:
      switch (provider) {
        case CloudProviderKind::Anthropic:
          return join(kAnthropicPlatform, spanish ? "/docs/es/get-started" : "/docs/en/get-started");
        case CloudProviderKind::OpenAi: return join(kOpenAiPlatform, "/docs/quickstart");
        case CloudProviderKind::Gemini:
          return join(kGeminiDocs, spanish ? "/gemini-api/docs/api-key?hl=es" : "/gemini-api/docs/api-key");
      }
      break;
  }
  // This is reached only for an enum value outside the listed cases, and the caller then gets an
  // empty string.
  return {};
}

void register_app_commands(bridge::CommandRegistry& d) {
  // Any language other than English answers "spanish".
  d.register_handler("get_language", [](const Call&) -> Reply {
    return Json(hotkey::imp::chosen_language() == Language::English ? "english" : "spanish");
  });

  d.register_handler("restart_app", restart_app);

  d.register_handler("set_autostart_enabled", [](const Call& call) -> Reply {
    // An unavailable or failed toggle is only logged. The caller gets null either way and can
    // query get_autostart_enabled for the actual state.
    const bool enabled = call.args.get<bool>("enabled");
    const auto autostart = runtime::current().services().autostart;
    const auto done = autostart ? autostart->set_enabled(enabled)
                                : core::Status(core::Err("launch at login is not available here"));
    if (!done) runtime::log_line("[kobu] autostart toggle failed: " + done.error());
    return Json(nullptr);
  });

  d.register_handler("get_autostart_enabled", [](const Call&) -> Reply {
    const auto autostart = runtime::current().services().autostart;
    // A failed is_enabled query counts as disabled, the same as having no autostart service.
    return Json(autostart ? autostart->is_enabled().value_or(false) : false);
  });

  d.register_handler("open_hub", [](const Call&) -> Reply {
    if (const auto windows = runtime::current().services().windows) windows->show_main_window();
    return Json(nullptr);
  });

  d.register_handler("open_hub_at_history", [](const Call& call) -> Reply {
    const auto tag = call.args.optional<std::string>("tag");
    const auto query = call.args.optional<std::string>("query");
    show_hub_and_send(event::kOpenHistory, Json{{"tag", optional_text(tag)}, {"query", optional_text(query)}});
    return Json(nullptr);
  });

  d.register_handler("open_hub_at_page", [](const Call& call) -> Reply {
    // The page name is forwarded as given, with no check here.
    const auto page = call.args.get<std::string>("page");
    show_hub_and_send(event::kOpenPage, Json{{"page", page}});
    return Json(nullptr);
  });

  // There is one handler per page kind. Each lambda captures its page by value, so the three
  // commands differ only in which page they open.
  for (const auto& [name, page] : {std::pair{"open_cloud_provider_key_page", ProviderPage::Key},
                                   std::pair{"open_cloud_provider_account_page", ProviderPage::Account},
                                   std::pair{"open_cloud_provider_docs", ProviderPage::Docs}}) {
    d.register_handler(name, [page](const Call& call) -> Reply {
      const auto provider = call.args.get<CloudProviderKind>("provider");
      // The language is read at call time, so a language change affects the next documentation
      // link without re-registering the handler.
      open_page(provider_page_url(page, provider, hotkey::imp::is_spanish()));
      return Json(nullptr);
    });
  }

  d.register_handler("open_gemini_rate_limits", [](const Call&) -> Reply {
    // These usage pages have one address for every language, and a failure is logged under a fixed
    // prefix that names the page.
    open_page(kGeminiRateLimitsUrl, "[kobu] couldn't open Gemini rate limits: ");
    return Json(nullptr);
  });

  d.register_handler("open_openai_usage", [](const Call&) -> Reply {
    open_page(kOpenAiUsageUrl, "[kobu] couldn't open OpenAI usage: ");
    return Json(nullptr);
  });

  d.register_handler("open_anthropic_usage", [](const Call&) -> Reply {
    open_page(kAnthropicUsageUrl, "[kobu] couldn't open Anthropic usage: ");
    return Json(nullptr);
  });

  d.register_handler("release_overlay_keyboard", [](const Call&) -> Reply {
    if (const auto windows = runtime::current().services().windows) windows->release_overlay_keyboard();
    return Json(nullptr);
  });

  // Both overlay commands do nothing without a window service. The width and height go to
  // position_overlay exactly as given.
  d.register_handler("resize_overlay", [](const Call& call) -> Reply {
    const double width = call.args.get<double>("width");
    const double height = call.args.get<double>("height");
    if (const auto windows = runtime::current().services().windows) windows->position_overlay(width, height);
    return Json(nullptr);
  });
}

}  // namespace tavlo::app::shell
