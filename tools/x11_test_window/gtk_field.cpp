// tavlo-atspi-test-field: a GTK window with two text fields, the second one focused, for the
// tests that read another application's focused value through AT-SPI. Usage:
//   tavlo-atspi-test-field <first text> <second text>
// Prints "ready" once the second field holds the keyboard focus.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

GtkWidget* window;
GtkWidget* second;
bool announced = false;

gboolean check_focus(gpointer) {
  if (!announced && gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_has_focus(second)) {
    announced = true;
    std::puts("ready");
    std::fflush(stdout);
  }
  if (!announced) {
    // No window manager runs on the test display: take the focus ourselves.
    if (GdkWindow* w = gtk_widget_get_window(window)) gdk_window_focus(w, GDK_CURRENT_TIME);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <first text> <second text>\n", argv[0]);
    return 2;
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "focused value");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* first = gtk_entry_new();
  second = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(first), argv[1]);
  gtk_entry_set_text(GTK_ENTRY(second), argv[2]);
  gtk_container_add(GTK_CONTAINER(box), first);
  gtk_container_add(GTK_CONTAINER(box), second);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(second);
  g_timeout_add(50, check_focus, nullptr);
  gtk_main();
  return 0;
}
