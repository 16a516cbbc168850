// Threads that settings changes start and never join (model reloads, worker starts and
// stops). Each body runs under the panic guard, and the number still running is kept so
// that tests can wait for the effects of a change instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace tavlo::app::hotkey::imp {

void run_detached(std::function<void()> body);

#ifdef TAVLO_TEST_HOOKS
// Waits until every thread started through run_detached has ended; false on time-out.
bool wait_for_detached_threads(std::chrono::milliseconds timeout = std::chrono::seconds(60));
#endif

}  // namespace tavlo::app::hotkey::imp
