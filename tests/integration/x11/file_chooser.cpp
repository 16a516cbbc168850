#include "tests/integration/x11/file_chooser.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/atspi_tree.h"
#include "tests/support/eventually.h"

namespace tavlo::test::x11 {
namespace {

namespace tree = platform::x11::atspi_tree;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A chooser's tree, its lists left out, is a few hundred nodes.
constexpr int kMaxVisited = 2000;

// xdotool's search for the visible window titled `title`, followed by `then`.
std::vector<std::string> titled(const std::string& title, std::vector<std::string> then = {}) {
  std::vector<std::string> argv{"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"};
  argv.insert(argv.end(), then.begin(), then.end());
  return argv;
}

std::string quoted(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "nothing"; }

// The chooser's search field looks like its location field but for the find icon in it.
bool is_search_field(AtspiAccessible* text) {
  bool search = false;
  tree::walk(text, 8, [&](AtspiAccessible* node, int depth) {
    if (depth == 0) return tree::Step::Descend;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_ICON && tree::name_of(node) == "edit-find-symbolic") {
      search = true;
      return tree::Step::Stop;
    }
    return tree::Step::Skip;
  });
  return search;
}

}  // namespace

bool chooser_shown(const Xvfb& x, const std::string& title) { return x.run(titled(title)) == 0; }

std::optional<std::string> focused_location(pid_t pid, const std::string& title) {
  const auto app = tree::application(pid);
  if (!app) return std::nullopt;
  std::optional<std::string> held;
  tree::walk(app.get(), kMaxVisited, [&](AtspiAccessible* node, int depth) {
    if (depth == 0) return tree::Step::Descend;
    if (depth == 1) return tree::name_of(node) == title ? tree::Step::Descend : tree::Step::Skip;
    // Shown, not only focused: GTK gives the keyboard to the field it makes for Ctrl+L at
    // once, but drops every key the field gets before it is realized.
    if (!tree::has_state(node, ATSPI_STATE_SHOWING)) return tree::Step::Skip;
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    // The file list and the places beside it scroll; the fields at the top do not.
    if (role == ATSPI_ROLE_SCROLL_PANE) return tree::Step::Skip;
    if (role != ATSPI_ROLE_TEXT || !tree::has_state(node, ATSPI_STATE_EDITABLE)) return tree::Step::Descend;
    if (!tree::has_state(node, ATSPI_STATE_FOCUSED)) return tree::Step::Skip;
    // A key typed into the file list starts a search: the path typed after it went into the
    // search field, where Return never picks it.
    if (!is_search_field(node)) held = tree::text_of(node);
    return tree::Step::Stop;
  });
  return held;
}

std::string pick_in_chooser(const Xvfb& x, pid_t pid, const std::string& title, const std::string& path,
                            std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  // What is left of `limit`, at most `most`.
  const auto left = [&](milliseconds most) {
    return std::clamp(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()), milliseconds(0), most);
  };
  if (!eventually([&] { return chooser_shown(x, title); }, left(milliseconds(limit))))
    return "no chooser titled " + title;
  std::string wrong = "the chooser never took the path";
  while (Clock::now() < deadline) {
    if (!chooser_shown(x, title)) return "";
    // Ctrl+L opens the location field with the keyboard in it, from a search too, or, pressed
    // while the field has the keyboard, closes it again: pressed only while it has not.
    std::optional<std::string> held = focused_location(pid, title);
    if (!held) {
      (void)x.run(titled(title, {"windowfocus"}));
      (void)x.run({"xdotool", "key", "--clearmodifiers", "ctrl+l"});
      if (!eventually([&] { return (held = focused_location(pid, title)) || !chooser_shown(x, title); }, left(10s))) {
        wrong = "the location field never had the keyboard";
        continue;
      }
      if (!held) continue;
    }
    if (*held != path) {
      // Whatever the field holds (a path missing a key, the chooser's completion) goes with it.
      (void)x.run({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
      (void)x.run({"xdotool", "type", "--delay", "20", path});
      if (!eventually([&] { return (held = focused_location(pid, title)) == path; }, left(5s))) {
        wrong = "the location field held " + quoted(held) + ", not the path typed";
        continue;
      }
    }
    (void)x.run({"xdotool", "key", "Return"});
    (void)eventually([&] { return !chooser_shown(x, title); }, left(2s));
  }
  return chooser_shown(x, title) ? wrong : "";
}

}  // namespace tavlo::test::x11
