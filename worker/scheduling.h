// How the worker asks the kernel to schedule its threads.
#pragma once

#include <chrono>

namespace tavlo::worker {

// Asks the kernel to run the calling thread, and every thread it starts from now on, in
// short slices: `slice` (the kernel keeps it between 0.1 and 100 ms) where its default is a few
// milliseconds. The engine's threads meet at a barrier after every step of the model; while
// other programs keep every core busy, a thread that has lost its processor holds all the
// others up until it gets one back, and a shorter slice brings it back sooner. The share of the
// processors stays what it was (the nice value and policy are kept). True when the kernel
// took the slice; false where it has none to set (kernels before 6.12 schedule by other rules
// and ignore it), which changes nothing else.
bool ask_for_short_slices(std::chrono::microseconds slice);

// The slice the kernel runs `thread` in (0: the calling thread), or zero where it reports none.
std::chrono::microseconds current_slice(int thread = 0);

}  // namespace tavlo::worker
