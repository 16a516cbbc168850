// A web view of one of the bridge's pages, for the desktop shell's own windows: the bridge
// global injected at document start, navigation held to the bridge's origin (see
// page_bridge.h). Internal to the desktop shell.
#pragma once

#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace tavlo::app::shell::desktop {

struct DesktopOptions;

// A new (floating-reference) WebKitWebView loading `<base_url>/<asset>` for the window
// `label`; `transparent` clears the page's default white background.
GtkWidget* make_bridge_view(const DesktopOptions& bridge, std::string_view label,
                            std::string_view asset, bool transparent);

}  // namespace tavlo::app::shell::desktop
