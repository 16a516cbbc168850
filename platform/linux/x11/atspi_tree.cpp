/*
 * Looks up a process's application on the AT-SPI desktop and walks its accessible tree with an
 * explicit stack, bounded by a node count. Every node that is returned or held is wrapped in
 * GObjectRef, so the references taken by child lookups are dropped when a node leaves the stack or
 * the caller's hands. Bus errors are cleared and treated as no answer: an empty name, false, no
 * text, or a skipped child.
 */
#include "platform/linux/x11/atspi_tree.h"

#include <utility>
#include <vector>

namespace tavlo::platform::x11::atspi_tree {

bool ready() {
  static const bool ok = [] {
    // Values above 1 mean initialisation failed. The static keeps whatever the first call found,
    // so a failure is never retried in this process.
    if (atspi_init() > 1) return false;
    // Milliseconds per call, and for an application that is still starting.
    atspi_set_timeout(800, 2000);
    return true;
  }();
  return ok;
}

GObjectRef<AtspiAccessible> application(ProcessId pid) {
  if (pid <= 0 || !ready()) return nullptr;
  GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
  if (error) {
    g_error_free(error);
    return nullptr;
  }
  for (gint i = 0; i < apps; ++i) {
    GObjectRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
    if (!error && app) {
      const guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
      if (!error && static_cast<ProcessId>(app_pid) == pid) {
        atspi_accessible_clear_cache(app.get());
        return app;
      }
    }
    // Clears any error the child or pid lookup left, so the next iteration passes a null error as
    // GLib requires.
    g_clear_error(&error);
  }
  return nullptr;
}

void walk(AtspiAccessible* root, int limit, const std::function<Step(AtspiAccessible*, int depth)>& visit) {
  std::vector<std::pair<GObjectRef<AtspiAccessible>, int>> stack;
  stack.emplace_back(GObjectRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(root))), 0);
  // visited counts every node passed to visit, skipped ones included, so a limit of 4000 allows at
  // most 4000 visit calls; nodes still on the stack at that point are dropped.
  for (int visited = 0; !stack.empty() && visited < limit; ++visited) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    const Step step = visit(node.get(), depth);
    if (step == Step::Stop) return;
    if (step == Step::Skip) continue;
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(node.get(), &error);
    if (error) {
      g_error_free(error);
      continue;
    }
    // Pushed last to first, so that the first child is visited first.
    for (gint i = n - 1; i >= 0; --i) {
      // The child comes back with a reference of its own, which the GObjectRef takes over without
      // another g_object_ref, unlike the root above.
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node.get(), i, &error);
      if (error) {
        g_clear_error(&error);
        continue;
      }
      if (child) stack.emplace_back(GObjectRef<AtspiAccessible>(child), depth + 1);
    }
  }
}

std::string name_of(AtspiAccessible* node) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(node, &error);
  std::string out = name ? name : "";
  g_free(name);
  g_clear_error(&error);
  return out;
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.get(), state);
}

std::optional<std::string> text_of(AtspiAccessible* node) {
  GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(node));
  if (!text) return std::nullopt;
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

}  // namespace tavlo::platform::x11::atspi_tree
