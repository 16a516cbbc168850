// A panic with a fixed message, raised two calls deep on a thread of its own, for the golden
// crash report. Kept in a file of its own so that its line numbers (part of the report) only
// change when this file does.
#pragma once

namespace tavlo::app::golden_panic {

// Starts a thread that panics through run_guarded and waits for it.
void panic_on_a_thread();

}  // namespace tavlo::app::golden_panic
