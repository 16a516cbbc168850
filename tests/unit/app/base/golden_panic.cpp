#include "tests/unit/app/base/golden_panic.h"

#include <string>
#include <thread>

#include "app/base/panic.h"

namespace tavlo::app::golden_panic {

// Named functions with external linkage, never inlined, so that every frame has a name in the
// dynamic symbol table and the backtrace is the same on every run.
[[gnu::noinline]] void refuse_request(const std::string& who) {
  base::panic("refused key sk-abcdef0123456789abcdef for " + who + " reading /home/ana/notes.txt via https://example.com/x");
}

[[gnu::noinline]] void handle_request() {
  refuse_request("ana@example.com");
  asm volatile("");
}

[[gnu::noinline]] void thread_body() { base::run_guarded(base::PanicScope::EndThread, handle_request); }

void panic_on_a_thread() { std::thread(thread_body).join(); }

}  // namespace tavlo::app::golden_panic
