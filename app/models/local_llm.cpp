#include "app/models/local_llm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/models/downloader.h"
#include "core/json/json.h"
#include "core/model/model_table.h"
#include "core/model/worker_parent.h"
#include "core/storage/data_dir.h"
#include "core/text/unicode.h"
#include "app/runtime/runtime.h"
#include "platform/linux/process.h"

namespace tavlo::app::models::local_llm {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kWorkerName = "tavlo-llm-worker";
constexpr std::size_t kReadBuffer = 8192;
constexpr std::chrono::seconds kRequestLimit{30};
constexpr std::chrono::seconds kWarmupLimit{120};  // the first request also loads the model

// Through the runtime's log service, so a test reads the lines and the application writes
// them to standard error.
void log_line(const std::string& line) { runtime::log_line(line); }

// A worker that died between requests must show up as a failed write, not end the app.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000'000));
}

// Waits until `fd` is ready for `events` or the deadline passes (false).
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, remaining_ms(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;  // let the read or write report the error
  }
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

core::Unexpected<WorkerError> failure(WorkerError::Code code, std::string message) {
  return core::Err(WorkerError{code, std::move(message)});
}

// A failed read or write, worded as the system words its error number.
core::Unexpected<WorkerError> io_failure(int err) {
  return failure(err == EPIPE ? WorkerError::Code::BrokenPipe : WorkerError::Code::Io,
                 std::string(std::strerror(err)));
}

}  // namespace

LocalWorker::LocalWorker(pid_t pid, int to_worker, int from_worker, int parent_end)
    : pid_(pid), to_worker_(to_worker), from_worker_(from_worker), parent_end_(parent_end) {}

LocalWorker::~LocalWorker() {
  stop();
  if (to_worker_ >= 0) ::close(to_worker_);
  if (from_worker_ >= 0) ::close(from_worker_);
  if (parent_end_ >= 0) ::close(parent_end_);
}

void LocalWorker::stop() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);  // a failure (already gone) changes nothing
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

bool LocalWorker::has_exited() {
  if (reaped_) return true;
  int status = 0;
  const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == pid_ || (rc < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

WorkerSearch default_worker_search() {
  WorkerSearch s;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) s.exe_dir = self.parent_path();
#ifdef TAVLO_DEV_BUILD_TREE
  // Only builds made for development look into the checkout: a shipped application must
  // never run whatever happens to sit at a fixed path on the user's machine.
  s.dev_dirs = {fs::path(TAVLO_DEV_BUILD_TREE) / "release" / "app",
                fs::path(TAVLO_DEV_BUILD_TREE) / "test" / "app"};
#endif
  return s;
}

std::vector<fs::path> candidates(const WorkerSearch& search) {
  std::vector<fs::path> out;
  if (search.exe_dir) {
    const fs::path& d = *search.exe_dir;
    out.push_back(d / kWorkerName);
    out.push_back(d / "bin" / kWorkerName);
    out.push_back(d / "resources/bin" / kWorkerName);
    out.push_back(d / "../Resources/bin" / kWorkerName);
  }
  for (const auto& dir : search.dev_dirs) out.push_back(dir / kWorkerName);
  return out;
}

std::optional<fs::path> find_worker(const WorkerSearch& search) {
  for (const auto& candidate : candidates(search))
    if (metadata_readable(candidate)) return candidate;
  return std::nullopt;
}

fs::path cleanup_model_path() {
  return core::storage::data_dir() / "models" /
         core::model::entry(core::model::ModelKind::cleanup_half).file_name;
}

std::unique_ptr<LocalWorker> spawn_worker() {
  return spawn_worker(default_worker_search(), cleanup_model_path());
}

std::unique_ptr<LocalWorker> spawn_worker(const WorkerSearch& search, const fs::path& model_path) {
  const auto executable = find_worker(search);
  if (!executable) return nullptr;
  if (!metadata_readable(model_path)) {
    log_line("[kobu] local model not found at " + model_path.string());
    return nullptr;
  }
  return start_worker(*executable, model_path);
}

std::vector<std::string> worker_environment(std::vector<std::string> env) {
  const bool spin_set = std::any_of(env.begin(), env.end(), [](const std::string& e) {
    return e.starts_with("GOMP_SPINCOUNT=");
  });
  // The engine's threads meet at a barrier after every step of the model and wait there through
  // the OpenMP runtime, which by default spins some 300 000 times before it sleeps. While other
  // programs keep every core busy, a thread that spins holds a processor the thread it waits
  // for needs: a cleanup request took 2.0-2.5 s where a wait bounded to 10 000 turns took
  // 0.76-0.82 s (medians of 15 rounds, two runs); idle the two are level. A user's own setting
  // stays.
  if (!spin_set) env.emplace_back("GOMP_SPINCOUNT=10000");
  const std::string watch = std::string(core::model::kWorkerParentFdVariable) + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(watch); });
  env.push_back(watch + std::to_string(core::model::kWorkerParentFd));
  return env;
}

std::unique_ptr<LocalWorker> start_worker(const fs::path& executable, const fs::path& model_path) {
  ignore_sigpipe();
  auto fail = [](const std::string& why) -> std::unique_ptr<LocalWorker> {
    log_line("[kobu] local LLM worker failed to start: " + why);
    return nullptr;
  };
  // Our ends are close-on-exec, so no other program we start holds one: the worker sees the
  // parent pipe close when this process ends, and nothing else.
  int in[2], out[2], parent[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail("no stdin");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return fail("no stdout");
  }
  if (::pipe2(parent, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return fail("no pipe to watch the application by");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, parent[0], core::model::kWorkerParentFd);
  const std::string exe = executable.string();
  const std::string model = model_path.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(model.c_str()), nullptr};
  pid_t pid = 0;
  std::vector<std::string> env_strings = worker_environment(platform::current_environment());
  const std::vector<char*> env = platform::pointers(env_strings);
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(parent[0]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(parent[1]);
    return fail(std::strerror(rc));
  }
  // Our ends never block past a request's deadline.
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  log_line("[kobu] local LLM worker started (" + exe + ")");
  return std::make_unique<LocalWorker>(pid, in[1], out[0], parent[1]);
}

std::string request_line(const std::vector<CleanupMsg>& messages, std::string_view purpose) {
  core::json::Json msgs = core::json::Json::array();
  for (const auto& m : messages) {
    core::json::Json o = core::json::Json::object();
    o["content"] = m.content;
    o["role"] = m.role;
    msgs.push_back(std::move(o));
  }
  core::json::Json req = core::json::Json::object();
  req["max_tokens"] = 400;
  req["messages"] = std::move(msgs);
  req["purpose"] = std::string(purpose);
  return core::json::compact(req);
}

std::chrono::milliseconds time_limit(std::string_view purpose) {
  return purpose == "warmup" ? kWarmupLimit : kRequestLimit;
}

WorkerResult<std::string> request(LocalWorker& worker, const std::vector<CleanupMsg>& messages,
                                  std::string_view purpose) {
  return request(worker, messages, purpose, time_limit(purpose));
}

WorkerResult<std::string> request(LocalWorker& worker, const std::vector<CleanupMsg>& messages,
                                  std::string_view purpose, std::chrono::milliseconds limit) {
  auto line = exchange(worker, request_line(messages, purpose), limit);
  if (!line) return core::Err(line.error());
  return interpret_answer(*line);
}

WorkerResult<std::string> exchange(LocalWorker& worker, std::string_view line,
                                   std::chrono::milliseconds limit) {
  ignore_sigpipe();
  if (worker.stopped_) {
    return failure(WorkerError::Code::StoppedAfterTimeout,
                "local worker was stopped after a request timed out");
  }
  const auto deadline = Clock::now() + limit;
  auto timed_out = [&]() -> WorkerResult<std::string> {
    worker.stop();
    worker.stopped_ = true;
    return failure(WorkerError::Code::Timeout,
                   "local worker timed out after " + seconds_text(limit));
  };

  std::string out(line);
  out.push_back('\n');
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::write(worker.to_worker_, out.data() + sent, out.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return failure(WorkerError::Code::Io, "failed to write whole buffer");
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(worker.to_worker_, POLLOUT, deadline)) return timed_out();
    } else {
      return io_failure(errno);
    }
  }

  std::string answer = std::move(worker.pending_);
  worker.pending_.clear();
  std::size_t scanned = 0;
  for (;;) {
    const auto nl = answer.find('\n', scanned);
    if (nl != std::string::npos) {
      worker.pending_ = answer.substr(nl + 1);
      answer.resize(nl + 1);
      break;
    }
    scanned = answer.size();
    char buf[kReadBuffer];
    const ssize_t n = ::read(worker.from_worker_, buf, sizeof buf);
    if (n > 0) {
      answer.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;  // end of the output: what arrived is the line
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(worker.from_worker_, POLLIN, deadline)) return timed_out();
    } else {
      return io_failure(errno);
    }
  }
  if (answer.empty()) return failure(WorkerError::Code::Closed, "local worker closed");
  if (!core::text::is_valid_utf8(answer)) {
    return failure(WorkerError::Code::BadAnswer, "stream did not contain valid UTF-8");
  }
  return answer;
}

WorkerResult<std::string> interpret_answer(std::string_view line) {
  core::json::Json value;
  try {
    value = core::json::Json::parse(line);
  } catch (const core::json::Json::exception& e) {
    return failure(WorkerError::Code::BadAnswer, e.what());
  }
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_string())
      return failure(WorkerError::Code::Reported, "local llm: " + error->get<std::string>());
    auto text = value.find("text");
    if (text != value.end() && text->is_string()) return text->get<std::string>();
  }
  return std::string();
}

}  // namespace tavlo::app::models::local_llm
