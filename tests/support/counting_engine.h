// A speech engine that passes every call on to a real one and counts what it was asked: the
// final decodes (and the samples and prompt of the last), the incremental passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/asr_engine.h"

namespace tavlo::test {

class CountingEngine final : public asr::AsrEngine {
 public:
  explicit CountingEngine(std::shared_ptr<asr::AsrEngine> inner) : inner_(std::move(inner)) {}
  core::Result<std::string> transcribe(std::span<const float> s, bool spanish) override {
    return inner_->transcribe(s, spanish);
  }
  core::Status warmup() override { return inner_->warmup(); }
  core::Result<std::string> transcribe_final(std::span<const float> s, bool spanish,
                                             const std::string& prompt, int64_t cutoff) override {
    ++finals;
    final_samples = s.size();
    final_prompt = prompt;
    return inner_->transcribe_final(s, spanish, prompt, cutoff);
  }
  core::Result<std::optional<std::vector<asr::Segment>>> transcribe_incremental_abortable(
      std::span<const float> s, bool spanish, const std::string& prompt,
      const asr::AbortFlag& abort) override {
    ++incremental_passes;
    return inner_->transcribe_incremental_abortable(s, spanish, prompt, abort);
  }
  std::atomic<int> finals{0};
  std::atomic<std::size_t> final_samples{0};
  std::atomic<int> incremental_passes{0};
  std::string final_prompt;

 private:
  std::shared_ptr<asr::AsrEngine> inner_;
};

}  // namespace tavlo::test
