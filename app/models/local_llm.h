// The application's side of the local language-model worker: finding and starting the
// `tavlo-llm-worker` process with the cleanup model, and one request / one answer as JSON
// lines over its standard input and output.
//
// Each request is bounded in time (30 s, a warm-up 120 s): a worker that stays silent is
// killed and reaped and the request fails, and that worker answers nothing again, since
// answers are matched to requests only by their order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cleanup/messages.h"
#include "core/result.h"

namespace tavlo::app::models::local_llm {

using core::cleanup::CleanupMsg;

// Why a request got no answer text. Callers decide by the code; the message is the text that
// is logged or shown.
struct WorkerError {
  enum class Code {
    Timeout,              // this request outlived its limit, so the worker was killed
    StoppedAfterTimeout,  // an earlier request timed out; this worker answers nothing again
    Closed,               // the worker's output ended before an answer line
    BrokenPipe,           // the worker's end of a pipe is gone: the process is ending
    Io,                   // any other failed read or write
    BadAnswer,            // the answer line was not UTF-8 or not JSON
    Reported,             // the worker answered with an error of its own
  };
  Code code;
  std::string message;
};

template <class T>
using WorkerResult = core::Result<T, WorkerError>;

// One running worker process. Destroying it kills the process, closes both pipes and
// reaps the child. Used by one request at a time.
class LocalWorker {
 public:
  // `parent_end`: the write end of the pipe whose closing ends the worker
  // (core/model/worker_parent.h); -1 when there is none.
  LocalWorker(pid_t pid, int to_worker, int from_worker, int parent_end = -1);
  ~LocalWorker();
  LocalWorker(const LocalWorker&) = delete;
  LocalWorker& operator=(const LocalWorker&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the process has ended (reaping it if so).
  bool has_exited();

 private:
  friend WorkerResult<std::string> exchange(LocalWorker&, std::string_view, std::chrono::milliseconds);
  void stop();  // kill and reap

  pid_t pid_;
  int to_worker_;
  int from_worker_;
  int parent_end_;
  bool reaped_ = false;
  bool stopped_ = false;  // killed after a silent request; never used again
  std::string pending_;   // bytes read past the last answer line
};

// Where the worker executable is looked for, in order: the running executable's folder D,
// D/bin, D/resources/bin, D/../Resources/bin, then (developer builds only) the checkout's
// own build folders.
struct WorkerSearch {
  std::optional<std::filesystem::path> exe_dir;  // nothing when it cannot be determined
  std::vector<std::filesystem::path> dev_dirs;
};
WorkerSearch default_worker_search();
std::vector<std::filesystem::path> candidates(const WorkerSearch& search);
std::optional<std::filesystem::path> find_worker(const WorkerSearch& search);

// data_dir()/models/<the cleanup model's file name>; not checked for existence.
std::filesystem::path cleanup_model_path();

// Finds the worker and starts it on the cleanup model; nothing (with a log line, except
// when no executable exists) when that fails.
std::unique_ptr<LocalWorker> spawn_worker();
std::unique_ptr<LocalWorker> spawn_worker(const WorkerSearch& search,
                                          const std::filesystem::path& model_path);
// The environment the worker starts with: `env` and, unless it sets its own, a bounded wait
// for the engine's threads; and the descriptor of the pipe it watches us by
// (core/model/worker_parent.h), in place of any `env` names.
std::vector<std::string> worker_environment(std::vector<std::string> env);
// Starts `executable` with the model path as its only argument.
std::unique_ptr<LocalWorker> start_worker(const std::filesystem::path& executable,
                                          const std::filesystem::path& model_path);

// The request line (without its line feed): {"max_tokens":400,"messages":[...],"purpose":...}.
std::string request_line(const std::vector<CleanupMsg>& messages, std::string_view purpose);

// How long a request of this purpose may take.
std::chrono::milliseconds time_limit(std::string_view purpose);

// Sends the messages and returns the answer text or the error.
WorkerResult<std::string> request(LocalWorker& worker, const std::vector<CleanupMsg>& messages,
                                  std::string_view purpose);
WorkerResult<std::string> request(LocalWorker& worker, const std::vector<CleanupMsg>& messages,
                                  std::string_view purpose, std::chrono::milliseconds limit);

// One raw exchange: writes `line` and a line feed, reads one answer line back (without
// interpreting it). On expiry of `limit` the worker is killed.
WorkerResult<std::string> exchange(LocalWorker& worker, std::string_view line,
                                   std::chrono::milliseconds limit);

// The answer text of an answer line: its "text", "local llm: " + its "error" (Reported), or
// the empty text.
WorkerResult<std::string> interpret_answer(std::string_view line);

}  // namespace tavlo::app::models::local_llm
