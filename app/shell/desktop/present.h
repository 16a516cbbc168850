// Shows a window and gives it the focus, also when no input event asked for it (a command
// from a page): the request then carries the X server's current time, since a window manager
// may refuse to raise a window for a request without one. Internal to the desktop shell; kept
// apart because the X11 headers' macros clash with our names.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace tavlo::app::shell::desktop {

void present_window(GtkWidget* window);

}  // namespace tavlo::app::shell::desktop
