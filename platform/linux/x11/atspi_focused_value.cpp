#include "platform/linux/x11/atspi_focused_value.h"

#include <atspi/atspi.h>

#include <vector>

#include "platform/linux/gobject_ref.h"

namespace tavlo::platform::x11 {
namespace {

// A focused element sits a few levels below its window; a bound keeps a huge tree (a browser
// page) from turning one lookup into thousands of bus calls.
constexpr int kMaxVisited = 4000;

template <class T>
using Ref = GObjectRef<T>;

// atspi_init once per process; false when there is no accessibility bus.
bool ready() {
  static const bool ok = [] {
    if (atspi_init() > 1) return false;
    // Milliseconds per call, and for an application that is still starting.
    atspi_set_timeout(800, 2000);
    return true;
  }();
  return ok;
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.get(), state);
}

Ref<AtspiAccessible> find_focused(AtspiAccessible* root) {
  std::vector<Ref<AtspiAccessible>> stack;
  stack.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
  for (int visited = 0; !stack.empty() && visited < kMaxVisited; ++visited) {
    Ref<AtspiAccessible> node = std::move(stack.back());
    stack.pop_back();
    if (has_state(node.get(), ATSPI_STATE_FOCUSED)) return node;
    // Hidden parts of the interface cannot hold the focus.
    if (visited > 0 && !has_state(node.get(), ATSPI_STATE_SHOWING)) continue;
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(node.get(), &error);
    if (error) {
      g_error_free(error);
      continue;
    }
    for (gint i = n - 1; i >= 0; --i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node.get(), i, &error);
      if (error) {
        g_error_free(error);
        error = nullptr;
        continue;
      }
      if (child) stack.emplace_back(child);
    }
  }
  return nullptr;
}

std::optional<std::string> text_of(AtspiAccessible* node) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(node));
  if (!text) return std::nullopt;  // a value that is not text gives none
  GError* error = nullptr;
  const gint count = atspi_text_get_character_count(text.get(), &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  gchar* value = atspi_text_get_text(text.get(), 0, count, &error);
  if (error) {
    g_error_free(error);
    g_free(value);
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (value) {
    // The bus carries UTF-8; anything invalid is replaced rather than passed on.
    gchar* valid = g_utf8_make_valid(value, -1);
    out = std::string(valid);
    g_free(valid);
  }
  g_free(value);
  return out;
}

}  // namespace

std::optional<std::string> AtspiFocusedValueReader::focused_value(ProcessId pid) {
  std::lock_guard lock(mutex_);
  if (pid <= 0 || !ready()) return std::nullopt;
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return std::nullopt;
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  for (gint i = 0; i < apps; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
    if (error) {
      g_error_free(error);
      error = nullptr;
      continue;
    }
    if (!app) continue;
    const guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
    if (error) {
      g_error_free(error);
      error = nullptr;
      continue;
    }
    if (static_cast<ProcessId>(app_pid) != pid) continue;
    // Cached states follow the bus's change events, which only a running main loop delivers;
    // this reader runs none, so it drops what it knew about the application and asks again.
    atspi_accessible_clear_cache(app.get());
    if (Ref<AtspiAccessible> focused = find_focused(app.get())) return text_of(focused.get());
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavlo::platform::x11
