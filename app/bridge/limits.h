// What the bridge accepts from a local process before it trusts it, and how long it waits for
// one. Every other process on the machine can connect to the bridge, so each size and wait
// has a bound that a good client never comes near.
#pragma once

#include <chrono>
#include <cstddef>

namespace tavlo::app::bridge::limits {

using namespace std::chrono_literals;

// A command's argument object. The largest real one (rows for a bulk generation) stays far
// below this.
inline constexpr std::size_t kMaxBodyBytes = 4u << 20;

// Nesting of a command's argument object. The deepest declared argument (a list of maps, or
// the settings record) is a few levels deep.
inline constexpr std::size_t kMaxArgumentDepth = 256;

// A request's line and headers, which must arrive whole within kHeadWait of the connection
// being accepted or of its previous answer (the keep-alive wait of the same length).
inline constexpr std::size_t kMaxHeadBytes = 32u << 10;
inline constexpr auto kHeadWait = 5s;

// After an answer, how long a worker waits for the connection's next request before the
// connection goes back to the gate: long enough for a client calling in turn, too short to
// let slow clients hold workers.
inline constexpr auto kNextRequestWait = 2ms;

// Connections waiting for their request head (each holding at most kMaxHeadBytes); beyond
// it the one nearest its deadline is closed.
inline constexpr std::size_t kMaxWaitingConnections = 1024;

// Reading a body: the longest pause between two pieces, and the whole read.
inline constexpr auto kBodyPause = 2s;
inline constexpr auto kBodyWait = 10s;

// Writing an answer: the longest a stalled reader is waited for.
inline constexpr auto kWriteStall = 5s;

// After a refusal whose body was left unread, how much of it is read and dropped, and for
// how long, before the connection is closed: a client that sends a body somewhat past the
// cap then reads the refusal instead of a reset. Dropped bytes are never kept.
inline constexpr std::size_t kDrainBytes = 2 * kMaxBodyBytes;
inline constexpr auto kDrainWait = 5s;

// Threads answering requests whose head has arrived. A synchronous command's call holds one
// until its command answers, which the main thread does at once; an asynchronous command's
// call holds one only while its request is read and its answer written (below).
inline constexpr unsigned kWorkers = 32;

// Calls of asynchronous commands whose answer follows later: the answer's head goes out at
// once, the worker goes back, and the body is written once the command has answered. So
// commands that wait for long (a dialog left open, a provider that never answers) never keep
// a synchronous call from a worker. Each holds its connection and its arguments meanwhile;
// a call beyond this many is refused at once (busy), never run on a worker that the
// synchronous calls need, nor run later for a client that has given up.
inline constexpr unsigned kMaxLaterAnswers = 64;

// Threads of the task pool that runs the asynchronous commands: kept from the first call on,
// and the most there may be: one for each asynchronous call the bridge can carry, so a command
// never waits behind others that block, and there are never more threads than such calls.
inline constexpr unsigned kTaskThreads = 4;
inline constexpr unsigned kMaxTaskThreads = kMaxLaterAnswers;

// When the bridge stops (the application quits), how long the answers still on their way
// are waited for before their connections are closed. A quit ends what commands wait on (the
// providers' transfers, a bulk run between two documents), so they answer well within it.
inline constexpr auto kStopWait = 3s;

// Pending connections the kernel keeps before accept.
inline constexpr int kListenBacklog = 1024;

// Open event streams, and the bytes queued for one whose reader has stalled.
inline constexpr std::size_t kMaxEventStreams = 256;
inline constexpr std::size_t kMaxQueuedEventBytes = 1u << 20;

}  // namespace tavlo::app::bridge::limits
