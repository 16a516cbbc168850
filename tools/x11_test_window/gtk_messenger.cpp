// tavlo-test-messenger: a stand-in for a messenger's desktop client in the messaging tests. A GTK
// window whose WM_CLASS is "whatsapp" / "Whatsapp" with one chat text field. Usage:
//   tavlo-test-messenger [--keep] [--draft TEXT]
// --keep: Return "sends" but the field keeps its text (a send that never leaves).
// --draft TEXT: the field starts with TEXT, and a link never replaces a draft.
//
// Lines on standard input:
//   open <link>   a send link as the desktop hands it over: the field takes the link's text
//                 (percent-decoded) unless it holds a draft; answers "opened".
//   iconify       asks the window manager to minimise the window; answers "iconified".
// Lines on standard output: "ready <pid>" once the window is shown, "sent \"...\"" for each
// Return in the field, "field \"...\"" whenever the field changes. Texts are quoted with
// \\, \", \n and \xHH escapes. The window does not take the focus by itself.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

GtkWidget* window;
GtkWidget* field;
bool keep = false;

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the query key `key` of a link, percent-decoded.
std::string query_value(const std::string& link, const std::string& key) {
  const size_t q = link.find('?');
  if (q == std::string::npos) return {};
  size_t at = q + 1;
  while (at < link.size()) {
    size_t end = link.find('&', at);
    if (end == std::string::npos) end = link.size();
    const std::string pair = link.substr(at, end - at);
    if (pair.rfind(key + "=", 0) == 0) {
      const std::string raw = pair.substr(key.size() + 1);
      std::string out;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
          out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return {};
}

void on_changed(GtkEditable*, gpointer) { say("field " + quote(gtk_entry_get_text(GTK_ENTRY(field)))); }

void on_activate(GtkEntry* entry, gpointer) {
  say("sent " + quote(gtk_entry_get_text(entry)));
  if (!keep) gtk_entry_set_text(entry, "");
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (status != G_IO_STATUS_NORMAL || !line) return G_SOURCE_CONTINUE;
  std::string command(line);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command.rfind("open ", 0) == 0) {
    const std::string text = query_value(command.substr(5), "text");
    const std::string current = gtk_entry_get_text(GTK_ENTRY(field));
    if (current.find_first_not_of(" \t\n") == std::string::npos) gtk_entry_set_text(GTK_ENTRY(field), text.c_str());
    say("opened");
  } else if (command == "iconify") {
    gtk_window_iconify(GTK_WINDOW(window));
    say("iconified");
  }
  return G_SOURCE_CONTINUE;
}

gboolean announce(gpointer) {
  say("ready " + std::to_string(::getpid()));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name gives the window class: instance "whatsapp", class "Whatsapp".
  g_set_prgname("whatsapp");
  gtk_init(&argc, &argv);
  std::string draft;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--draft") == 0 && i + 1 < argc) {
      draft = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--keep] [--draft TEXT]\n", argv[0]);
      return 2;
    }
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Chat");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 120);
  field = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(field), draft.c_str());
  gtk_container_add(GTK_CONTAINER(window), field);
  g_signal_connect(field, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(field, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(field);
  g_timeout_add(100, announce, nullptr);
  gtk_main();
  return 0;
}
