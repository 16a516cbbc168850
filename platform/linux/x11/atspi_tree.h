// Another application's interface as the accessibility bus (AT-SPI) gives it: the application
// of a process, a bounded walk of its tree, and what a node says of itself (its name, states and
// text). The focused-value reader walks it for the focused text; tests walk it as a screen
// reader would. Each D-Bus call is bounded by a short time-out, so a hung application never
// hangs the caller for long.
#pragma once

#include <atspi/atspi.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/gobject_ref.h"
#include "platform/key_synth.h"

namespace tavlo::platform::x11::atspi_tree {

// Connects to the bus once per process; false when there is none.
bool ready();

// The application of process `pid`, its cached tree dropped (the cache follows the bus's change
// events, which only a running main loop delivers); null when it is not on the bus.
GObjectRef<AtspiAccessible> application(ProcessId pid);

enum class Step { Descend, Skip, Stop };
// Visits `root` and the nodes below it depth first, children in their order, at most `limit`
// nodes; `visit` gets each node with its depth (the root's is 0) and says whether to go below
// it, pass it by, or stop.
void walk(AtspiAccessible* root, int limit, const std::function<Step(AtspiAccessible*, int depth)>& visit);

// A node's name; empty when it has none or the bus does not answer.
std::string name_of(AtspiAccessible* node);

// Whether a node is in `state`; false when the bus does not answer.
bool has_state(AtspiAccessible* node, AtspiStateType state);

// The whole text a node holds; none when it holds no text (a button, a list) or the bus does
// not answer.
std::optional<std::string> text_of(AtspiAccessible* node);

}  // namespace tavlo::platform::x11::atspi_tree
