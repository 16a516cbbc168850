// The local cleanup worker's one process-wide slot: Idle, Starting (a spawn in progress) or
// Running. A generation number, raised by every change of the cleanup mode, lets a start or
// stop that a later change has overtaken give way. A request that finds its worker lost puts
// the slot back to Idle. Requests hold the in-use lock shared for their whole duration; stops
// and reaping only try it exclusively and give up when held.
//
// Lock order: the in-use lock, then the worker lock, then the generation lock; the settings
// lock before the generation lock. A spawn never runs under a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/models/local_llm.h"
#include "core/result.h"

namespace tavlo::app::hotkey::imp {

using models::local_llm::LocalWorker;
using models::local_llm::WorkerError;

struct WorkerIdle {};
struct WorkerStarting {
  std::optional<std::uint64_t> requested;  // none for a start on demand
  bool demanded = false;                   // a request waits for this start
};
struct WorkerRunning {
  std::unique_ptr<LocalWorker> worker;
};
using WorkerSlot = std::variant<WorkerIdle, WorkerStarting, WorkerRunning>;

// The local worker: the slot, its lock and the condition variable told of every ended start.
struct LocalWorkerSlot {
  std::mutex mu;
  std::condition_variable started;
  WorkerSlot slot;
};
LocalWorkerSlot& local_worker();

// the in-use lock.
std::shared_mutex& worker_in_use();

// When a transform was last sent to a running worker.
std::uint64_t last_transform_ms();
void store_last_transform_ms(std::uint64_t ms);

// Starts the worker process (the cleanup model in the found executable); null on failure.
std::unique_ptr<LocalWorker> spawn_local_worker();

// A start wanted for `generation`; blocks while the process it starts is being spawned.
void start_local_worker(std::uint64_t generation);
// Thread bodies of a change of the cleanup mode, carrying the generation it produced.
void start_local_worker_thread(std::uint64_t generation);
void stop_local_worker_thread(std::uint64_t generation);

// The reaping step of the idle sweep: in raw mode a Running worker that has served no
// transform for more than 120,000 ms is stopped, unless a request holds it or the mode
// changed since `generation` was read.
void reap_idle_worker(std::uint64_t generation, std::uint64_t now);

// What a request to the worker gets back.
struct WorkerAnswer {
  enum class Kind { Text, Error, Unavailable };
  Kind kind = Kind::Unavailable;
  std::string value;  // the text or the error's message
  std::optional<WorkerError::Code> error_code;  // set with Kind::Error

  static WorkerAnswer text(std::string t) { return {Kind::Text, std::move(t), std::nullopt}; }
  static WorkerAnswer error(WorkerError e) { return {Kind::Error, std::move(e.message), e.code}; }
  static WorkerAnswer unavailable() { return {}; }
};

// One request to the worker: holds the in-use lock shared, reaches a Running worker (starting
// it on demand, or waiting for a start in progress) and calls `use` with it while the worker
// lock is held. Unavailable when no worker could be had; `use` is then not called.
WorkerAnswer with_worker(
    const std::function<models::local_llm::WorkerResult<std::string>(LocalWorker&)>& use);

// Sends one request, bounded by the purpose's time limit. A request that timed out has
// already had its worker killed by the bridge.
models::local_llm::WorkerResult<std::string> send_request(
    LocalWorker& worker, const std::vector<models::local_llm::CleanupMsg>& messages,
    std::string_view purpose);
// Whether the worker was killed for staying silent, so that it can answer nothing again.
bool is_timeout(const WorkerError& error);
// Whether the worker whose request failed with `error` can answer nothing again: killed for
// staying silent, its pipes gone, or its process ended (killed, crashed). Such a worker leaves
// the slot, so that the next request starts a new one. Reaps an ended process, so a crash
// report must read its exit status first.
bool worker_lost(LocalWorker& worker, const WorkerError& error);

#ifdef TAVLO_TEST_HOOKS
// Replaces the spawner; an empty function restores the real one.
void set_worker_spawner_for_tests(std::function<std::unique_ptr<LocalWorker>()> spawner);
// Bounds every request to `limit` instead of the purpose's own limit (0 restores them).
void set_request_limit_for_tests(std::chrono::milliseconds limit);
// The slot's state as a word: "idle", "starting" or "running".
std::string worker_state_for_tests();
#endif

}  // namespace tavlo::app::hotkey::imp
