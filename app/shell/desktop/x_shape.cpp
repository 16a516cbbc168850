/*
 * Sets a toplevel's bounding shape on its X window through the Shape extension. A cairo region in
 * logical points becomes X rectangles in device pixels, and a null region clears the shape.
 */
#include "app/shell/desktop/x_shape.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace tavlo::app::shell::desktop {

void set_bounding_shape(GtkWidget* window, const cairo_region_t* region) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || !gdk_display_supports_shapes(gtk_widget_get_display(window)))
    return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const Window xid = GDK_WINDOW_XID(gdk_window);
  if (!region) {
    // A mask of None with ShapeSet removes the bounding shape, so the whole window shows again.
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  // The X window counts device pixels.
  const int scale = gdk_window_get_scale_factor(gdk_window);
  const int count = cairo_region_num_rectangles(region);
  std::vector<XRectangle> rectangles;
  rectangles.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    // At scale 2 the rectangle (10, 4, 30, 20) becomes (20, 8, 60, 40), cast to XRectangle's short
    // and unsigned short fields.
    rectangles.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)});
  }
  // Unsorted promises the server nothing about the rectangles' order; `count` matches the vector's
  // size.
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet, Unsorted);
}

}  // namespace tavlo::app::shell::desktop
