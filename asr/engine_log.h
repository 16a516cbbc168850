// Routes the engine's own logging (whisper.cpp and ggml share one callback) into ours:
// warnings and errors go to standard error as "[whisper] " lines, the chatty rest is dropped,
// and a caller can collect the error lines of one call to explain a failure.
#pragma once

#include <string>

namespace tavlo::asr {

// Installs the log callback once per process; every entry point calls it first.
void install_engine_log();

// Collects the engine's error lines written on this thread while it lives.
class EngineErrorCapture {
 public:
  EngineErrorCapture();
  ~EngineErrorCapture();
  EngineErrorCapture(const EngineErrorCapture&) = delete;
  EngineErrorCapture& operator=(const EngineErrorCapture&) = delete;

  // The collected lines joined with "; ", or `fallback` when there were none.
  std::string text(const std::string& fallback) const;

 private:
  std::string lines_;
  EngineErrorCapture* outer_;
};

}  // namespace tavlo::asr
