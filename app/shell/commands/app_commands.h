// The shell's commands around the edges of the windows' work: the interface language and a
// restart into another one (get_language, restart_app), launch at login
// (set_autostart_enabled, get_autostart_enabled), the cloud providers' web pages
// (open_cloud_provider_key_page, open_cloud_provider_account_page, open_cloud_provider_docs,
// open_gemini_rate_limits, open_openai_usage, open_anthropic_usage), bringing the hub forward
// at a page or a history view (open_hub, open_hub_at_history, open_hub_at_page), and the
// overlay's size (resize_overlay).
//
// On Linux, restart_app starts our own executable (/proc/self/exe) again, with no arguments
// and our environment with TAVLO_LANGUAGE_OVERRIDE set or removed, through the shell's process
// launcher; without a window shell (tests) nothing asks the process to end. Launch at login is
// the runtime's autostart service (an XDG autostart entry on the desktop); without one the
// toggle fails like any other failure and the query answers false.
#pragma once

#include <optional>
#include <string>

#include "app/bridge/registry/registry.h"
#include "core/settings/settings.h"

namespace tavlo::app::shell {

void register_app_commands(bridge::CommandRegistry& registry);

enum class ProviderPage { Key, Account, Docs };

// The address of a provider's page; the documentation depends on the language.
std::string provider_page_url(ProviderPage page, core::settings::CloudProviderKind provider, bool spanish);

inline constexpr const char* kGeminiRateLimitsUrl = "https://aistudio.google.com/rate-limit";
inline constexpr const char* kOpenAiUsageUrl = "https://platform.openai.com/usage";
inline constexpr const char* kAnthropicUsageUrl = "https://platform.claude.com/usage";

}  // namespace tavlo::app::shell
