/*
 * Runs text transforms and cleanup warm-ups on the local worker and records a worker that ended.
 * transform_via_worker builds the messages and sends them through with_worker. When a request
 * fails, it probes the child's exit status and writes a pending crash report; whenever a request
 * was sent, it stamps the last-transform time that the idle reaper reads. warm_up_cleanup uses
 * only a worker that is already Running, under the worker lock, and drops a lost one from the
 * slot. The other functions map a TransformKind to a name or label, or check that the cleanup
 * model file exists.
 */
#include "app/engines/worker_transforms.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "app/engines/asr_loading.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/base/crash_report.h"
#include "app/runtime/runtime.h"
#include "core/cleanup/messages.h"
#include "core/cleanup/transforms.h"
#include "core/diagnostics/fingerprint.h"
#include "core/diagnostics/stage.h"

namespace tavlo::app::hotkey::imp {

namespace fs = std::filesystem;
namespace local_llm = models::local_llm;
namespace crash_report = base::crash_report;
using core::settings::CleanupLevel;
using core::settings::CleanupMode;
using SteadyClock = std::chrono::steady_clock;

namespace {

void log(const std::string& line) { runtime::log_line(line); }

// The worker's output closed or broke: the process is ending, so a short wait lets the exit
// status be read instead of racing the kernel.
bool output_closed(const WorkerError& error) {
  // These are the same two codes worker_lost treats as lost pipes.
  return error.code == WorkerError::Code::Closed || error.code == WorkerError::Code::BrokenPipe;
}

void write_worker_exit_report(const std::string& feature, const std::optional<std::string>& model,
                              const WorkerExit& exit) {
  auto report = crash_report::capture(core::diagnostics::CrashKind::WorkerExit, feature,
                                      current_language(), model);
  // Computed from the feature string and an empty list only, so the exit code and signal do not
  // enter it.
  report.fingerprint = core::diagnostics::fingerprint("worker_exit:" + feature, {});
  report.worker_exit_code = exit.exit_code;
  report.worker_signal = exit.signal;
  crash_report::write_pending(report);
}

}  // namespace

std::string_view transform_debug_name(TransformKind kind) {
  switch (kind) {
    case TransformKind::Bullets: return "Bullets";
    case TransformKind::Shorten: return "Shorten";
    case TransformKind::Actions: return "Actions";
    case TransformKind::Email: return "Email";
    case TransformKind::EmailReply: return "EmailReply";
    case TransformKind::TranslateEs: return "TranslateEs";
    case TransformKind::TranslateEn: return "TranslateEn";
  }
  // Reached only for a value outside the listed enumerators; gives an empty view.
  return {};
}

std::optional<WorkerExit> ended_worker_status(LocalWorker& worker, std::chrono::milliseconds grace) {
  // With grace 0 there is one probe and then nothing; with 500 ms there are up to about 100
  // probes, 5 ms apart.
  const auto deadline = SteadyClock::now() + grace;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child to the handle, which reaps it below and on its destruction.
    const int rc = ::waitid(P_PID, static_cast<id_t>(worker.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // already reaped (or not ours): its state cannot be read
    }
    // WNOHANG with no child ready leaves si_pid 0, because info is zeroed on each turn, so a
    // running worker falls through to the deadline check.
    if (info.si_pid == worker.pid()) {
      WorkerExit exit;
      // A normal exit fills exit_code and a kill or core dump fills signal; any other code leaves
      // both unset.
      if (info.si_code == CLD_EXITED) exit.exit_code = info.si_status;
      else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) exit.signal = info.si_status;
      (void)worker.has_exited();
      return exit;
    }
    if (SteadyClock::now() >= deadline) return std::nullopt;  // still running
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

WorkerAnswer transform_via_worker(TransformKind kind, std::string_view text) {
  const auto messages = core::cleanup::transform_kind::build_messages(kind, text, current_language());
  const std::string feature = "transform:" + std::string(transform_debug_name(kind));
  std::optional<std::string> model;
  // An empty file name leaves model unset, and the report then carries none.
  if (auto name = local_llm::cleanup_model_path().filename(); !name.empty()) model = name.string();
  auto stage =
      core::diagnostics::StageGuard::enter(core::diagnostics::Stage::RunningTransform, feature);

  return with_worker([&](LocalWorker& worker) {
    auto answer = send_request(worker, messages, "transform");
    if (!answer) {
      // Closed or broken pipes mean the process is ending, so it gets up to 500 ms to finish. A
      // timeout or other error gets a single probe.
      const auto grace = output_closed(answer.error()) ? std::chrono::milliseconds(500)
                                                       : std::chrono::milliseconds(0);
      // This must run before with_worker calls worker_lost on this error, because that call reaps
      // the process and makes its status unreadable.
      if (auto ended = ended_worker_status(worker, grace)) write_worker_exit_report(feature, model, *ended);
    }
    // Also stamped after a failure, so the reaper's 120,000 ms count restarts from any sent
    // request.
    store_last_transform_ms(activity_now_ms());
    return answer;
  });
}

bool warm_up_cleanup(std::string_view reason) {
  const auto settings = settings_snapshot();
  if (settings.cleanup_mode == CleanupMode::Raw || settings.cleanup_level == CleanupLevel::None)
    return false;
  // Checked before building the messages and again under the worker lock, because a dictation may
  // begin meanwhile.
  if (is_dictating()) return false;
  const core::cleanup::CleanupContext context{std::nullopt, std::nullopt, current_language(),
                                              settings.cleanup_level};
  const auto messages = core::cleanup::build_messages("warm up", context);

  auto& lw = local_worker();
  std::lock_guard lock(lw.mu);
  if (is_dictating()) return false;
  auto* running = std::get_if<WorkerRunning>(&lw.slot);
  if (!running) return false;  // a warm-up never starts a worker
  const auto start = SteadyClock::now();
  // The whole request runs under the worker lock, so a with_worker request waits until the warm-up
  // ends.
  auto answer = send_request(*running->worker, messages, "warmup");
  if (answer) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    log("[kobu] " + std::string(reason) + ": LLM cleanup warmed in " + std::to_string(ms) + "ms");
    return true;
  }
  log("[kobu] " + std::string(reason) + ": LLM cleanup failed (harmless): " +
      answer.error().message);
  // Unlike a transform, a lost worker here writes no crash report; it only frees the slot so the
  // next request spawns a new one.
  if (worker_lost(*running->worker, answer.error())) lw.slot = WorkerIdle{};
  return false;
}

std::string transform_label(TransformKind kind, bool spanish) {
  switch (kind) {
    case TransformKind::Bullets: return spanish ? "Lista" : "List";
    case TransformKind::Shorten: return spanish ? "Resumen" : "Summary";
    case TransformKind::Actions: return spanish ? "Acciones" : "Action items";
    case TransformKind::Email: return spanish ? "Correo" : "Email";
    case TransformKind::EmailReply: return spanish ? "Responder" : "Reply";
    case TransformKind::TranslateEs:
    // Both translation directions share one label.
    case TransformKind::TranslateEn: return spanish ? "Traducir" : "Translate";
  }
  return {};
}

bool cleanup_model_present() {
  std::error_code ec;
  const auto status = fs::status(local_llm::cleanup_model_path(), ec);
  // Any type but not_found counts as present, including a directory; an error from status counts
  // as absent.
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace tavlo::app::hotkey::imp
