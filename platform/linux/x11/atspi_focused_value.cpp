#include "platform/linux/x11/atspi_focused_value.h"

#include <atspi/atspi.h>


#include "platform/linux/gobject_ref.h"
#include "platform/linux/x11/atspi_tree.h"

namespace tavlo::platform::x11 {
namespace {

// A focused element sits a few levels below its window; a bound keeps a huge tree (a browser
// page) from turning one lookup into thousands of bus calls.
constexpr int kMaxVisited = 4000;

template <class T>
using Ref = GObjectRef<T>;

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.get(), state);
}

Ref<AtspiAccessible> find_focused(AtspiAccessible* root) {
  Ref<AtspiAccessible> found;
  atspi_tree::walk(root, kMaxVisited, [&](AtspiAccessible* node, int depth) {
    if (has_state(node, ATSPI_STATE_FOCUSED)) {
      found.reset(static_cast<AtspiAccessible*>(g_object_ref(node)));
      return atspi_tree::Step::Stop;
    }
    // Hidden parts of the interface cannot hold the focus.
    return depth > 0 && !has_state(node, ATSPI_STATE_SHOWING) ? atspi_tree::Step::Skip : atspi_tree::Step::Descend;
  });
  return found;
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
  const Ref<AtspiAccessible> app = atspi_tree::application(pid);
  if (!app) return std::nullopt;
  if (Ref<AtspiAccessible> focused = find_focused(app.get())) return text_of(focused.get());
  return std::nullopt;
}

}  // namespace tavlo::platform::x11
