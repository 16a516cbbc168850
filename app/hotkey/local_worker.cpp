#include "app/hotkey/local_worker.h"

#include <atomic>


namespace tavlo::app::hotkey::imp {

namespace local_llm = models::local_llm;

namespace {

constexpr std::uint64_t kReapAfterMs = 120'000;

struct Generation {
  std::mutex mu;
  std::atomic<std::uint64_t> value{0};
};

Generation& generation() {
  static Generation g;
  return g;
}

std::atomic<std::uint64_t>& last_transform() {
  static std::atomic<std::uint64_t> ms{0};
  return ms;
}

#ifdef TAVLO_TEST_HOOKS
struct TestOverrides {
  std::mutex mu;
  std::function<std::unique_ptr<LocalWorker>()> spawner;
  std::chrono::milliseconds limit{0};
};
TestOverrides& overrides() {
  static TestOverrides o;
  return o;
}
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
          std::lock_guard gen(generation().mu);
          current = generation().value.load();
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

LocalWorkerSlot& local_worker() {
  static LocalWorkerSlot s;
  return s;
}

std::shared_mutex& worker_in_use() {
  static std::shared_mutex m;
  return m;
}

std::uint64_t worker_generation() { return generation().value.load(); }

std::uint64_t bump_worker_generation() {
  std::lock_guard lock(generation().mu);
  return generation().value.fetch_add(1) + 1;
}

std::uint64_t last_transform_ms() { return last_transform().load(); }
void store_last_transform_ms(std::uint64_t ms) { last_transform().store(ms); }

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
  std::lock_guard gen_lock(generation().mu);
  if (generation().value.load() == gen) lw.slot = WorkerIdle{};
}

void reap_idle_worker(std::uint64_t gen, std::uint64_t now) {
  std::unique_lock in_use(worker_in_use(), std::try_to_lock);
  if (!in_use.owns_lock()) return;
  auto& lw = local_worker();
  std::lock_guard lock(lw.mu);
  std::lock_guard gen_lock(generation().mu);
  if (generation().value.load() != gen) return;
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
      // A worker that stayed silent was killed by the bridge and can answer nothing again;
      // the next request starts a fresh one.
      if (is_timeout(answer.error())) lw.slot = WorkerIdle{};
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
void reset_worker_state_for_tests() {
  {
    auto& lw = local_worker();
    std::lock_guard lock(lw.mu);
    lw.slot = WorkerIdle{};
  }
  {
    std::lock_guard lock(generation().mu);
    generation().value = 0;
  }
  last_transform() = 0;
  std::lock_guard lock(overrides().mu);
  overrides().spawner = nullptr;
  overrides().limit = std::chrono::milliseconds(0);
}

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
