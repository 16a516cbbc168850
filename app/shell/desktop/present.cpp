#include "app/shell/desktop/present.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tavlo::app::shell::desktop {

void present_window(GtkWidget* window) {
  gtk_widget_show(window);
  guint32 time = gtk_get_current_event_time();
  GdkWindow* w = gtk_widget_get_window(window);
  if (time == GDK_CURRENT_TIME && w && GDK_IS_X11_WINDOW(w)) time = gdk_x11_get_server_time(w);
  gtk_window_present_with_time(GTK_WINDOW(window), time);
}

}  // namespace tavlo::app::shell::desktop
