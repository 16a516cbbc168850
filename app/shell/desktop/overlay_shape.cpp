#include "app/shell/desktop/overlay_shape.h"

#include <gtk/gtk.h>

#include "app/shell/desktop/whole_paint.h"
#include "app/shell/desktop/x_shape.h"

namespace tavlo::app::shell::desktop {

namespace {

constexpr char kShape[] = "tavlo-overlay-shape";

bool composited(GtkWidget* window) { return gdk_screen_is_composited(gtk_widget_get_screen(window)); }

// Takes `region` (none: no shape); the X server is told only of a change.
void set_shape(GtkWidget* window, cairo_region_t* region) {
  auto* current = static_cast<cairo_region_t*>(g_object_get_data(G_OBJECT(window), kShape));
  if (current == region || (current && region && cairo_region_equal(current, region))) {
    if (region != current) cairo_region_destroy(region);
    return;
  }
  set_bounding_shape(window, region);
  g_object_set_data_full(G_OBJECT(window), kShape, region, reinterpret_cast<GDestroyNotify>(cairo_region_destroy));
}

gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer) {
  if (drawing_whole(window) || composited(window)) return FALSE;
  // The whole window, whatever part was asked for: the shape needs all of it, and a part drawn
  // by the view itself could come out blank (whole_paint.h).
  cairo_surface_t* whole = draw_window_whole(window);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, whole, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // What is more than half opaque; the frame painted above shows through it.
  set_shape(window, gdk_cairo_region_create_from_surface(whole));
  cairo_surface_destroy(whole);
  return TRUE;
}

void on_composited_changed(GdkScreen*, gpointer data) {
  auto* window = static_cast<GtkWidget*>(data);
  if (composited(window)) set_shape(window, nullptr);
  // Without a compositor the next draw makes the shape.
  gtk_widget_queue_draw(window);
}

}  // namespace

void shape_overlay_without_compositor(GtkWidget* overlay) {
  // Before the window's own handler, which would draw only the part asked for.
  g_signal_connect(overlay, "draw", G_CALLBACK(on_draw), nullptr);
  // Disconnected when the window goes.
  g_signal_connect_object(gtk_widget_get_screen(overlay), "composited-changed", G_CALLBACK(on_composited_changed),
                          overlay, GConnectFlags{});
}

}  // namespace tavlo::app::shell::desktop
