#include "app/shell/desktop/web_view.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/base/panic.h"
#include "app/runtime/runtime.h"
#include "app/shell/desktop/desktop_shell.h"
#include "app/shell/desktop/page_bridge.h"

namespace tavlo::app::shell::desktop {

namespace {

struct Guard {
  std::string base;
};

void refuse(WebKitPolicyDecision* decision, const char* what, const char* uri) {
  webkit_policy_decision_ignore(decision);
  runtime::log_line(std::string("[kobu] ") + what + " refused: " + (uri ? uri : ""));
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  const auto* guard = static_cast<const Guard*>(data);
  gboolean handled = FALSE;
  base::run_guarded(base::PanicScope::EndProcess, [&] {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return;  // responses: WebKit's own rule (show what it can, download nothing)
    handled = TRUE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      refuse(decision, "new window", uri);
    } else if (uri && navigation_allowed(guard->base, uri)) {
      webkit_policy_decision_use(decision);
    } else {
      refuse(decision, "navigation", uri);
    }
  });
  return handled;
}

// One context for both views, so they share one local storage. Its website data lives in
// the folder the options name, which outlives the process.
WebKitWebContext* shared_context(const std::filesystem::path& data_dir) {
  static WebKitWebContext* context = nullptr;
  if (context) return context;
  if (data_dir.empty()) {
    context = webkit_web_context_get_default();
  } else {
    const std::string cache = (data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  // The views only ever load the bridge on 127.0.0.1. A proxy from the environment
  // (http_proxy without a no_proxy for loopback is common) would carry those requests to
  // another host, and the windows would show its error page instead of ours.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  return context;
}

}  // namespace

GtkWidget* make_bridge_view(const DesktopOptions& bridge, std::string_view label,
                            std::string_view asset, bool transparent) {
  WebKitWebContext* context = shared_context(bridge.web_data_dir);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(label, bridge.token, bridge.base_url);
  // URL patterns carry no port; the script checks the whole origin itself.
  const char* const allowed[] = {"http://127.0.0.1/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
#ifdef TAVLO_TEST_HOOKS
  // Tests of the real executable reach the hub page's own storage through a script of theirs.
  if (const char* probe = std::getenv("TAVLO_TEST_HUB_SCRIPT"); probe && *probe && label == "main") {
    WebKitUserScript* extra = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allowed, nullptr);
    webkit_user_content_manager_add_script(content, extra);
    webkit_user_script_unref(extra);
  }
#endif

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  auto* guard = new Guard{bridge.base_url};
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_policy), guard,
                        [](gpointer data, GClosure*) { delete static_cast<Guard*>(data); },
                        GConnectFlags{});
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  const std::string uri = bridge.base_url + "/" + std::string(asset);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  return view;
}

}  // namespace tavlo::app::shell::desktop
