// How the local model worker ends with the application that started it. The worker runs as a
// process of its own, and an application that ends (a quit through _Exit, a crash, SIGKILL)
// stops nothing on its way out; a worker busy on a request would compute on for minutes, and
// the next start would run a second one beside it. So the application hands the worker the
// read end of a pipe whose write end only the application holds: the kernel closes that end
// however the application ends, and the worker, watching its end, ends at once. The
// descriptor's number is in the worker's environment.
#pragma once

namespace tavlo::core::model {

inline constexpr char kWorkerParentFdVariable[] = "TAVLO_WORKER_PARENT_FD";
// The descriptor the application puts the pipe's read end on in the worker.
inline constexpr int kWorkerParentFd = 3;

}  // namespace tavlo::core::model
