// The X Shape extension's bounding shape of one of our toplevels, set on its X window at once.
// Internal to the desktop shell; kept apart because the X11 headers' macros clash with our
// names.
//
// GDK's own shape for a toplevel reaches the X server only when GDK next processes the
// window's updates, one frame late, and it also limits what GDK draws to the shape: a window
// shaped to what it painted last would show, for a frame, a shrinking pill's old outline in
// black, and a window shaped to nothing would never draw again. Set here, GDK knows of no
// shape: it draws the whole window, and the shape changes with the frame it was made from.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_region cairo_region_t;

namespace tavlo::app::shell::desktop {

// `region` in the window's logical points; none removes the shape. Nothing on a display
// without the extension or before the window is realised.
void set_bounding_shape(GtkWidget* window, const cairo_region_t* region);

}  // namespace tavlo::app::shell::desktop
