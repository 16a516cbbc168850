// Painting one of our windows from the whole window drawn off screen. Internal to the desktop
// shell.
//
// When WebKitGTK's frames come through shared memory (no GPU render node: software rendering,
// a virtual machine, Xvfb), a view asked to draw part of itself fills that part from the
// mirrored place of its frame, outside the part asked for: nothing of the page lands there.
// Without a compositing manager that is what every exposure asks for (another window moved
// off ours, the overlay shrank), and the window kept the theme's background (a white block)
// where the page should be, until the page next drew. Drawn whole, the view paints right.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;

namespace tavlo::app::shell::desktop {

// A new image surface of `window`'s size and scale holding the window as it draws now, for
// the caller to destroy. While it draws, drawing_whole(window) is true.
cairo_surface_t* draw_window_whole(GtkWidget* window);
bool drawing_whole(GtkWidget* window);

// From now on a draw of part of `window` (a toplevel) is painted from the whole window drawn
// off screen; a draw of the whole window is left as it was.
void paint_whole_on_partial_draws(GtkWidget* window);

}  // namespace tavlo::app::shell::desktop
