/*
 * Installs one process-wide log callback that prints engine warnings and errors to standard error
 * and appends error text to the innermost EngineErrorCapture alive on the calling thread; captures
 * nest through thread-local pointers.
 */
#include "asr/engine_log.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "whisper.h"

namespace tavlo::asr {
namespace {

// The innermost live capture on this thread and its buffer, both null when none is alive, so
// errors are then only printed.
thread_local EngineErrorCapture* t_capture = nullptr;
thread_local std::string* t_capture_lines = nullptr;
// A message may arrive in pieces: a CONT piece belongs to the level before it.
thread_local ggml_log_level t_last_level = GGML_LOG_LEVEL_NONE;

void append_error(std::string_view text) {
  if (!t_capture_lines) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return;
  if (!t_capture_lines->empty()) t_capture_lines->append("; ");
  t_capture_lines->append(text);
}

void on_engine_log(ggml_log_level level, const char* text, void*) {
  // A CONT piece takes the level of the piece before it, so the rest of an error is captured like
  // its start.
  if (level == GGML_LOG_LEVEL_CONT) {
    level = t_last_level;
  } else {
    t_last_level = level;
  }
  if (!text || (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR)) return;
  if (level == GGML_LOG_LEVEL_ERROR) append_error(text);
  std::fprintf(stderr, "[whisper] %s", text);
}

}  // namespace

void install_engine_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(on_engine_log, nullptr); });
}

EngineErrorCapture::EngineErrorCapture() : outer_(t_capture) {
  t_capture = this;
  t_capture_lines = &lines_;
}

// Restores the enclosing capture, so nested captures on one thread must end in reverse order.
EngineErrorCapture::~EngineErrorCapture() {
  t_capture = outer_;
  t_capture_lines = outer_ ? &outer_->lines_ : nullptr;
}

std::string EngineErrorCapture::text(const std::string& fallback) const {
  return lines_.empty() ? fallback : lines_;
}

}  // namespace tavlo::asr
