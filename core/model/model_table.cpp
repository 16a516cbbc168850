#include "core/model/model_table.h"

namespace tavlo::core::model {

namespace {

// The speech models are the whisper.cpp project's own conversions; the cleanup model is a
// community Q4_K_M build of Qwen3 0.6B whose published file carries the pinned digest (the
// repository names it differently; it is stored under our own name).
constexpr std::array<ModelEntry, 3> kTable{{
    {"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", "ggml-base.bin",
     "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 148'000'000,
     ModelKind::asr_base, false},
    {"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin", "ggml-small.bin",
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 465'000'000,
     ModelKind::asr_small, true},
    {"https://huggingface.co/bartowski/Qwen_Qwen3-0.6B-GGUF/resolve/main/Qwen_Qwen3-0.6B-Q4_K_M.gguf",
     "qwen3-0.6b-instruct-q4_k_m.gguf",
     "9acfc1e001311f34b4252001b626f2e466d592a42065f66571bff3790d4e1b14", 484'220'320,
     ModelKind::cleanup_half, true},
}};

}  // namespace

const ModelEntry& entry(ModelKind kind) {
  switch (kind) {
    case ModelKind::asr_base: return kTable[0];
    case ModelKind::asr_small: return kTable[1];
    default: return kTable[2];
  }
}

const std::array<ModelEntry, 3>& table() { return kTable; }

std::string_view kind_name(ModelKind kind) { return json::enum_name(kind); }

}  // namespace tavlo::core::model
