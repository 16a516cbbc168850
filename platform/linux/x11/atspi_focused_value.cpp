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

Ref<AtspiAccessible> find_focused(AtspiAccessible* root) {
  Ref<AtspiAccessible> found;
  atspi_tree::walk(root, kMaxVisited, [&](AtspiAccessible* node, int depth) {
    if (atspi_tree::has_state(node, ATSPI_STATE_FOCUSED)) {
      found.reset(static_cast<AtspiAccessible*>(g_object_ref(node)));
      return atspi_tree::Step::Stop;
    }
    // Hidden parts of the interface cannot hold the focus.
    const bool hidden = depth > 0 && !atspi_tree::has_state(node, ATSPI_STATE_SHOWING);
    return hidden ? atspi_tree::Step::Skip : atspi_tree::Step::Descend;
  });
  return found;
}

}  // namespace

std::optional<std::string> AtspiFocusedValueReader::focused_value(ProcessId pid) {
  std::lock_guard lock(mutex_);
  const Ref<AtspiAccessible> app = atspi_tree::application(pid);
  if (!app) return std::nullopt;
  if (Ref<AtspiAccessible> focused = find_focused(app.get())) return atspi_tree::text_of(focused.get());
  return std::nullopt;
}

}  // namespace tavlo::platform::x11
