// The worker ends with the application that started it (core/model/worker_parent.h): a thread
// of its own waits until the application's end of the pipe named in the environment closes,
// then ends the process at once, whatever the engine is computing. Run by hand, without the
// variable, the worker watches nothing and ends when its input does.
#pragma once

namespace tavlo::worker {

// Starts the watch when the environment names a descriptor; takes the variable out of it.
void end_with_parent();

}  // namespace tavlo::worker
