#include "app/engines/local_worker.h"

#include <atomic>

#include "app/settings/settings_store.h"
#include "app/runtime/runtime.h"


namespace tavlo::app::hotkey::imp {

namespace local_llm = models::local_llm;

namespace {

constexpr std::uint64_t kReapAfterMs = 120'000;

#ifdef TAVLO_TEST_HOOKS
struct TestOverrides {
  std::mutex mu;
  std::function<std::unique_ptr<LocalWorker>()> spawner;
  std::chrono::milliseconds limit{0};
};
#endif

// The runtime's part: the slot, the in-use lock and the last transform's time.
struct WorkerPart {
  // A worker still running when its runtime goes is killed with it.
  ~WorkerPart() {
    std::lock_guard lock(slot.mu);
    slot.slot = WorkerIdle{};
  }
  LocalWorkerSlot slot;
  std::shared_mutex in_use;
  std::atomic<std::uint64_t> last_transform{0};
#ifdef TAVLO_TEST_HOOKS
  TestOverrides overrides;
#endif
};

WorkerPart& part() { return *runtime::part<WorkerPart>(); }

#ifdef TAVLO_TEST_HOOKS
TestOverrides& overrides() { return part().overrides; }
#endif

// Step 6 of a start that was not demanded when it began: who gets the new worker. Called
// with the worker lock held; `fresh` is null when the spawn failed. Returns the worker to
// stop once the lock is released (the new one when it was not installed).
std::unique_ptr<LocalWorker> settle_start(WorkerSlot& slot, std::unique_ptr<LocalWorker> fresh) {
  // A worker some other start installed meanwhile gives way to the outcome decided here.
  std::unique_ptr<LocalWorker> displaced;
  if (auto* running = std::get_if<WorkerRunning>(&slot)) displaced = std::move(running->worker);

  bool install = false;
  if (fresh) {
    if (auto* starting = std::get_if<WorkerStarting>(&slot)) {
      if (starting->demanded) {
        install = true;
      } else {
        std::uint64_t current;
        {
          std::lock_guard gen(worker_generation_lock());
          current = worker_generation();
        }
        install = starting->requested && *starting->requested == current;
      }
    }
  }
  if (install) {
    slot = WorkerRunning{std::move(fresh)};
  } else {
    slot = WorkerIdle{};
  }
  displaced.reset();  // killed under the lock, as a stop does
  return fresh;
}

}  // namespace

LocalWorkerSlot& local_worker() { return part().slot; }

std::shared_mutex& worker_in_use() { return part().in_use; }

std::uint64_t last_transform_ms() { return part().last_transform.load(); }
void store_last_transform_ms(std::uint64_t ms) { part().last_transform.store(ms); }

std::unique_ptr<LocalWorker> spawn_local_worker() {
#ifdef TAVLO_TEST_HOOKS
  std::function<std::unique_ptr<LocalWorker>()> spawner;
  {
    std::lock_guard lock(overrides().mu);
    spawner = overrides().spawner;
  }
  if (spawner) return spawner();
#endif
  return local_llm::spawn_worker();
}

void start_local_worker(std::uint64_t gen) {
  auto& lw = local_worker();
  {
    std::lock_guard lock(lw.mu);
    if (std::holds_alternative<WorkerRunning>(lw.slot)) return;
    if (auto* starting = std::get_if<WorkerStarting>(&lw.slot)) {
      // The thread that is spawning decides; it now spawns for the newest wish.
      if (!starting->requested || *starting->requested < gen) starting->requested = gen;
      return;
    }
    if (gen != worker_generation()) return;  // overtaken by a later change of mode
    lw.slot = WorkerStarting{gen, false};
  }

  auto fresh = spawn_local_worker();

  std::unique_ptr<LocalWorker> unused;
  {
    std::lock_guard lock(lw.mu);
    unused = settle_start(lw.slot, std::move(fresh));
    lw.started.notify_all();
  }
  unused.reset();
}

void start_local_worker_thread(std::uint64_t gen) { start_local_worker(gen); }

void stop_local_worker_thread(std::uint64_t gen) {
  std::unique_lock in_use(worker_in_use(), std::try_to_lock);
  if (!in_use.owns_lock()) return;  // a request holds the worker; reaping comes later
  auto& lw = local_worker();
  std::lock_guard lock(lw.mu);
  if (!std::holds_alternative<WorkerRunning>(lw.slot)) return;
  std::lock_guard gen_lock(worker_generation_lock());
  if (worker_generation() == gen) lw.slot = WorkerIdle{};
}

void reap_idle_worker(std::uint64_t gen, std::uint64_t now) {
  std::unique_lock in_use(worker_in_use(), std::try_to_lock);
  if (!in_use.owns_lock()) return;
  auto& lw = local_worker();
  std::lock_guard lock(lw.mu);
  std::lock_guard gen_lock(worker_generation_lock());
  if (worker_generation() != gen) return;
  if (!std::holds_alternative<WorkerRunning>(lw.slot)) return;
  const std::uint64_t last = last_transform_ms();
  const std::uint64_t idle_for = now > last ? now - last : 0;
  if (idle_for > kReapAfterMs) lw.slot = WorkerIdle{};
}

local_llm::WorkerResult<std::string> send_request(
    LocalWorker& worker, const std::vector<local_llm::CleanupMsg>& messages,
    std::string_view purpose) {
  auto limit = local_llm::time_limit(purpose);
#ifdef TAVLO_TEST_HOOKS
  {
    std::lock_guard lock(overrides().mu);
    if (overrides().limit.count() > 0) limit = overrides().limit;
  }
#endif
  return local_llm::request(worker, messages, purpose, limit);
}

bool is_timeout(const WorkerError& error) {
  return error.code == WorkerError::Code::Timeout ||
         error.code == WorkerError::Code::StoppedAfterTimeout;
}

bool worker_lost(LocalWorker& worker, const WorkerError& error) {
  if (is_timeout(error)) return true;
  // An end of a pipe closes only when the process is ending, or has stopped reading or writing.
  if (error.code == WorkerError::Code::Closed || error.code == WorkerError::Code::BrokenPipe) return true;
  return worker.has_exited();
}

WorkerAnswer with_worker(
    const std::function<local_llm::WorkerResult<std::string>(LocalWorker&)>& use) {
  std::shared_lock in_use(worker_in_use());
  auto& lw = local_worker();
  std::unique_lock lock(lw.mu);
  bool waited = false;
  for (;;) {
    if (auto* running = std::get_if<WorkerRunning>(&lw.slot)) {
      auto answer = use(*running->worker);
      if (answer) return WorkerAnswer::text(std::move(*answer));
      // A worker that stayed silent was killed by the bridge, and one whose process ended would
      // fail every later request in the same way; the next request starts a fresh one.
      if (worker_lost(*running->worker, answer.error())) lw.slot = WorkerIdle{};
      return WorkerAnswer::error(std::move(answer.error()));
    }
    if (auto* starting = std::get_if<WorkerStarting>(&lw.slot)) {
      // Demanded: the spawning thread installs the worker whatever generation it was for.
      starting->demanded = true;
      lw.started.wait(lock);
      waited = true;
      continue;
    }
    // Idle.
    if (waited) return WorkerAnswer::unavailable();  // the start we waited for failed
    lw.slot = WorkerStarting{std::nullopt, true};
    lock.unlock();
    auto fresh = spawn_local_worker();
    lock.lock();
    const bool ok = fresh != nullptr;
    std::unique_ptr<LocalWorker> displaced;
    if (auto* running = std::get_if<WorkerRunning>(&lw.slot)) displaced = std::move(running->worker);
    if (ok) {
      lw.slot = WorkerRunning{std::move(fresh)};
    } else {
      lw.slot = WorkerIdle{};
    }
    displaced.reset();
    lw.started.notify_all();
    if (!ok) return WorkerAnswer::unavailable();
  }
}

#ifdef TAVLO_TEST_HOOKS
void set_worker_spawner_for_tests(std::function<std::unique_ptr<LocalWorker>()> spawner) {
  std::lock_guard lock(overrides().mu);
  overrides().spawner = std::move(spawner);
}

void set_request_limit_for_tests(std::chrono::milliseconds limit) {
  std::lock_guard lock(overrides().mu);
  overrides().limit = limit;
}

std::string worker_state_for_tests() {
  auto& lw = local_worker();
  std::lock_guard lock(lw.mu);
  if (std::holds_alternative<WorkerIdle>(lw.slot)) return "idle";
  if (std::holds_alternative<WorkerStarting>(lw.slot)) return "starting";
  return "running";
}
#endif

}  // namespace tavlo::app::hotkey::imp
