#include "app/shell/desktop/whole_paint.h"

#include <gtk/gtk.h>

namespace tavlo::app::shell::desktop {

namespace {

constexpr char kDrawingWhole[] = "tavlo-drawing-whole";

bool covers_window(GtkWidget* window, cairo_t* cr) {
  GdkRectangle clip;
  if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return true;  // nothing to draw: nothing to mend
  const int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
  if (clip.x > 0 || clip.y > 0 || clip.x + clip.width < width || clip.y + clip.height < height) return false;
  // The clip's extents cover the window; a clip of several pieces still leaves gaps.
  cairo_rectangle_list_t* pieces = cairo_copy_clip_rectangle_list(cr);
  const bool one = pieces->status == CAIRO_STATUS_SUCCESS && pieces->num_rectangles == 1;
  cairo_rectangle_list_destroy(pieces);
  return one;
}

gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer) {
  if (drawing_whole(window) || covers_window(window, cr)) return FALSE;
  cairo_surface_t* whole = draw_window_whole(window);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, whole, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(whole);
  return TRUE;
}

}  // namespace

cairo_surface_t* draw_window_whole(GtkWidget* window) {
  const int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
  // Sized in logical points at the window's own scale: the surface holds every device pixel.
  cairo_surface_t* whole =
      gdk_window_create_similar_image_surface(gtk_widget_get_window(window), CAIRO_FORMAT_ARGB32, width, height, 0);
  cairo_t* cr = cairo_create(whole);
  g_object_set_data(G_OBJECT(window), kDrawingWhole, GINT_TO_POINTER(1));
  gtk_widget_draw(window, cr);
  g_object_set_data(G_OBJECT(window), kDrawingWhole, nullptr);
  cairo_destroy(cr);
  return whole;
}

bool drawing_whole(GtkWidget* window) { return g_object_get_data(G_OBJECT(window), kDrawingWhole) != nullptr; }

void paint_whole_on_partial_draws(GtkWidget* window) {
  // Before the window's own handler, which draws the view into the part asked for.
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
}

}  // namespace tavlo::app::shell::desktop
